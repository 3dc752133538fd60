#!/bin/sh
# The same table of runs from the 32-bit and the 64-bit build, compared.
set -eu
reference_32=$1 reference_64=$2 dossier=$3
rm -rf "$dossier"
mkdir -p "$dossier/32" "$dossier/64"
"$reference_32" ecrire "$dossier/32"
"$reference_64" ecrire "$dossier/64"
"$reference_32" comparer "$dossier/32" "$dossier/64"
