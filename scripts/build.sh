#!/usr/bin/env bash
# Usage: build.sh [--windows] [--no-tests]
# Builds the native programs in build/ and, with --windows, the Windows ones in
# build-windows/ (the native test suite then also runs them under Wine). With --no-tests only
# the programs: the agent, the client and the loopback console.
set -euo pipefail
cd "$(dirname "$0")/.."

windows=no tests=ON
for option in "$@"; do
  case "$option" in
    --windows) windows=yes ;;
    --no-tests) tests=OFF ;;
    *) echo "usage: $0 [--windows] [--no-tests]" >&2; exit 2 ;;
  esac
done

native_flags=()
if [[ $windows == yes ]]; then
  scripts/build-deps.sh windows
  cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-windows
  native_flags+=(-DCORVANE_WINDOWS_EXE="$PWD/build-windows/corvane.exe" -DCORVANE_WINDOWS_STUBS="$PWD/build-windows/stubs"
    -DTARVIK_WINDOWS_RELEASE="$PWD/build-windows/release")
fi
scripts/build-deps.sh linux
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=$tests "${native_flags[@]}" >/dev/null
cmake --build build
