#!/usr/bin/env bash
# Runs every fuzz target over its corpus, then fuzzes each for SECONDS more.
# Targets run side by side, one per core (at most 8), so adding a target does
# not lengthen the run by its SECONDS on a machine with cores to spare.
# fuzz.sh BUILD_DIR [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; seconds=${2:-20}
# Inputs that crash are kept here, named by the target.
artifacts=$dir/fuzz-artifacts
mkdir -p "$artifacts"
jobs=$(nproc); (( jobs > 8 )) && jobs=8

# One target: its corpus, then the bounded run. Its log is printed only on a failure.
fuzz_one() {
  local bin=$1 name corpus work
  name=$(basename "$bin")
  corpus=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  if ! "$bin" -runs=0 "$corpus" >/dev/null 2>"$work/log"; then
    echo "fuzz: $name fails on its corpus:"; cat "$work/log"; rm -rf "$work"; return 1
  fi
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts/$name-" \
       "$work" "$corpus" 2>"$work/log" >/dev/null; then
    echo "fuzz: $name failed:"; tail -50 "$work/log"; echo "fuzz: crashing input kept in $artifacts"
    rm -rf "$work"; return 1
  fi
  rm -rf "$work"
  echo "fuzz: $name passed (corpus $corpus, then ${seconds}s)"
}

failed=0
running=0
for bin in "$dir"/fuzz/fuzz_*; do
  [[ -x $bin ]] || continue
  if (( running >= jobs )); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$bin" &
  running=$((running + 1))
done
while (( running > 0 )); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
