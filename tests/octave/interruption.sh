#!/bin/sh
# Ctrl-C during a long run, with one thread and with a team: the run stops
# with its own error once its field exists, that is while pulses are being
# applied, the memory comes back and Octave goes on. Arguments: octave, the
# extension's folder, a work folder.
set -eu
octave=$1 extension=$2 dossier=$3
mkdir -p "$dossier"
for threads in 1 4; do
  pid_fichier="$dossier/interruption_$threads.pid" sortie="$dossier/interruption_$threads.sortie"
  rm -f "$pid_fichier" "$sortie"
  SIMU_QR_THREADS=$threads "$octave" --no-gui --no-window-system --no-history --norc -q --eval "
    addpath('$extension');
    taille = @() str2double(regexp(fileread('/proc/self/status'), 'VmRSS:\s*(\d+)', 'tokens', 'once'){1});
    avant = taille();
    f = fopen('$pid_fichier', 'w'); fprintf(f, '%d %d\n', getpid(), avant); fclose(f);
    try
      [Q, mot] = simu_Qr(20, 20, 0.002, 0.01, 1, [-0.05 0.1 1], 4, 0, 7);
      disp('not interrupted');
    catch err
      printf('[%s] [%s]\n', err.identifier, err.message);
    end
    printf('%d kB kept\n', taille() - avant);
    [Q, mot] = simu_Qr(1, 1, 0.1, 0.01, 2, [0.5 0 1], 2, 0, 7);
    disp(size(Q));
  " > "$sortie" 2>&1 &
  octave_pid=$!

  # The signal goes once the field (2001 x 2001 doubles, 32 MB) is resident;
  # resident memory, not address space, since each thread that allocates
  # reserves an arena of its own.
  while [ ! -s "$pid_fichier" ] && kill -0 "$octave_pid" 2>/dev/null; do sleep 0.05; done
  read -r pid avant < "$pid_fichier"
  while kill -0 "$pid" 2>/dev/null; do
    taille=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    if [ "${taille:-0}" -gt $((avant + 30000)) ]; then kill -INT "$pid"; break; fi
    sleep 0.02
  done
  wait "$octave_pid"
  echo "$threads thread(s):"
  cat "$sortie"
  grep -qx '\[simu_Qr:interruption\] \[simu_Qr: Simulation interrompue !\]' "$sortie"
  kept=$(sed -n 's/^\(-\{0,1\}[0-9]*\) kB kept$/\1/p' "$sortie")
  [ "$kept" -lt 100000 ]
  grep -q '^ *101 *101$' "$sortie"
done
