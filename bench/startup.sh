#!/usr/bin/env bash
# Start-up cost of a command: `corvane status` on an existing data directory against /bin/true,
# each run N times in a row (default 500). Build first with scripts/build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-500}
agent="$PWD/build/corvane"

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
export XDG_DATA_HOME="$sandbox/data" PROGRAMDATA="$sandbox/programdata"
"$agent" status >/dev/null

per_run_us() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000))
}

true_us=$(per_run_us /bin/true)
status_us=$(per_run_us "$agent" status)
printf '%-22s %8s us per run\n' "/bin/true" "$true_us" "corvane status" "$status_us"
