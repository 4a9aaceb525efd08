#!/usr/bin/env bash
# Usage: build-sanitized.sh address|thread [TARGET...]
# Builds the tests with clang, lightly optimized, under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ (the fuzz targets too), or under ThreadSanitizer in
# build-tsan/. Without TARGETs, everything the tests of that build need.
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-}
case "$kind" in
  address) dir=build-asan ;;
  thread) dir=build-tsan ;;
  *) echo "usage: $0 address|thread [TARGET...]" >&2; exit 2 ;;
esac
shift
scripts/build-deps.sh linux
# The newest clang installed (setup.sh installs Debian's, with its fuzzer and sanitizer runtimes).
version=$(compgen -c clang++- | sed -n 's/^clang++-\([0-9][0-9]*\)$/\1/p' | sort -n | tail -n 1)
if [[ -z $version ]]; then
  echo "no clang++-N found: run scripts/setup.sh tests" >&2
  exit 1
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
  -DCMAKE_C_COMPILER=clang-"$version" -DCMAKE_CXX_COMPILER=clang++-"$version" -DTARVIK_SANITIZE="$kind" \
  -DTARVIK_WITH_GUI=OFF >/dev/null
cmake --build "$dir" ${1:+--target "$@"}
