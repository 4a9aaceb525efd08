#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages, skipping what is there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config dpkg-dev ca-certificates libssl-dev
  libcli11-dev nlohmann-json3-dev libgtest-dev libcpp-httplib-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libz-mingw-w64-dev
  python3 p7zip-full zip
  g++-mingw-w64-x86-64-posix wine64
  libglfw3-dev libimgui-dev fonts-wqy-microhei
  xvfb xauth libgl1-mesa-dri xdotool imagemagick
  clang-19 libfuzzer-19-dev libclang-rt-19-dev zstd
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
# apt's and dpkg's own chatter goes to a log, shown only when a step fails.
mkdir -p "$(dirname "$0")/../out"
log="$(cd "$(dirname "$0")/../out" && pwd)/setup.log"
: >"$log"
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    echo "failed: $*" >&2
    tail -n 40 "$log" >&2
    echo "(the whole log: $log)" >&2
    exit 1
  fi
}
echo "installing: ${missing[*]} (log: $log)"
quietly "${sudo[@]}" apt-get update
quietly "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  "${missing[@]}"
