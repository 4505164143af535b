#!/usr/bin/env bash
# Runs every fuzz target over its corpus, then fuzzes each for SECONDS more.
# fuzz.sh BUILD_DIR [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; seconds=${2:-20}
# Inputs that crash are kept here, named by the target.
artifacts=$dir/fuzz-artifacts
mkdir -p "$artifacts"
for bin in "$dir"/fuzz/fuzz_*; do
  [[ -x $bin ]] || continue
  name=$(basename "$bin")
  corpus=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  echo "fuzz: $name over $corpus, then ${seconds}s"
  "$bin" -runs=0 "$corpus" >/dev/null 2>"$work/log" || { cat "$work/log"; exit 1; }
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts/$name-" "$work" "$corpus" 2>"$work/log" >/dev/null \
    || { tail -50 "$work/log"; echo "fuzz: crashing input kept in $artifacts"; exit 1; }
  rm -rf "$work"
done
