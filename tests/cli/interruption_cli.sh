#!/bin/sh
# Ctrl-C while the pulses are applied to a 4001 x 4001 field, with one
# thread and with a team: simu_qr ends with status 130 and its message,
# leaves no file behind and keeps the one that was there. Argument: the
# simu_qr binary.
set -eu
simu_qr=$1
dossier=$(mktemp -d)
trap 'rm -rf "$dossier"' EXIT
for threads in 1 4; do
  echo kept > "$dossier/f.npy"
  "$simu_qr" --r-min 0.05 --loi 3 --p1 0.9 --densite 40 --motif 2 --dx 0.00025 --threads "$threads" \
    -o "$dossier/f.npy" > "$dossier/sortie" 2> "$dossier/erreurs" &
  pid=$!
  # The field (128 MB) resident: the pulses are being applied.
  while kill -0 "$pid" 2>/dev/null; do
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    if [ "${rss:-0}" -gt 120000 ]; then
      kill -INT "$pid"
      break
    fi
    sleep 0.02
  done
  statut=0
  wait "$pid" || statut=$?
  echo "$threads thread(s): status $statut, $(cat "$dossier/erreurs")"
  [ "$statut" -eq 130 ]
  [ "$(cat "$dossier/erreurs")" = "simu_qr: Simulation interrompue !" ]
  [ "$(ls -A "$dossier" | grep -v -e '^sortie$' -e '^erreurs$')" = "f.npy" ]
  [ "$(cat "$dossier/f.npy")" = kept ]
done
