#!/usr/bin/env bash
# Sets up simu_qr and runs it with the options given (none: the defaults).
# The set-up installs the Debian packages the command line needs, builds
# simu_qr alone (no tests, no extension) in build-commande/ and installs it
# into ~/.local, or /usr/local as root (SIMU_QR_PREFIX to choose); a call
# with no source changed since the last set-up goes straight to the run.
# Without -o, the field goes to sorties/champ.png and sorties/champ.npy;
# relative paths are from the current folder. --help, --version and
# --theorie make no field: simu_qr gets the options as they are.
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
dossier=${SIMU_QR_BUILD:-$racine/build-commande}
if [ -n "${SIMU_QR_PREFIX:-}" ]; then
  prefixe=$SIMU_QR_PREFIX
elif [ "$(id -u)" -eq 0 ]; then
  prefixe=/usr/local
else
  prefixe=$HOME/.local
fi
absolu() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
dossier=$(absolu "$dossier")
prefixe=$(absolu "$prefixe")
binaire=$prefixe/bin/simu_qr
# Holds the path of the installed binary; its date is when the last set-up began.
tampon=$dossier/lancer.tampon
sources=(CMakeLists.txt base aleatoire synthese hotes theorie gateway cli scripts/installer.sh scripts/lancer.sh)

a_jour() {
  [ -f "$tampon" ] && [ -x "$binaire" ] && [ "$(<"$tampon")" = "$binaire" ] &&
    [ -z "$(cd "$racine" && find "${sources[@]}" -newer "$tampon" -print -quit)" ]
}

mettre_en_place() {
  "$racine/scripts/installer.sh" commande
  mkdir -p "$dossier"
  # Dated before the build, so that a source edited during it is seen next time.
  local nouveau=$tampon.nouveau journal
  echo "$binaire" >"$nouveau"
  journal=$(mktemp)
  if ! { cmake -S "$racine" -B "$dossier" -DSIMU_QR_TESTS=OFF -DSIMU_QR_OCTAVE=OFF -DSIMU_QR_PYTHON=OFF &&
         cmake --build "$dossier" -j "$(nproc)" --target simu_qr &&
         cmake --install "$dossier" --prefix "$prefixe"; } >"$journal" 2>&1; then
    cat "$journal" >&2
    rm -f "$journal" "$nouveau"
    exit 1
  fi
  rm -f "$journal"
  mv "$nouveau" "$tampon"
  case ":$PATH:" in
    *":$prefixe/bin:"*) ;;
    *) echo "note: simu_qr is installed in $prefixe/bin, which is not on your PATH; add it with" >&2
       echo "  export PATH=\"$prefixe/bin:\$PATH\"" >&2 ;;
  esac
}

a_jour || mettre_en_place

propres=false
ensemble=false
for a in "$@"; do
  case $a in
    -h | --help | --version | --theorie) exec "$binaire" "$@" ;;
    -o | -o?* | --out | --out=*) propres=true ;;
    --realisations | --realisations=*) ensemble=true ;;
  esac
done
if $propres; then
  exec "$binaire" "$@"
fi
mkdir -p "$racine/sorties"
"$binaire" "$@" -o "$racine/sorties/champ.png" -o "$racine/sorties/champ.npy"
if $ensemble; then
  echo "fields written to $racine/sorties/ as champ_NNNN.png and champ_NNNN.npy"
else
  echo "field written to $racine/sorties/champ.png and $racine/sorties/champ.npy"
fi
