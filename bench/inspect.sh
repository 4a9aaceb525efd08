#!/usr/bin/env bash
# `corvane image inspect` of a 6 GiB image, and of an install ISO holding one: what it reads
# (the header and the XML data, a few blocks of the ISO's UDF file system), and how long it
# takes, beside reading the whole file once (`cat`). The images are sparse: a real image's
# header and XML, its data stretched by a hole of GiB (size in GiB as the first argument).
source "$(dirname "$0")/common.sh"
require bc wimtools genisoimage strace
gib=${1:-6}
tree="$work/tree"
mkdir -p "$tree" "$work/disc/sources"
head -c $((4 << 20)) /dev/urandom >"$tree/a.bin"
wimlib-imagex capture "$tree" "$work/small.wim" "Windows 11 Pro" --compress=none \
  --image-property WINDOWS/EDITIONID=Professional --image-property WINDOWS/ARCH=9 >/dev/null
# The XML data moved to the end, after a hole: the header's place for it says so.
python3 - "$work/small.wim" "$work/disc/sources/install.wim" "$gib" <<'PY'
import struct, sys
small = open(sys.argv[1], "rb").read()
size_flags, = struct.unpack_from("<Q", small, 72)
offset, original = struct.unpack_from("<QQ", small, 80)
xml = small[offset:offset + original]
hole = int(sys.argv[3]) << 30
header = bytearray(small[:208])
struct.pack_into("<Q", header, 80, offset + hole)
with open(sys.argv[2], "wb") as out:
    out.write(header)
    out.write(small[208:offset])
    out.seek(offset + hole)
    out.write(xml)
PY
image="$work/disc/sources/install.wim"
genisoimage -quiet -udf -allow-limited-size -iso-level 3 -J -V BENCH -o "$work/install.iso" "$work/disc"

# Bytes a command reads, from what strace saw of its reads.
bytes_read() {
  strace -f -e trace=read,pread64 -o "$work/reads" "$@" >/dev/null 2>&1
  awk -F'= ' '/^[0-9]+ +(read|pread64)\(/ && $NF ~ /^[0-9]+$/ {sum += $NF} END {print sum + 0}' \
    "$work/reads"
}
for file in "$image" "$work/install.iso"; do
  size=$(stat -c %s "$file")
  printf '%s (%s GiB)\n' "$(basename "$file")" "$(echo "scale=1; $size / 1073741824" | bc)"
  printf '  %-24s %10s bytes read, %6s s\n' \
    "corvane image inspect" "$(bytes_read "$agent" image inspect "$file")" \
    "$(best_of_three "$agent" image inspect "$file")" \
    "cat (the whole file)" "$size" "$(best_of_three cat "$file")"
done
