#!/usr/bin/env bash
# Installs from Debian's packages what a group needs, only what is missing:
#   scripts/installer.sh commande   building and running simu_qr
#   scripts/installer.sh tests      that, and all the tests and benchmarks (the default);
#                                   gnuplot and its font draw the README's Octave plots headless
set -euo pipefail
commande=(g++ make cmake pkg-config libcli11-dev libmatio-dev libpng-dev libgsl-dev libnetcdf-dev zlib1g-dev)
tests=(build-essential googletest libgtest-dev libbenchmark-dev
       octave liboctave-dev gcc-multilib g++-multilib gnuplot-nox fonts-freefont-otf
       python3-numpy pybind11-dev python3-dev python3-pytest python3-dask python3-distributed
       python3-zarr python3-pip python3-setuptools python3-wheel python3-yaml python3-matplotlib
       python3-xarray python3-netcdf4 python3-scipy python3-h5py netcdf-bin procps)
case ${1:-tests} in
  commande) paquets=("${commande[@]}") ;;
  tests) paquets=("${commande[@]}" "${tests[@]}") ;;
  *) echo "usage: scripts/installer.sh [commande|tests]" >&2; exit 2 ;;
esac
# dpkg-query fails when a package is unknown to it: that one is missing.
installes=$( (dpkg-query -W -f='${Package} ${Status}\n' "${paquets[@]}" 2>/dev/null || true) |
            awk '/ install ok installed$/ {print $1}')
manquants=()
for p in "${paquets[@]}"; do
  grep -qx "$p" <<<"$installes" || manquants+=("$p")
done
if ((${#manquants[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${manquants[@]}"
fi
