#!/usr/bin/env bash
# Builds the native programs in build/ and, with --windows, the Windows ones in
# build-windows/ (the native test suite then also runs them under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."

windows=no
[[ "${1:-}" == "--windows" ]] && windows=yes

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
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${native_flags[@]}" >/dev/null
cmake --build build
