#!/usr/bin/env bash
# Usage: first_commands.sh BUILD_DIR
# The README's first commands as a newcomer runs them, on any machine: the demo's road on a
# computer that boots BIOS and on one that boots UEFI (its own stand-in computer is the same on
# both), ending with the command it promises; and CMake's standard road with its default
# generator, as far as the checks of the floors (which once wrote into a folder nothing made).
set -euo pipefail
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/../.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for firmware in Legacy UEFI; do
  out="$scratch/demo-$firmware.out"
  if ! FIRMWARE_TYPE=$firmware DEMO_BUILD_DIR="$build" scripts/demo.sh >"$out" 2>&1; then
    echo "the demo failed on a machine whose FIRMWARE_TYPE is $firmware:" >&2
    tail -n 20 "$out" >&2
    exit 1
  fi
  sandbox=$(sed -n 's/^  scripts\/desk-demo.sh //p' "$out")
  if [[ -z $sandbox || ! -d $sandbox ]]; then
    echo "the demo ($firmware) did not end with the desk command it promises:" >&2
    tail -n 5 "$out" >&2
    exit 1
  fi
  grep -q '^(shutdown stand-in) /r /t 8' "$sandbox/calls.log" || {
    echo "the demo ($firmware) scheduled no restart" >&2
    exit 1
  }
  rm -rf "$sandbox"
done

# The default generator (Unix Makefiles), not the one the scripts use.
cmake -S . -B "$scratch/default" >"$scratch/configure.log" 2>&1 || {
  tail -n 20 "$scratch/configure.log" >&2
  exit 1
}
cmake --build "$scratch/default" --target common_floor platform_floor net_floor agent_floor \
  desk_floor wire_floor server_floor >"$scratch/floors.log" 2>&1 || {
  tail -n 20 "$scratch/floors.log" >&2
  exit 1
}
