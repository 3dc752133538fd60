#!/bin/sh
# --colonnes I0:I1: the .npy holds columns I0 to I1-1 of the whole field, bit
# for bit, shape (ny, I1-I0); bands outside the grid or malformed are refused
# with status 2. Argument: the simu_qr binary.
set -eu
simu_qr=$1
dossier=$(mktemp -d)
trap 'rm -rf "$dossier"' EXIT
options="--dx 0.01 --x-max 1.3 --motif 1 --angle 1 --threads 3 -q"
"$simu_qr" $options -o "$dossier/entier.npy"
for bande in 0:1 17:64 130:131 0:131; do
  "$simu_qr" $options --colonnes "$bande" -o "$dossier/bande.npy"
  /usr/bin/python3 - "$dossier" "$bande" <<'PY'
import sys, numpy as np
dossier, bande = sys.argv[1], sys.argv[2]
i0, i1 = map(int, bande.split(':'))
w, b = np.load(dossier + '/entier.npy'), np.load(dossier + '/bande.npy')
assert b.shape == (w.shape[0], i1 - i0), (bande, b.shape)
assert (b.view(np.uint64) == w[:, i0:i1].view(np.uint64)).all(), bande
PY
done
for bande in 0:132 5:5 7:3 -1:4 3 a:b 1:2:3; do
  statut=0
  "$simu_qr" $options --colonnes "$bande" -o "$dossier/refus.npy" 2> "$dossier/erreurs" || statut=$?
  [ "$statut" -eq 2 ] || { echo "--colonnes $bande: status $statut"; exit 1; }
  [ ! -e "$dossier/refus.npy" ]
done
echo "bands: ok"
