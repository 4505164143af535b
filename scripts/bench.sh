#!/usr/bin/env bash
# Builds and runs every benchmark (release build).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build/bench -DCMAKE_BUILD_TYPE=Release -DOZR_BUILD_BENCH=ON -DOZR_BUILD_TESTS=OFF -DOZR_BUILD_APP=ON
for b in build/bench/bench/bench_*; do [[ -x $b ]] && "$b" "$@"; done
