#!/usr/bin/env bash
# Usage: fuzz.sh [TARGET] [SECONDS]
# Long fuzzing runs in the address build (build-asan/): TARGET (the name of a
# tests/fuzz/TARGET_fuzz.cpp; all of them when left out or "all") for SECONDS each, 600 unless
# given. Each starts from the seed corpus and what earlier runs kept in
# build-asan/fuzz-corpus/TARGET. A crash stops its target with the input saved in
# build-asan/fuzz-crashes/: fix the fault, then keep the input in
# tests/fuzz/regressions/TARGET/ so that every later run tries it first.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-all} seconds=${2:-600}
if [[ $target == all ]]; then
  targets=()
  for source in tests/fuzz/*_fuzz.cpp; do
    name=${source##*/}
    targets+=("${name%_fuzz.cpp}")
  done
else
  [[ -f tests/fuzz/${target}_fuzz.cpp ]] || { echo "no fuzz target $target" >&2; exit 2; }
  targets=("$target")
fi
scripts/build-sanitized.sh address "${targets[@]/%/_fuzz}"
tests/fuzz/run.sh build-asan "$seconds" "${targets[@]}"
