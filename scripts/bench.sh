#!/usr/bin/env bash
# Builds bench/ in Release and runs every benchmark once; ends with the table
# of ratios (all cores / 1 thread, ours / std::mt19937) and the resident peaks,
# then how soon a run stops once asked, and what every core at once leaves of
# one core's arithmetic speed.
# Extra arguments go to Google Benchmark (e.g. --benchmark_filter=1024).
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
cd "$racine"
scripts/installer.sh tests
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSIMU_QR_BENCH=ON -DSIMU_QR_TESTS=OFF -DSIMU_QR_OCTAVE=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target bench_synthese latence_arret plancher_coeurs
build-bench/bench/bench_synthese "$@"
build-bench/bench/latence_arret
build-bench/bench/plancher_coeurs
