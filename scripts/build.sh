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

build_native() {
  scripts/build-deps.sh linux
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=$tests "$@" >/dev/null
  cmake --build build
}

if [[ $windows == no ]]; then
  build_native
  exit 0
fi

# The native build runs beside the Windows one: much of each is a configure step, a link or a
# download that keeps one core busy. The libcurl source that both need is fetched first; the
# native side's output goes to a log, shown when it fails.
scripts/build-deps.sh sources
mkdir -p out
build_native -DCORVANE_WINDOWS_EXE="$PWD/build-windows/corvane.exe" \
  -DCORVANE_WINDOWS_STUBS="$PWD/build-windows/stubs" \
  -DTARVIK_WINDOWS_RELEASE="$PWD/build-windows/release" >out/build-native.log 2>&1 &
native=$!
scripts/build-deps.sh windows
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DBUILD_TESTING=OFF >/dev/null
cmake --build build-windows
if ! wait $native; then
  echo "the native build failed:" >&2
  tail -n 60 out/build-native.log >&2
  exit 1
fi
echo "native build: done (log: out/build-native.log)"
