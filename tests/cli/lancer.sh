#!/bin/sh
# scripts/lancer.sh with a build folder and a prefix of its own: the first call
# sets up, builds and installs simu_qr and says that the prefix is not on the
# PATH; a second call with nothing changed runs with neither cmake nor dpkg
# within reach; --help, --version and --theorie print what simu_qr prints,
# with no -o of the script's.
set -eu
racine=$1 dossier=$2
rm -rf "$dossier"
mkdir -p "$dossier/outils"
export SIMU_QR_BUILD="$dossier/build" SIMU_QR_PREFIX="$dossier/prefixe"
installe=$SIMU_QR_PREFIX/bin/simu_qr

bash "$racine/scripts/lancer.sh" -q -o "$dossier/premier.npy" 2>"$dossier/erreurs"
test -x "$installe" && test -f "$dossier/premier.npy"
grep -q "is not on your PATH" "$dossier/erreurs"

# Only what the run itself needs.
for outil in dirname find id; do ln -s "$(command -v $outil)" "$dossier/outils/$outil"; done
bash=$(command -v bash)
PATH=$dossier/outils "$bash" "$racine/scripts/lancer.sh" -q -o "$dossier/second.npy" 2>"$dossier/erreurs"
test ! -s "$dossier/erreurs"
cmp "$dossier/premier.npy" "$dossier/second.npy"

for options in --help --version "--theorie --motif 2"; do
  PATH=$dossier/outils "$bash" "$racine/scripts/lancer.sh" $options >"$dossier/sortie"
  "$installe" $options | cmp - "$dossier/sortie"
done
rm -rf "$dossier"
