#!/usr/bin/env bash
# Usage: make_corpus.sh DIR
# Small seed corpora for the fuzz targets, one folder each under DIR: valid archives of every
# method, valid console answers, records, sidecars, command lines, catalogs and overviews, image
# files. The kept regression inputs (tests/fuzz/regressions/TARGET) are added to them.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out=$1
rm -rf "$out" && mkdir -p "$out"
for target in zip deflate64 bzip2 console_answers records checksum cli client wim iso; do mkdir -p "$out/$target"; done

# Image files as wimtools makes them: two editions in a .wim, the same as a solid .esd.
tree=$(mktemp -d)
printf 'hello\n' >"$tree/a.txt"
wimlib-imagex capture "$tree" "$out/wim/two.wim" "Windows 11 Home" --compress=none \
  --image-property WINDOWS/EDITIONID=Core --image-property WINDOWS/ARCH=9 \
  --image-property WINDOWS/VERSION/BUILD=22631 >/dev/null
wimlib-imagex append "$tree" "$out/wim/two.wim" "Windows 11 Pro" \
  --image-property WINDOWS/EDITIONID=Professional --image-property WINDOWS/ARCH=9 >/dev/null
wimlib-imagex export "$out/wim/two.wim" all "$out/wim/solid.esd" --solid >/dev/null
# An install disc holding it, as iso_fuzz reads discs: its blocks that are not all zeros.
mkdir -p "$tree/disc/sources"
cp "$out/wim/two.wim" "$tree/disc/sources/install.wim"
genisoimage -quiet -udf -iso-level 3 -J -V TARVIK -o "$tree/install.iso" "$tree/disc"
# The same disc with the image's allocation descriptors leading in a circle.
python3 "$here/../tools/udf_extent_loop.py" "$tree/install.iso" "$(stat -c %s "$out/wim/two.wim")" \
  "$tree/loop.iso"
for disc in install loop; do
  python3 - "$tree/$disc.iso" "$out/iso/$disc" <<'PY'
import struct, sys
disc = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb") as out:
    for block in range(len(disc) // 2048):
        data = disc[block * 2048:(block + 1) * 2048].rstrip(b"\0")
        if data:
            out.write(struct.pack("<IH", block, len(data)) + data)
PY
done
# The first part of three of a split image (its header says so), and a name with a line break.
python3 - "$out/wim/two.wim" "$out/wim/split.swm" <<'PY'
import struct, sys
image = bytearray(open(sys.argv[1], "rb").read())
struct.pack_into("<HH", image, 40, 1, 3)
open(sys.argv[2], "wb").write(image)
PY
mkdir "$tree/small" && printf 'hello\n' >"$tree/small/a.txt"
wimlib-imagex capture "$tree/small" "$out/wim/line-break.wim" $'Windows 11 Pro\n2  Windows 11 Home' \
  --compress=none --image-property WINDOWS/EDITIONID=Professional >/dev/null
rm -rf "$tree"

# Archives: every method, a directory, a ZIP64 one, a legacy-code-page name.
python3 - "$out" <<'PY'
import bz2, lzma, os, struct, subprocess, sys, zipfile, zlib
out = sys.argv[1]
text = b"".join(b"line %d of a sample file\n" % i for i in range(2000))
for name, method in [("stored", zipfile.ZIP_STORED), ("deflate", zipfile.ZIP_DEFLATED),
                     ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)]:
    with zipfile.ZipFile(f"{out}/zip/{name}.zip", "w", compression=method) as archive:
        archive.writestr("sources/", b"")
        archive.writestr("sources/boot.wim", text)
        archive.writestr("payload/Apply-BootOnce.ps1", b"# boot once\n")

def raw_zip(path, entries, utf8=True):
    """A ZIP of (name bytes, method, compressed data, content) written field by field."""
    body, directory = b"", b""
    for name, method, data, content in entries:
        crc = zlib.crc32(content)
        flags = 0x0800 if utf8 else 0
        header = struct.pack("<IHHHHHIIIHH", 0x04034b50, 63, flags, method, 0, 0, crc, len(data),
                             len(content), len(name), 0)
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 63, 63, flags, method, 0, 0,
                                 crc, len(data), len(content), len(name), 0, 0, 0, 0, 0,
                                 len(body)) + name
        body += header + name + data
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(entries), len(entries), len(directory),
                      len(body), 0)
    open(path, "wb").write(body + directory + end)

zstd = subprocess.run(["zstd", "-q", "-c"], input=text, capture_output=True, check=True).stdout
raw_zip(f"{out}/zip/xz.zip", [(b"boot.wim", 95, lzma.compress(text, format=lzma.FORMAT_XZ), text)])
raw_zip(f"{out}/zip/zstd.zip", [(b"boot.wim", 93, zstd, text)])
raw_zip(f"{out}/zip/legacy-names.zip", [(b"\xfb\xfc\xfd.txt", 0, b"x", b"x"), (b"win\\", 0, b"", b"")], utf8=False)
raw_zip(f"{out}/zip/hostile-names.zip", [(b"../up.txt", 0, b"x", b"x"), (b"NUL", 0, b"y", b"y"),
                                         (b"a/aux.txt", 0, b"z", b"z")])
# The inflater's own seeds: raw deflate streams (deflate64 reads them the same way).
for level in (0, 1, 9):
    compressor = zlib.compressobj(level, zlib.DEFLATED, -15)
    data = compressor.compress(text) + compressor.flush()
    open(f"{out}/deflate64/deflate-{level}", "wb").write(b"\x05" + data)
