#!/usr/bin/env bash
# Installs what is missing, builds simu_qr and runs it with the options given
# (none: the defaults). Without -o, the field goes to sorties/champ.png and
# sorties/champ.npy; relative paths are from the current folder.
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
"$racine/scripts/installer.sh"
dossier=${SIMU_QR_BUILD:-$racine/build}
journal=$(mktemp)
trap 'rm -f "$journal"' EXIT
if ! { cmake -S "$racine" -B "$dossier" && cmake --build "$dossier" -j "$(nproc)" --target simu_qr; } >"$journal" 2>&1; then
  cat "$journal" >&2
  exit 1
fi

propres=false
ensemble=false
for a in "$@"; do
  case $a in
    -o | -o?* | --out | --out=*) propres=true ;;
    --realisations | --realisations=*) ensemble=true ;;
  esac
done
if $propres; then
  exec "$dossier/cli/simu_qr" "$@"
fi
mkdir -p "$racine/sorties"
"$dossier/cli/simu_qr" "$@" -o "$racine/sorties/champ.png" -o "$racine/sorties/champ.npy"
if $ensemble; then
  echo "fields written to $racine/sorties/ as champ_NNNN.png and champ_NNNN.npy"
else
  echo "field written to $racine/sorties/champ.png and $racine/sorties/champ.npy"
fi
