#!/usr/bin/env bash
# Usage: assemble-boot-code.sh [--check]
# Assembles the USB disk's boot code (src/agent/usb/boot/*.asm, with nasm) into
# src/agent/usb/boot_code.cpp, which is committed so that a build needs no assembler. With
# --check, fails when the committed file is not what the sources assemble to.
set -euo pipefail
cd "$(dirname "$0")/.."
boot=src/agent/usb/boot
out=src/agent/usb/boot_code.cpp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
nasm -f bin -i "$boot/" "$boot/mbr.asm" -o "$work/mbr.bin"
nasm -f bin -i "$boot/" "$boot/vbr.asm" -o "$work/vbr.bin"
python3 - "$work" >"$work/boot_code.cpp" <<'PY'
import sys
work = sys.argv[1]
def array(name, data):
    rows = []
    for at in range(0, len(data), 16):
        rows.append("    " + ", ".join("0x%02X" % b for b in data[at:at + 16]) + ",")
    return ("const std::array<std::uint8_t, %d> %s = {\n" % (len(data), name)
            + "\n".join(rows) + "\n};\n")
mbr = open(work + "/mbr.bin", "rb").read()
vbr = open(work + "/vbr.bin", "rb").read()
print("// Made by scripts/assemble-boot-code.sh from boot/mbr.asm and boot/vbr.asm: change those,")
print("// then run it.")
print()
print('#include "agent/usb/boot_code.hpp"')
print()
print("namespace usb {")
print()
print(array("kMbrCode", mbr))
print(array("kVolumeBootSector", vbr) + "\n}  // namespace usb", end="")
PY
if [[ ${1:-} == --check ]]; then
  if ! cmp -s "$work/boot_code.cpp" "$out"; then
    echo "$out is not what $boot/*.asm assemble to: run scripts/assemble-boot-code.sh" >&2
    exit 1
  fi
else
  cp "$work/boot_code.cpp" "$out"
fi
