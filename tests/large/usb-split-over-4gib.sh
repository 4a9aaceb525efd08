#!/usr/bin/env bash
# Usage: tests/large/usb-split-over-4gib.sh [BUILD_DIR]
# An image over 4 GiB written to a USB disk (an image file): it is split into .swm parts of at
# most 4,000 MiB that FAT32 holds, and wimlib-imagex applies the parts to the same bytes as the
# unsplit image. Kept out of the test command: it writes some 25 GiB (the image, the disk, the
# parts read back, two applied copies) and takes minutes. Needs wimtools and mtools.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
agent="$PWD/$build/corvane"
[[ -x $agent ]] || { echo "build first: scripts/build.sh" >&2; exit 1; }
work=$(mktemp -d "${LARGE_TEST_DIR:-/var/tmp}/usb-split.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" PROGRAMDATA="$work/programdata"
export FIRMWARE_TYPE=UEFI CORVANE_DISK0_BYTES=256060514304 MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null

# Five files of 1 GiB, each told apart by its first bytes and otherwise empty (sparse), stored
# as they are: a 5 GiB image of five resources.
mkdir -p "$work/tree" "$XDG_DATA_HOME/corvane/images"
for i in 1 2 3 4 5; do
  truncate -s 1G "$work/tree/part$i.bin"
  printf 'file %s of the large image\n' "$i" | dd of="$work/tree/part$i.bin" conv=notrunc status=none
done
image="$XDG_DATA_HOME/corvane/images/win11-pro-x64.wim"
wimlib-imagex capture "$work/tree" "$image" "Windows 11 Pro" --compress=none \
  --image-property WINDOWS/EDITIONID=Professional --image-property WINDOWS/ARCH=9 \
  --image-property WINDOWS/VERSION/MAJOR=10 --image-property WINDOWS/VERSION/BUILD=22631 \
  --image-property WINDOWS/INSTALLATIONTYPE=Client >/dev/null
fallocate --dig-holes "$image" 2>/dev/null || true
echo "image: $(stat -c %s "$image") bytes"
"$agent" image pull --sku win11-pro-x64 >/dev/null

pe="$PROGRAMDATA/Halvane/pe"
mkdir -p "$pe/EFI/BOOT" "$pe/sources" "$pe/payload"
echo "the UEFI loader" >"$pe/EFI/BOOT/BOOTX64.EFI"
echo sdi >"$pe/boot.sdi"
python3 - "$pe/sources/boot.wim" <<'PY'
import struct, sys
text = '<WIM><IMAGE INDEX="1"><NAME>WinPE</NAME><WINDOWS><ARCH>9</ARCH><EDITIONID>WindowsPE</EDITIONID></WINDOWS></IMAGE></WIM>'
xml = b"\xff\xfe" + text.encode("utf-16-le")
size = 1 << 20
wim = bytearray(size)
wim[0:8] = b"MSWIM\0\0\0"
struct.pack_into("<IIIIHHI", wim, 8, 208, 0x10D00, 0, 32768, 0, 0, 0)
struct.pack_into("<HHI", wim, 40, 1, 1, 1)
offset = size - len(xml)
wim[72:80] = len(xml).to_bytes(7, "little") + b"\x02"
struct.pack_into("<QQ", wim, 80, offset, len(xml))
wim[offset:] = xml
open(sys.argv[1], "wb").write(wim)
PY

stick="$work/stick.img"
truncate -s 8G "$stick"
CORVANE_TEST_USB_DISKS="$stick" "$agent" usb write --disk "$stick" --sku win11-pro-x64 \
  --confirm-erase "$(stat -c %s "$stick")"

mkdir -p "$work/parts"
mcopy -i "$stick@@1M" -n "::/Halvane/images/*" "$work/parts/"
ls -l "$work/parts"
for part in "$work/parts"/*.swm; do
  size=$(stat -c %s "$part")
  ((size <= 4000 << 20)) || { echo "FAIL: $part holds $size bytes, over 4,000 MiB" >&2; exit 1; }
done
(($(ls "$work/parts"/*.swm | wc -l) >= 2)) || { echo "FAIL: the image was not split" >&2; exit 1; }

wimlib-imagex apply "$work/parts/install.swm" 1 "$work/from-parts" \
  --ref="$work/parts/install*.swm" >/dev/null
wimlib-imagex apply "$image" 1 "$work/from-whole" >/dev/null
for i in 1 2 3 4 5; do
  cmp "$work/from-parts/part$i.bin" "$work/from-whole/part$i.bin" ||
    { echo "FAIL: part$i.bin differs" >&2; exit 1; }
done
echo "ok: split into $(ls "$work/parts"/*.swm | wc -l) parts, applied to the same bytes"
