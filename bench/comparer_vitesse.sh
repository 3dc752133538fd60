#!/usr/bin/env bash
# Speed of whole simu_qr processes, this build against an older one kept
# beside it, in runs interleaved so that both meet the same load: each
# scenario runs REPS times each way, old and new in turn, the field written
# to a .npy on tmpfs and compared byte for byte. Prints the best and the
# median wall times and CPU-seconds (user + system), their ratios, the load
# before and after, and from them the speed-up from one thread to all cores
# and what the cores' CPU-seconds cost over one thread's.
#   bench/comparer_vitesse.sh OLD_SIMU_QR NEW_SIMU_QR [REPS]
# Environment: GRANDS=1 adds the CPU-seconds per node of the new build at
# 16384² and 32768² against 4096² runs around them, with the output alone
# too (8 GiB: run it alone on the machine); DISQUE=FOLDER adds
# the same run written to that folder's disk, beside dd's time to write and
# sync as many bytes; CORE=libsimu_qr_core.a counts the AVX2 and AVX-512
# instructions of the functions whose comments say they are vectorised (and
# any fused multiply-add, of which there must be none), where the lists'
# short loops start, the lists' prefetch hints, and the stores past the
# cache of those that write a batch's records; PLANCHER=plancher_coeurs
# (bench/, built with SIMU_QR_BENCH) prints what every core at once leaves
# of one core's arithmetic speed, the floor of the speed-up and of the
# CPU-seconds' growth.
set -euo pipefail
ancien=$1 nouveau=$2 reps=${3:-5}
dossier=$(mktemp -d /dev/shm/comparer.XXXXXX)
trap 'rm -rf "$dossier"' EXIT
coeurs=$(nproc)
charge() { cut -d' ' -f1-3 /proc/loadavg; }

grille() {  # nodes per side [density, 1] [r_min, dx]: the options of a unit square
  local dx
  dx=$(awk -v n="$1" 'BEGIN { printf "%.17g", 1 / (n - 1) }')
  echo "--x-max 1 --y-max 1 --dx $dx --r-min ${3:-$dx} --loi 1 --p1 -0.05 --p2 0.1 --densite ${2:-1} --graine 12345"
}

# wall seconds, to the millisecond, and CPU-seconds of one run writing $2,
# a path that does not exist then: a field replaced in the rename has its
# pages freed there (128 MiB on tmpfs: 18-25 ms), the work of the run that
# made it.
une() {  # binary output threads options...
  local binaire=$1 sortie=$2 threads=$3 debut fin
  shift 3
  rm -f "$sortie" "${sortie%.npy}.json"
  debut=$(date +%s%N)
  /usr/bin/time -f "%U %S" -o "$dossier/temps" "$binaire" "$@" --threads "$threads" -q -o "$sortie"
  fin=$(date +%s%N)
  awk -v d="$debut" -v f="$fin" '{ printf "%.3f %.3f\n", (f - d) / 1e9, $1 + $2 }' "$dossier/temps"
}

# wall seconds of a command, to the millisecond: the disk's part is tens of
# milliseconds, where time(1) has ten.
mur() {
  local debut fin
  debut=$(date +%s%N)
  "$@"
  fin=$(date +%s%N)
  awk -v d="$debut" -v f="$fin" 'BEGIN { printf "%.3f\n", (f - d) / 1e9 }'
}

# min and median of a column of numbers
resume() { sort -g | awk '{ v[NR] = $1 } END { printf "%s %s\n", v[1], v[int((NR + 1) / 2)] }'; }

echo "load before: $(charge)   ($coeurs cores, $reps interleaved runs each way)"
printf "%-14s %5s %7s | %7s %7s %7s %7s | %6s %6s | %6s %6s | %s\n" scenario grid threads "old min" "old med" \
  "new min" "new med" "x min" "x med" "CPU old" "CPU new" bits