# bzip2 streams of several blocks, one, none; the first byte picks pieces, threads, a mark.
import bz2, random
generator = random.Random(7)
noise = bytes(generator.getrandbits(8) for _ in range(60000))
for name, first, data, level in (("blocks", 0x13, text * 3 + noise + b"z" * 5000, 1),
                                 ("one-block", 0x20, text[:5000], 9),
                                 ("planted", 0x5A, text * 2 + noise[:20000], 1),
                                 ("runs", 0x31, b"a" * 4 + b"b" * 5 + b"c" * 300 + b"d" * 70000, 1),
                                 ("empty", 0x00, b"", 9)):
    open(f"{out}/bzip2/{name}", "wb").write(bytes([first]) + bz2.compress(data, level))
PY
(cd "$out/zip" && printf 'zip64\n' >a.txt && zip -q -fz zip64.zip a.txt && rm a.txt)
(cd "$out/zip" && head -c 200000 /dev/zero | tr '\0' 'a' >big.txt &&
  7z a -tzip -mm=Deflate64 -mx=9 deflate64.zip big.txt >/dev/null && rm big.txt)
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
# The deflate64 data of the 7z archive, without its ZIP wrapping.
data = open(f"{out}/zip/deflate64.zip", "rb").read()
name_length, extra_length = struct.unpack("<HH", data[26:30])
compressed = struct.unpack("<I", data[18:22])[0]
start = 30 + name_length + extra_length
open(f"{out}/deflate64/7z-deflate64", "wb").write(b"\x03" + data[start:start + compressed])
PY

seed() { printf '%s' "$3" >"$out/$1/$2"; }
seed console_answers register '{"ok":true,"device_token":"tok-1","message":null}'
seed console_answers refused '{"ok":false,"message":"order closed"}'
seed console_answers heartbeat '{"ok":true,"pending_commands":[{"id":"c1","kind":"image_pull","payload":{"sku":"win11-pro-x64","url":"http://127.0.0.1:1/a.wim","sha256":null}},{"id":"c2","kind":"custom","payload":{"message":"清理"}}]}'
seed console_answers release '{"version":"0.3.0","url":"https://x/p.exe","notes":"修复"}'
seed console_answers page '<html>device_token=abc&amp;x</html>'
seed console_answers release-lines '{"version":"0.3.0\n备份完成","url":"https://x/p.exe","notes":"修复\r\n备份完成：D:\\TarvikBackup\n\u001b[2J"}'
seed console_answers token-spellings '{"device_token":"tok-0123456789","echo":"<device_token>tok-0123456789</device_token> DEVICE_TOKEN=tok-0123456789 <td>device-token</td><td>tok-0123456789</td>"}'
seed records state '{
  "phase": "image_ready",
  "message": "image ready: win11-pro-x64",
  "image_sku": "win11-pro-x64",
  "image_path": "/x/images/win11-pro-x64.wim",
  "image_sha256": null,
  "updated_at": "2026-03-01T08:15:02.123+00:00",
  "last_error": null
}'
seed records config '{"device_id": "d", "order_code": null, "console_url": "http://127.0.0.1:8787", "device_token": "t"}'
seed records job '{"order_code":null,"device_id":"d","image_index":1,"firmware":"uefi","confirm_wipe":false}'
seed records partial '{"url": "http://x/a.wim", "sha256": null, "length": 100, "validator": "\"v1\"", "ranges": [[0, 10], [20, 100]]}'
seed checksum listing "$(printf '%064d' 0)  win11-pro-x64.wim"
seed checksum prefixed "sha256:$(printf '%064d' 0 | tr 0 A)"
seed checksum lines "$(printf 'a\nb\r\tc\033[2J\xff')"
seed checksum range 'bytes 0-1048575/4294967296'
seed checksum long-token "$(head -c 5000 /dev/zero | tr '\0' x)  image.wim"
printf 'register\0--order-code=\0--console-url=http://c' >"$out/cli/register"
printf 'image\0pull\0--sku\0win11-pro-x64\0--url\0http://x/a.wim\0--allow-unverified' >"$out/cli/pull"
printf 'image\0pull\0--sku\0s\0--connections\00016' >"$out/cli/connections"
printf 'progress\0--phase\0WinPE\0--percent\0250\0--message=' >"$out/cli/progress"
printf 'daemon\0--interval\00018446744073709551615' >"$out/cli/daemon"
seed client catalog '{"editions":[{"group":"Windows 11","name":"专业版","sku":"win11-pro-x64","arch":"64位","index":1}]}'
seed client overview '当前系统: Windows 11
分区形式: GPT
CPU型号: x
网络状态: 已连接 fe80::1:2'
seed client versions '0.10.0.1.2.3-beta'
# Release notes of 20,000 distinct CJK characters, far past the atlas's glyph budget.
python3 -c 'import sys; sys.stdout.write("".join(chr(c) for c in range(0x4E00, 0x4E00 + 20000)))' >"$out/client/many-glyphs"
seed console_answers escaped-key '{"ok":true,"device\u005ftoken":"tok-2","message":"x"}'
seed console_answers controls '{"ok":true,"pending_commands":[{"id":"\u001b[2J","kind":"\u001b]0;t\u0007","payload":{"sku":"\u009b1m"}}]}'
printf 'image\0pull\0--sku\0\033[2J\302\233\r' >"$out/cli/controls"

# Inputs that once crashed or hung a target, kept.
for target in zip deflate64 bzip2 console_answers records checksum cli client wim iso; do
  if [[ -d "$here/regressions/$target" ]]; then cp "$here/regressions/$target"/* "$out/$target/" 2>/dev/null || true; fi
done
