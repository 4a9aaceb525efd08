#!/usr/bin/env bash
# Installs what is missing, builds the native and the Windows programs, and runs every test:
# unit tests, then the end-to-end suite against the native agent and against corvane.exe
# under Wine; then the native tests again under AddressSanitizer and UndefinedBehaviorSanitizer
# with a short run of each fuzz target, and the tests that run threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step's time since the start, so a slow run shows where it went.
phase() { echo "[test.sh] $SECONDS s: $*"; }

phase setup
scripts/setup.sh
phase build
scripts/build.sh --windows

# Each sanitizer build runs beside the tests before it, at the lowest priority: it takes what
# they leave of the processors (much of their time is spent waiting on windows and Wine), and
# they keep their pace.
in_background() {
  local log=$1
  shift
  nice -n 19 "$@" >"$log" 2>&1 &
  background=$!
  background_log=$log
}
wait_for_background() {
  if ! wait "$background"; then
    echo "failed: see $background_log" >&2
    tail -n 40 "$background_log" >&2
    exit 1
  fi
}
mkdir -p out
in_background out/build-asan.log scripts/build-sanitized.sh address
phase native tests
ctest --test-dir build --output-on-failure
phase waiting for the sanitizer build
wait_for_background

in_background out/build-tsan.log scripts/build-sanitized.sh thread unit_tests integration_tests
phase sanitizer tests
ctest --test-dir build-asan --output-on-failure
phase waiting for the thread sanitizer build
wait_for_background
phase thread sanitizer tests
ctest --test-dir build-tsan --output-on-failure
phase done
