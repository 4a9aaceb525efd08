#!/usr/bin/env bash
# Installs what is missing, builds the agent and shows it at work in a sandbox directory: the
# machine snapshot, the first-run records, a progress report and the activity log.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh
agent="$PWD/build/corvane"

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/work"
cd "$sandbox/work"
export XDG_DATA_HOME="$sandbox/data" PROGRAMDATA="$sandbox/programdata" COMPUTERNAME=DEMO-PC

run() {
  echo
  echo "\$ corvane $*"
  "$agent" "$@" || echo "(exit status $?)"
}

echo "sandbox: $sandbox"
run --version
run info
run status
run progress --phase WinPE --percent 40
run status --json
run logs --lines 10
echo
echo "records in $XDG_DATA_HOME/corvane:"
find "$XDG_DATA_HOME/corvane" -type f | sort