declare -A med_nouveau cpu_nouveau
scenario() {  # name nodes threads options...
  local nom=$1 n=$2 threads=$3
  shift 3
  local options
  options="$(grille "$n" "${densite_scenario:-1}" "${r_min_scenario:-}") $*"
  : > "$dossier/a"
  : > "$dossier/b"
  for ((r = 0; r < reps; r++)); do
    if ((r % 2 == 0)); then
      une "$ancien" "$dossier/ancien.npy" "$threads" $options >> "$dossier/a"
      une "$nouveau" "$dossier/nouveau.npy" "$threads" $options >> "$dossier/b"
    else
      une "$nouveau" "$dossier/nouveau.npy" "$threads" $options >> "$dossier/b"
      une "$ancien" "$dossier/ancien.npy" "$threads" $options >> "$dossier/a"
    fi
  done
  local bits=same
  cmp -s "$dossier/ancien.npy" "$dossier/nouveau.npy" || bits=DIFFERENT
  rm -f "$dossier"/*.npy "$dossier"/*.json
  read -r a_min a_med < <(cut -d' ' -f1 "$dossier/a" | resume)
  read -r b_min b_med < <(cut -d' ' -f1 "$dossier/b" | resume)
  read -r ca _ < <(cut -d' ' -f2 "$dossier/a" | resume)
  read -r cb _ < <(cut -d' ' -f2 "$dossier/b" | resume)
  med_nouveau[$nom/$n/$threads]=$b_med
  cpu_nouveau[$nom/$n/$threads]=$cb
  awk -v s="$nom" -v n="$n" -v t="$threads" -v a="$a_min" -v am="$a_med" -v b="$b_min" -v bm="$b_med" \
      -v ca="$ca" -v cb="$cb" -v bits="$bits" \
    'BEGIN { printf "%-14s %4d² %7d | %7.3f %7.3f %7.3f %7.3f | %5.2fx %5.2fx | %6.2f %6.2f | %s\n",
             s, n, t, a, am, b, bm, a / b, am / bm, ca, cb, bits }'
}

noyaux=("square:--motif 1 --angle 0" "turned:--motif 1 --angle 1" "disc:--motif 2" "cos2:--motif 3"
        "exp:--motif 4")
for threads in 1 "$coeurs"; do
  for k in "${noyaux[@]}"; do scenario "${k%%:*}" 4096 "$threads" ${k#*:}; done
done
scenario disc 2048 1 --motif 2
scenario disc 2048 "$coeurs" --motif 2
# Footprints up to some hundred nodes wide (r_min = 0.02; density 8, which
# law 1 here takes without its warning), where a column's run of
# nodes takes most of a pulse's tests.
densite_scenario=8 r_min_scenario=0.02
for threads in 1 "$coeurs"; do
  scenario "turned r.02" 4096 "$threads" --motif 1 --angle 1
  scenario "disc r.02" 4096 "$threads" --motif 2
done
unset densite_scenario r_min_scenario
echo "load after: $(charge)"

echo
echo "new build, one thread to $coeurs (medians): speed-up, and CPU-seconds at $coeurs over those at one"
for cle in square/4096 turned/4096 disc/4096 cos2/4096 exp/4096 disc/2048; do
  awk -v c="$cle" -v u="${med_nouveau[$cle/1]}" -v m="${med_nouveau[$cle/$coeurs]}" \
      -v cu="${cpu_nouveau[$cle/1]}" -v cm="${cpu_nouveau[$cle/$coeurs]}" -v k="$coeurs" \
    'BEGIN { printf "%-12s speed-up %5.2f (%.2f x cores)   CPU %5.2f / %5.2f s = %.2f\n",
             c, u / m, u / m / k, cm, cu, cm / cu }'
done

if [[ ${GRANDS:-0} == 1 ]]; then
  # Single runs move by up to half on a shared machine: each large run sits
  # between three 4096² runs before and three after, and is compared with
  # their median. The output alone (density 1e-9) is measured the same way,
  # since reserving and zeroing its pages need not cost the same a node at
  # every size.
  echo
  echo "new build, CPU-seconds a node of the disc (user, system), each large run between six 4096² runs (load $(charge))"
  noeud() {  # nodes threads density: "user sys" in ns a node
    /usr/bin/time -f "%U %S" -o "$dossier/temps" "$nouveau" $(grille "$1" "$3") --motif 2 \
      --threads "$2" -q -o "$dossier/grand.npy"
    rm -f "$dossier"/grand.*
    awk -v n="$1" '{ printf "%.1f %.1f\n", $1 / (n * n) * 1e9, $2 / (n * n) * 1e9 }' "$dossier/temps"
  }
  for threads in 1 "$coeurs"; do
    for densite in 1 1e-9; do
      for n in 16384 32768; do
        : > "$dossier/autour"
        for r in 1 2 3; do noeud 4096 "$threads" "$densite" >> "$dossier/autour"; done
        read -r u s < <(noeud "$n" "$threads" "$densite")
        for r in 1 2 3; do noeud 4096 "$threads" "$densite" >> "$dossier/autour"; done
        read -r a_min a_med < <(awk '{ print $1 + $2 }' "$dossier/autour" | resume)
        a_max=$(awk '{ print $1 + $2 }' "$dossier/autour" | sort -g | tail -1)
        awk -v n="$n" -v t="$threads" -v d="$densite" -v u="$u" -v s="$s" -v lo="$a_min" -v me="$a_med" -v hi="$a_max" \
          'BEGIN { printf "density %-5s %5d² %2d threads: %6.1f ns a node (user %6.1f, system %5.1f); 4096² around %6.1f-%6.1f, median %6.1f: x%.2f\n",
                   d, n, t, u + s, u, s, lo, hi, me, (u + s) / me }'
      done
    done
  done
fi

if [[ -n ${DISQUE:-} ]]; then
  echo
  echo "the durable write to $DISQUE beside tmpfs: disc 4096², $coeurs threads, medians of $reps"
  options="$(grille 4096) --motif 2"
  : > "$dossier/shm"
  : > "$dossier/disque"
  : > "$dossier/dd"
  for ((r = 0; r < reps; r++)); do
    mur "$nouveau" $options --threads "$coeurs" -q -o "$dossier/x.npy" >> "$dossier/shm"
    mur "$nouveau" $options --threads "$coeurs" -q -o "$DISQUE/comparer_vitesse.npy" >> "$dossier/disque"
    rm -f "$dossier/x.npy" "$dossier/x.json" "$DISQUE/comparer_vitesse.npy" "$DISQUE/comparer_vitesse.json"
    octets=$((4096 * 4096 * 8))
    mur dd if=/dev/zero of="$DISQUE/comparer_vitesse.dd" bs=1M count=$((octets >> 20)) conv=fsync \
      status=none >> "$dossier/dd"
    rm -f "$DISQUE/comparer_vitesse.dd"
  done
  read -r _ s < <(resume < "$dossier/shm")
  read -r _ d < <(resume < "$dossier/disque")
  read -r _ w < <(resume < "$dossier/dd")
  awk -v s="$s" -v d="$d" -v w="$w" \
    'BEGIN { printf "tmpfs %.3f s, disk %.3f s: the disk adds %.3f s; dd conv=fsync of the same bytes %.3f s (x1.1: %.3f)\n",
             s, d, d - s, w, 1.1 * w }'
fi

if [[ -n ${CORE:-} ]]; then
  echo
  echo "AVX2 (ymm) and AVX-512 (zmm) instructions in the functions said to be vectorised, and fused multiply-adds (none), $CORE"
  objdump -d --no-show-raw-insn "$CORE" | awk '
    /^[0-9a-f]+ <.*>:$/ { nom = $2 }
    /ymm/ && (nom ~ /regenerer_mt.*avx2/ || nom ~ /positions_avx2/ || nom ~ /empreintes_avx2/ ||
              nom ~ /appliquer_liste.*avx2/) { n[nom " ymm"]++ }
    /zmm/ && (nom ~ /positions_avx512/ || nom ~ /regenerer_mt.*avx512/ || nom ~ /essais_polaires_8/) { n[nom " zmm"]++ }
    /vfn?m(add|sub)/ && nom ~ /simu_qr/ { n[nom " fma"]++ }
    END { for (f in n) printf "%6d  %s\n", n[f], f }' | sort -k2
  echo "short loops (under 32 bytes) of the lists' AVX2 clones, and how many start on 32 bytes, $CORE"
  objdump -d --no-show-raw-insn "$CORE" | python3 -c '
import re, sys
nom, n, alignees = "", 0, 0
for ligne in sys.stdin:
    m = re.match(r"^[0-9a-f]+ <(.*)>:$", ligne)
    if m:
        nom = m.group(1)
        continue
    m = re.match(r"^\s*([0-9a-f]+):\s+j\w+\s+([0-9a-f]+) <", ligne)
    if m and re.search(r"appliquer_liste.*avx2", nom):
        ici, cible = int(m.group(1), 16), int(m.group(2), 16)
        if cible < ici < cible + 32:
            n += 1
            alignees += cible % 32 == 0
print(f"{n:6d}  short loops, {alignees} of them starting on 32 bytes")'
  echo "prefetch hints in the lists' AVX2 clones (the records ahead; the nodes of a tile not in cache), $CORE"
  objdump -d --no-show-raw-insn "$CORE" | awk '
    /^[0-9a-f]+ <.*>:$/ { nom = $2 }
    /prefetch/ && nom ~ /appliquer_liste.*avx2/ { n[nom]++ }
    END { for (f in n) printf "%6d  %s\n", n[f], f }' | sort -k2
  echo "stores past the cache (movnti) in the draws that write a batch's records, $CORE"
  objdump -d --no-show-raw-insn "$CORE" | awk '
    /^[0-9a-f]+ <.*>:$/ { nom = $2 }
    /movnti/ && nom ~ /plan_tirages.*tirer/ { n[nom]++ }
    END { for (f in n) printf "%6d  %s\n", n[f], f }' | sort -k2
fi

if [[ -n ${PLANCHER:-} ]]; then
  echo
  echo "every core at once against one, on arithmetic alone ($PLANCHER; load $(charge))"
  "$PLANCHER"
fi
