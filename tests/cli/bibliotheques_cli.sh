#!/bin/sh
# The programs look for their libraries where they were linked and in the
# system's folders, never in the current one: run from a folder holding
# libraries of the very names it needs, each empty of symbols, simu_qr still
# runs; and no run path of the built programs has an empty entry, which the
# loader reads as the current folder. Arguments: simu_qr, then the other
# built programs or extensions.
set -eu
simu_qr=$1
dossier=$(mktemp -d)
trap 'rm -rf "$dossier"' EXIT
for programme in "$@"; do
  chemin=$(readelf -d "$programme" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
  case ":$chemin:" in
    *::*) [ -z "$chemin" ] || { echo "$programme: empty entry in the run path '$chemin'" >&2; exit 1; } ;;
  esac
done
echo 'void rien(void) {}' > "$dossier/rien.c"
cc -shared -fPIC -o "$dossier/rien.so" "$dossier/rien.c"
for nom in $(readelf -d "$simu_qr" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
  cp "$dossier/rien.so" "$dossier/$nom"
done
cd "$dossier" && "$simu_qr" --version >/dev/null
