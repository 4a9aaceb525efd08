#!/usr/bin/env bash
# Usage: check-format.sh [--fix]
# Checks that the C++ sources are laid out as .clang-format says (or, with --fix, lays them out).
set -euo pipefail
cd "$(dirname "$0")/.."

files=()
readarray -t files < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.hpp')
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
fi
