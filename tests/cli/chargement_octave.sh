#!/usr/bin/env bash
# Octave's own load reads the .mat as it stands: its size, class, extremes
# and word are those of the summary.
set -euo pipefail
binaire=$1
dossier=$(mktemp -d)
trap 'rm -rf "$dossier"' EXIT
"$binaire" --x-max 1 --y-max 0.5 --dx 0.01 -o "$dossier/f.mat" >"$dossier/bilan"
attendu=$(awk -F': ' '{v[$1] = $2} END {print v["ny"], v["nx"], v["min"], v["max"], v["get_mt"]}' "$dossier/bilan")
obtenu=$(cd "$dossier" && octave-cli --norc --quiet --eval \
  'load f.mat; assert(isa(Qr, "double") && isreal(Qr) && isscalar(mot)); printf("%d %d %.17g %.17g %.0f\n", rows(Qr), columns(Qr), min(Qr(:)), max(Qr(:)), mot)')
if [ "$obtenu" != "$attendu" ]; then
  echo "Octave read: $obtenu; the summary says: $attendu" >&2
  exit 1
fi
