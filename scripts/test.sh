#!/usr/bin/env bash
# Installs what is missing, builds the native and the Windows programs, and runs every test:
# unit tests, then the end-to-end suite against the native agent and against corvane.exe
# under Wine; then the native tests again under AddressSanitizer and UndefinedBehaviorSanitizer
# with a short run of each fuzz target, and the tests that run threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

# Each step's time since the start, so a slow run shows where it went.
phase() { echo "[test.sh] $SECONDS s: $*"; }

phase setup
scripts/setup.sh

phase format
scripts/check-format.sh

# The page's browser tests take playwright-core from the npm registry, as its lockfile pins it.
phase browser test dependencies
quietly out/npm.log npm ci --prefix tests/browser --no-audit --no-fund

# Each sanitizer build runs beside the builds and tests before it, at the lowest priority: it
# takes what they leave of the processors (configure steps, links and waits on windows and
# Wine leave much), and they keep their pace.
in_background() {
  local log=$1
  shift
  # A session of its own, so that all of it can be ended at once. Where the kernel groups the
  # processors' time by session, nice counts only inside the session: the session's own weight
  # is lowered too.
  setsid --wait bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null; exec nice -n 19 "$@"' \
    background "$@" >"$log" 2>&1 &
  background=$!
  background_log=$log
}
# A failing step ends the run: what still builds or tests in the background ends with it.
background=
tsan_tests=
end_background() {
  [[ -n $background ]] && kill -- -"$background" 2>/dev/null
  [[ -n $tsan_tests ]] && kill -- -"$tsan_tests" 2>/dev/null
  return 0
}
trap end_background EXIT
wait_for_background() {
  if ! wait "$background"; then
    echo "failed: see $background_log" >&2
    tail -n 40 "$background_log" >&2
    exit 1
  fi
  background=
}
mkdir -p out

phase build
# The sanitizer builds start at once (the first builds Linux's libcurl, which the native build
# then waits for and takes); the native and Windows builds run in the foreground.
scripts/build-deps.sh sources
in_background out/build-sanitized.log bash -c \
  'scripts/build-sanitized.sh address && scripts/build-sanitized.sh thread unit_tests desk_unit_tests integration_tests'
scripts/build.sh --windows

phase native tests
ctest --test-dir build --output-on-failure
phase waiting for the sanitizer builds
wait_for_background

# Both sanitizer suites at once, and the address build's tests two at a time: much of each is
# waiting on child processes, and the fuzz runs last a fixed time.
phase sanitizer tests
setsid --wait ctest --test-dir build-tsan --output-on-failure >out/tsan-tests.log 2>&1 &
tsan_tests=$!
ctest --test-dir build-asan --output-on-failure -j2
if ! wait $tsan_tests; then
  cat out/tsan-tests.log >&2
  exit 1
fi
tsan_tests=
cat out/tsan-tests.log
phase done
