#!/usr/bin/env bash
# Installs what is missing, builds the native and the Windows programs, and runs every test:
# unit tests, then the end-to-end suite against the native agent and against corvane.exe
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh --windows
ctest --test-dir build --output-on-failure
