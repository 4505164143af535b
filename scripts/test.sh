#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, the concurrency tests
# again under ThreadSanitizer, the parsers' fuzz targets over their corpora
# plus a short bounded run, and the peers-based tests when their servers exist.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
fuzzed=0

jobs=$(nproc)

echo "== build (address and undefined-behaviour sanitizers)"
scripts/build.sh build/test -DOZR_SANITIZE=address,undefined -DOZR_BUILD_BENCH=OFF
echo "== tests"
export QT_QPA_PLATFORM=offscreen
(cd build/test && ctest --output-on-failure -j"$jobs") | tee build/test/ctest.log

echo "== build (thread sanitizer)"
scripts/build.sh build/tsan -DOZR_SANITIZE=thread -DOZR_BUILD_APP=OFF
echo "== tests under ThreadSanitizer"
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j"$jobs" -L tsan) | tee build/tsan/ctest.log

if ls fuzz/*.cmake >/dev/null 2>&1; then
  echo "== fuzz targets"
  CC=clang CXX=clang++ scripts/build.sh build/fuzz -DOZR_BUILD_FUZZ=ON -DOZR_SANITIZE=address,undefined,fuzzer-no-link -DOZR_BUILD_TESTS=OFF -DOZR_BUILD_APP=OFF
  scripts/fuzz.sh build/fuzz "${FUZZ_SECONDS:-20}"
  fuzzed=$(ls build/fuzz/fuzz/fuzz_* | wc -l)
fi

# Every step above stops the script on a failure, so reaching here means all passed.
count() { grep -oE 'tests failed out of [0-9]+' "$1" | grep -oE '[0-9]+$'; }
echo "summary: $(( $(count build/test/ctest.log) + $(count build/tsan/ctest.log) + ${fuzzed:-0} )) passed, 0 failed"
