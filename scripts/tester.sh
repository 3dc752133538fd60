#!/usr/bin/env bash
# Sets up, builds from nothing and runs every test: the 64-bit build with the
# Octave extension, then the 32-bit build of the core and its host-free tests,
# then the threaded paths' tests under the thread sanitizer.
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
cd "$racine"
scripts/installer.sh tests
coeurs=$(nproc)

construire_et_tester() {  # folder, then CMake options
  local dossier=$1
  shift
  cmake -S . -B "$dossier" "$@"
  cmake --build "$dossier" -j "$coeurs"
  ctest --test-dir "$dossier" -j "$coeurs" --output-on-failure
}

construire_et_tester build -DSIMU_QR_TESTS=ON -DSIMU_QR_OCTAVE=ON
# The 32-bit build also compares its runs with the 64-bit build's.
construire_et_tester build-m32 -DSIMU_QR_M32=ON -DSIMU_QR_TESTS=ON \
  -DSIMU_QR_REFERENCE_64="$racine/build/tests/reference/reference_simu_Qr"

# The threaded paths under the thread sanitizer: only their tests, label threads;
# GoogleTest compiled from its sources with the sanitizer too.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIMU_QR_TESTS=ON -DSIMU_QR_OCTAVE=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build-tsan -j "$coeurs" --target tests_threads tests_cli_threads
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L threads -j "$coeurs" --output-on-failure
