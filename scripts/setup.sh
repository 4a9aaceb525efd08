#!/usr/bin/env bash
# Usage: setup.sh [GROUP...]
# Installs what a job needs from Debian's packages, skipping what is there. The groups:
#   build       the programs: compilers, CMake, the libraries, the window's toolkit and a CJK font
#   demo        build, and zip and wimtools for the demo's sample bundle and image, python3 to serve them
#   tests       build, and everything the test command runs: the test framework, Xvfb and the
#               tools that drive and photograph windows and set a display's scale, the Windows
#               build and Wine with a reader of its programs' resources, the sanitizer and
#               fuzzing compilers, the FAT tools that check a USB disk written, QEMU with its
#               UEFI and BIOS firmware and GRUB's EFI image to start one, and the assembler of
#               the disk's boot code
# Without a group: tests. (The benchmarks install their own anchors.)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"

build=(
  cmake ninja-build g++ pkg-config dpkg-dev ca-certificates libssl-dev
  libcli11-dev nlohmann-json3-dev libcpp-httplib-dev libsqlite3-dev libpq-dev libsodium-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libexpat1-dev
  libglfw3-dev libimgui-dev fonts-wqy-microhei
)
demo=(zip wimtools python3)
tests=(
  libgtest-dev python3 openssl p7zip-full zip zstd clang-format wimtools genisoimage postgresql nginx
  chromium nodejs npm
  xvfb xauth libgl1-mesa-dri xdotool imagemagick x11-xserver-utils icoutils
  g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev
  clang-19 libfuzzer-19-dev libclang-rt-19-dev
  dosfstools mtools qemu-system-x86 ovmf grub-efi-amd64-bin grub-common nasm
)

groups=("$@")
[[ ${#groups[@]} -eq 0 ]] && groups=(tests)
packages=()
for group in "${groups[@]}"; do
  case "$group" in
    build) packages+=("${build[@]}") ;;
    demo) packages+=("${build[@]}" "${demo[@]}") ;;
    tests) packages+=("${build[@]}" "${tests[@]}") ;;
    *) echo "unknown group: $group (build, demo, tests)" >&2; exit 2 ;;
  esac
done

# Node.js and npm may come from elsewhere than Debian (a nodejs that carries its own npm, which
# Debian's npm conflicts with): the commands there are enough.
provided_by_command() {
  case "$1" in
    nodejs) command -v node >/dev/null ;;
    npm) command -v npm >/dev/null ;;
    *) return 1 ;;
  esac
}
missing=()
for package in "${packages[@]}"; do
  provided_by_command "$package" && continue
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
readarray -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)

# apt's and dpkg's own chatter goes to a log, shown only when a step fails.
log="$(cd "$here/.." && pwd)/out/setup.log"
echo "installing: ${missing[*]} (log: $log)"
quietly "$log" "${as_root[@]}" apt-get update
quietly "$log" "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y \
  --no-install-recommends "${missing[@]}"
# Debian's nginx starts a server of the machine's on port 80 as it installs (where an init can):
# the tests start their own on 127.0.0.1, so the machine's is stopped again.
if printf '%s\n' "${missing[@]}" | grep -qx nginx; then
  quietly "$log" "${as_root[@]}" sh -c 'service nginx stop 2>/dev/null || nginx -s stop 2>/dev/null || true'
fi
