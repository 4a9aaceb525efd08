#!/usr/bin/env bash
# `corvane usb write` of a ~4 GiB image to a loop device (direct I/O to its backing file, so
# that the writes reach the disk and not the cache): its write and its read-back, beside
# `dd bs=4M oflag=direct` writing the same bytes to the same device and `cmp` reading them back
# against a copy. As root (a loop device). The image's size in MiB is the first argument
# (4000: FAT32 holds it whole).
source "$(dirname "$0")/common.sh"
require bc wimtools util-linux
[[ $(id -u) -eq 0 ]] || { echo "bench/usb.sh needs root (a loop device)" >&2; exit 1; }
mib=${1:-4000}
# The backing file on a real disk, not in memory.
disk_dir=${USB_BENCH_DIR:-/var/tmp}
backing=$(mktemp "$disk_dir/usb-bench.XXXXXX")
loop=
cleanup() {
  [[ -n $loop ]] && losetup -d "$loop"
  rm -f "$backing"
  rm -rf "$work"
}
trap cleanup EXIT

# The image: files of random bytes stored as they are, so that it is as large as they are.
tree="$work/tree"
for i in 0 1 2 3; do make_random_file "$tree/f$i" $((mib / 4)); done
mkdir -p "$XDG_DATA_HOME/corvane/images"
image="$XDG_DATA_HOME/corvane/images/win11-pro-x64.wim"
wimlib-imagex capture "$tree" "$image" "Windows 11 Pro" --compress=none \
  --image-property WINDOWS/EDITIONID=Professional --image-property WINDOWS/ARCH=9 \
  --image-property WINDOWS/VERSION/MAJOR=10 --image-property WINDOWS/VERSION/BUILD=22631 \
  --image-property WINDOWS/INSTALLATIONTYPE=Client >/dev/null
rm -rf "$tree"
"$agent" image pull --sku win11-pro-x64 >/dev/null 2>&1
# A PE bundle staged as prepare leaves one: the UEFI loader and a boot.wim.
pe="$PROGRAMDATA/Halvane/pe"
mkdir -p "$pe/EFI/BOOT" "$pe/sources" "$pe/payload"
head -c 1048576 /dev/urandom >"$pe/EFI/BOOT/BOOTX64.EFI"
echo sdi >"$pe/boot.sdi"
python3 - "$pe/sources/boot.wim" <<'PY'
import struct, sys
text = '<WIM><IMAGE INDEX="1"><NAME>WinPE</NAME><WINDOWS><ARCH>9</ARCH><EDITIONID>WindowsPE</EDITIONID></WINDOWS></IMAGE></WIM>'
xml = b"\xff\xfe" + text.encode("utf-16-le")
size = 8 << 20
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

truncate -s $(((mib + 512) << 20)) "$backing"
loop=$(losetup --find --show --direct-io=on "$backing")
size=$(blockdev --getsize64 "$loop")
cat "$image" >/dev/null  # warm, as after the pull that verified it

# The best of three writes, as the run's report times them (in milliseconds).
write_s="" verify_s=""
for _ in 1 2 3; do
  report="$work/report.json"
  rm -f "$report"
  if ! out=$(CORVANE_REPORT_FILE="$report" CORVANE_TEST_USB_DISKS="$loop" "$agent" usb write \
    --disk "$loop" --sku win11-pro-x64 --confirm-erase "$size" 2>&1); then
    echo "$out" >&2
    exit 1
  fi
  read -r w v < <(python3 -c 'import json,sys; u=json.load(open(sys.argv[1]))["usb"]; print(u["write_ms"]/1000, u["verify_ms"]/1000)' "$report")
  if [[ -z $write_s ]] || (($(echo "$w < $write_s" | bc))); then write_s=$w; fi
  if [[ -z $verify_s ]] || (($(echo "$v < $verify_s" | bc))); then verify_s=$v; fi
done

# The same bytes, copied off the device, written back by dd and read back by cmp.
written=$(((mib + 16) << 20))
copy="$disk_dir/usb-bench-copy.$$"
dd if="$loop" of="$copy" bs=4M iflag=direct count=$((written >> 22)) status=none
cat "$copy" >/dev/null
dd_s=$(best_of_three dd if="$copy" of="$loop" bs=4M oflag=direct conv=fsync)
cmp_s=$(best_of_three cmp -n "$written" "$loop" "$copy")
rm -f "$copy"

printf 'usb write of a %s MiB image to %s\n' "$mib" "$loop"
printf '  %-28s %8s s   %-32s %8s s   %s x\n' \
  "write (made, hashed, written)" "$write_s" "dd bs=4M oflag=direct" "$dd_s" \
  "$(echo "scale=2; $write_s / $dd_s" | bc)" \
  "read-back, compared" "$verify_s" "cmp of the device and a copy" "$cmp_s" \
  "$(echo "scale=2; $verify_s / $cmp_s" | bc)"
