#!/bin/sh
# Under a limit of address space, a large field is refused with the memory
# error before the run or the host allocates anything (the job's address
# space is counted, not the machine's memory); repeated calls would run out
# of room if anything were kept. Arguments: octave, the extension's folder,
# a work folder (unused).
set -eu
octave=$1 extension=$2
lancer() { "$octave" --no-gui --no-window-system --no-history --norc -q --eval "$1"; }
taille='str2double(regexp(fileread("/proc/self/status"), "VmSize:\\s*(\\d+)", "tokens", "once"){1})'
base=$(lancer "printf('%d', $taille)")
ulimit -v $((base + 1500000))
SIMU_QR_THREADS=1 lancer "
  addpath('$extension');
  for k = 1:10
    try
      [Q, mot] = simu_Qr(200, 200, 0.5, 0.01, 2, [0.5 0 100], 2, 0, k);
      exit(1);
    catch err
      assert(err.identifier, 'simu_Qr:memoire');
      assert(err.message, 'simu_Qr: Memoire insuffisante pour la simulation !');
    end
  end
  [Q, mot] = simu_Qr(20, 20, 0.5, 0.01, 2, [0.5 0 100], 2, 0, 1);
  assert(size(Q), [2001 2001]);
  disp('ok');
" 2>&1 | grep -v -e 'warning: simu_Qr: La convergence' -e '^warning: called from' | tee /dev/stderr | tail -1 | grep -qx ok
