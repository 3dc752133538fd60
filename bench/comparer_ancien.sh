#!/usr/bin/env bash
# Whole simu_qr processes, this build against an older one kept beside it,
# each writing a .npy: the files compared byte for byte, the times and peak
# resident sizes side by side, with their ratios measured in this one run,
# and the new build's peak address space (VmPeak) beyond that of a tiny run.
#   bench/comparer_ancien.sh OLD_SIMU_QR NEW_SIMU_QR [FOLDER]
# e.g. git worktree add /tmp/ancien ef0b602 && cmake -S /tmp/ancien -B /tmp/ancien/build
#      -DCMAKE_BUILD_TYPE=Release && cmake --build /tmp/ancien/build --target simu_qr
set -euo pipefail
ancien=$1 nouveau=$2
dossier=${3:-$(mktemp -d)}
mkdir -p "$dossier"
coeurs=$(nproc)

# The kernel's VmPeak of a run (it only grows), read by the run itself as it
# exits, through a small preloaded library, in kB.
cat > "$dossier/pic.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
__attribute__((destructor)) static void pic(void) {
    const char* chemin = getenv("PIC_ADRESSES");
    FILE* f = fopen("/proc/self/status", "r");
    FILE* o = chemin ? fopen(chemin, "w") : NULL;
    char ligne[256];
    while (f && o && fgets(ligne, sizeof ligne, f))
        if (strncmp(ligne, "VmPeak:", 7) == 0) fprintf(o, "%ld\n", atol(ligne + 7));
    if (f) fclose(f);
    if (o) fclose(o);
}
C
cc -shared -fPIC -O2 -o "$dossier/pic.so" "$dossier/pic.c"

# time in seconds, peak resident kB and peak address space kB of one run;
# the field in $dossier/$3.npy
mesurer() {  # binary threads name options...
  local binaire=$1 threads=$2 nom=$3
  shift 3
  /usr/bin/time -f "%e %M" -o "$dossier/temps" env PIC_ADRESSES="$dossier/pic" LD_PRELOAD="$dossier/pic.so" \
    "$binaire" "$@" --threads "$threads" -q -o "$dossier/$nom.npy"
  echo "$(cat "$dossier/temps") $(cat "$dossier/pic")"
}

# What the binary's address space is before any field: a run of 2×2 nodes.
adresses_de_base() {  # binary
  PIC_ADRESSES="$dossier/pic" LD_PRELOAD="$dossier/pic.so" \
    "$1" --x-max 1 --y-max 1 --dx 1 --r-min 0.5 --graine 1 -q -o "$dossier/base.npy"
  rm -f "$dossier/base.npy" "$dossier/base.json"
  cat "$dossier/pic"
}

grille() {  # nodes per side: the options of a unit square with r_min = dx
  local dx
  dx=$(awk -v n="$1" 'BEGIN { printf "%.17g", 1 / (n - 1) }')
  echo "--x-max 1 --y-max 1 --dx $dx --r-min $dx --loi 1 --p1 -0.05 --p2 0.1 --densite 1 --graine 12345"
}

base=$(adresses_de_base "$nouveau")
echo "address space of a 2×2 run of the new build: $((base / 1024)) MB; AS/F counts beyond it"
printf "%-16s %6s %7s %9s %9s %7s %10s %10s %7s %9s %7s %s\n" scenario grid threads "old s" "new s" ratio \
  "old MB" "new MB" "new/F" "new AS MB" "AS/F" bits
scenario() {  # name nodes threads options...
  local nom=$1 n=$2 threads=$3
  shift 3
  local options
  options="$(grille "$n") $*"
  read -r t_a m_a _ < <(mesurer "$ancien" "$threads" ancien $options)
  read -r t_n m_n as_n < <(mesurer "$nouveau" "$threads" nouveau $options)
  local bits=same
  cmp -s "$dossier/ancien.npy" "$dossier/nouveau.npy" || bits=DIFFERENT
  local champ_mb
  champ_mb=$(awk -v n="$n" 'BEGIN { print n * n * 8 / 1048576 }')
  awk -v s="$nom" -v n="$n" -v t="$threads" -v a="$t_a" -v b="$t_n" -v ma="$m_a" -v mb="$m_n" \
      -v f="$champ_mb" -v bits="$bits" -v as="$as_n" -v base="$base" \
    'BEGIN { printf "%-16s %5d² %7d %9.2f %9.2f %6.2fx %10.0f %10.0f %7.3f %9.0f %7.3f %s\n",
             s, n, t, a, b, a / b, ma / 1024, mb / 1024, mb / 1024 / f, as / 1024,
             (as - base) / 1024 / f, bits }'
  rm -f "$dossier/ancien.npy" "$dossier/nouveau.npy"
}

for threads in 1 "$coeurs"; do
  scenario square 4096 "$threads" --motif 1 --angle 0
  scenario "turned square" 4096 "$threads" --motif 1 --angle 1
  scenario disc 4096 "$threads" --motif 2
  scenario "cos2 shaper" 4096 "$threads" --motif 3
  scenario "exp shaper" 4096 "$threads" --motif 4
done
scenario disc 2048 1 --motif 2
scenario disc 2048 "$coeurs" --motif 2
scenario disc 8192 "$coeurs" --motif 2
