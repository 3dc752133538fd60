#!/usr/bin/env bash
# Octave's own load reads the .mat and numpy's own load the .npy, as they
# stand: both give the summary's sizes, extremes and word, and the same
# element at each place, row j and column i being node (i, j).
set -euo pipefail
binaire=$(realpath "$1")
dossier=$(mktemp -d)
trap 'rm -rf "$dossier"' EXIT
cd "$dossier"
"$binaire" --x-max 1 --y-max 0.5 --dx 0.01 -o f.mat -o f.npy >bilan
places="0 0, 0 100, 50 0, 50 100, 7 33"  # j i, from 0

attendu=$(awk -F': ' '{v[$1] = $2} END {print v["ny"], v["nx"], v["min"], v["max"], v["get_mt"]}' bilan)
graine=$(awk -F': ' '$1 == "graine" {print $2}' bilan)
octave=$(octave-cli --norc --quiet --eval "
  load f.mat; assert(isa(Qr, 'double') && isreal(Qr) && isscalar(mot));
  printf('%d %d %.17g %.17g %.0f\n', rows(Qr), columns(Qr), min(Qr(:)), max(Qr(:)), mot);
  p = [${places//,/;}];
  for k = 1:rows(p) printf('%.17g\n', Qr(p(k, 1) + 1, p(k, 2) + 1)); end")
numpy=$(/usr/bin/python3 -c "
import numpy
a = numpy.load('f.npy')
assert a.dtype == numpy.float64
print(a.shape[0], a.shape[1], '%.17g' % a.min(), '%.17g' % a.max())
for p in '$places'.split(','):
    j, i = map(int, p.split())
    print('%.17g' % a[j, i])")

# How the field was made, as each format's reader sees it: the seed and the word.
provenance="$graine ${attendu##* }"
# load spreads Qr, mot and the struct simu_qr alone: Octave's angle() and
# version() stay its own.
octave_provenance=$(octave-cli --norc --quiet --eval "
  load f.mat; s = simu_qr;
  assert(isequal(sort(who()), {'Qr'; 'mot'; 's'; 'simu_qr'}) && angle(1i) == pi / 2);
  assert(isa(s.graine, 'uint64') && ischar(s.version) && isequal(size(s.parametres_loi), [1 3]));
  printf('%d %.0f\n', s.graine, mot)")
json=$(/usr/bin/python3 -c "
import json, zlib
d = json.load(open('f.json'))
assert set(d) >= {'x_max', 'y_max', 'r_min', 'dx', 'type_loi', 'parametres_loi', 'motif', 'angle', 'version'}
donnees = open('f.npy', 'rb').read()[-d['octets']:]
assert zlib.crc32(donnees) == d['crc32'], 'the sidecar names other bytes'
print(d['graine'], '%.0f' % d['mot'])")

premiere() { head -n 1 <<<"$1"; }
echec=0
[ "$octave_provenance" = "$provenance" ] || { echo "Octave: $octave_provenance; summary: $provenance" >&2; echec=1; }
[ "$json" = "$provenance" ] || { echo "json: $json; summary: $provenance" >&2; echec=1; }
[ "$(premiere "$octave")" = "$attendu" ] || { echo "Octave: $(premiere "$octave"); summary: $attendu" >&2; echec=1; }
[ "$(premiere "$numpy")" = "${attendu% *}" ] || { echo "numpy: $(premiere "$numpy"); summary: $attendu" >&2; echec=1; }
[ "$(tail -n +2 <<<"$octave")" = "$(tail -n +2 <<<"$numpy")" ] || {
  printf 'elements differ, Octave:\n%s\nnumpy:\n%s\n' "$octave" "$numpy" >&2
  echec=1
}
exit $echec
