#!/usr/bin/env bash
# Usage: run.sh BUILD_DIR SECONDS TARGET...
# Runs each fuzz target of BUILD_DIR (TARGET_fuzz) for SECONDS from its seed corpus (made fresh
# by make_corpus.sh, the kept regressions included), with TARGET.dict beside this script when
# there is one. A crash, a leak or a hang fails the run;
# the input that caused it is saved in BUILD_DIR/fuzz-crashes/. New interesting inputs go to
# BUILD_DIR/fuzz-corpus/TARGET, which a later run starts from. Several runs may share a build.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build=$1 seconds=$2
shift 2
seeds=$(mktemp -d "$build/fuzz-seeds.XXXXXX")
trap 'rm -rf "$seeds"' EXIT
"$here/make_corpus.sh" "$seeds"
mkdir -p "$build/fuzz-crashes"
failed=()
for target in "$@"; do
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  log="$build/fuzz-$target.log"
  dictionary=()
  [[ -f "$here/$target.dict" ]] && dictionary=(-dict="$here/$target.dict")
  if "$build/tests/fuzz/${target}_fuzz" "$corpus" "$seeds/$target" -max_total_time="$seconds" \
      "${dictionary[@]}" -timeout=10 -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-crashes/$target-" >"$log" 2>&1; then
    runs=$(awk '/^stat::number_of_executed_units/ {print $2}' "$log")
    coverage=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' || true)
    echo "$target: $runs runs in $seconds s, ${coverage:-no coverage figures}, no crash"
  else
    echo "$target: FAILED, see $log and $build/fuzz-crashes/" >&2
    tail -30 "$log" >&2
    failed+=("$target")
  fi
done
[[ ${#failed[@]} -eq 0 ]]
