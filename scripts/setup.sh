#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages, skipping what is there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config dpkg-dev ca-certificates libssl-dev
  libcli11-dev nlohmann-json3-dev libgtest-dev libcpp-httplib-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libz-mingw-w64-dev
  python3 p7zip-full zip
  g++-mingw-w64-x86-64-posix wine64
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
