#!/bin/sh
# The broad table of runs from the 32-bit and the 64-bit build, their field
# differences summed up (docs/exactitude_32_64.md). Not a test: it fails only
# when pulses or words differ. After scripts/tester.sh:
#   sh tests/reference/mesurer_32_64.sh build-m32/tests/reference/reference_simu_Qr \
#      build/tests/reference/reference_simu_Qr /tmp/mesure_32_64
set -eu
reference_32=$1 reference_64=$2 dossier=$3
rm -rf "$dossier"
mkdir -p "$dossier/32" "$dossier/64"
"$reference_32" ecrire-etendue "$dossier/32"
"$reference_64" ecrire-etendue "$dossier/64"
"$reference_32" mesurer "$dossier/32" "$dossier/64"
rm -rf "$dossier"
