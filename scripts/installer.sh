#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages; does
# nothing when everything is already there.
set -euo pipefail
paquets=(build-essential cmake pkg-config googletest libgtest-dev libbenchmark-dev
         octave liboctave-dev libmatio-dev libpng-dev libcli11-dev
         gcc-multilib g++-multilib python3-numpy libgsl-dev)
manquants=()
for p in "${paquets[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || manquants+=("$p")
done
if ((${#manquants[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${manquants[@]}"
fi
