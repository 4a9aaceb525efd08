#!/usr/bin/env bash
# The ZIP extraction of prepare on a ~300 MB deflate archive against unzip and bsdtar, and on
# the same files as deflate64 against 7z x; and the image copy into the kit (1 GiB) against cp.
# Sizes in MiB as arguments (default 300 and 1024).
source "$(dirname "$0")/common.sh"
require bc unzip libarchive-tools p7zip-full zip
tool="$PWD/build/bench_tool"
mib=${1:-300}
copy_mib=${2:-1024}

# Half random, half text: an archive that is neither all stored nor trivially compressible.
mkdir -p "$work/files"
head -c "$((mib << 19))" /dev/urandom >"$work/files/random.bin"
yes "WinPE boot files and a payload of scripts, line after line" | head -c "$((mib << 19))" >"$work/files/text.txt" || true
(cd "$work/files" && zip -q -1 "$work/deflate.zip" random.bin text.txt && 7z a -bd -tzip -mm=Deflate64 -mx=1 "$work/deflate64.zip" random.bin text.txt >/dev/null)
cat "$work/deflate.zip" "$work/deflate64.zip" >/dev/null

fresh() { rm -rf "$work/out" && mkdir -p "$work/out"; }
timed() { fresh; seconds_of "$@"; }
best() { local best="" t; for _ in 1 2 3; do t=$(timed "$@"); if [[ -z "$best" ]] || (($(echo "$t < $best" | bc))); then best=$t; fi; done; echo "$best"; }

ours=$(best "$tool" extract "$work/deflate.zip" "$work/out")
ours_terminal=$(best on_terminal "$tool" extract "$work/deflate.zip" "$work/out")
unzip_s=$(best unzip -q -o "$work/deflate.zip" -d "$work/out")
bsdtar_s=$(best bsdtar -xf "$work/deflate.zip" -C "$work/out")
ours64=$(best "$tool" extract "$work/deflate64.zip" "$work/out")
sevenzip=$(best 7z x -bd -y -o"$work/out" "$work/deflate64.zip")

make_random_file "$work/image.wim" "$copy_mib"
copy_ours=$(best "$tool" copy "$work/image.wim" "$work/out/image.wim")
copy_terminal=$(best on_terminal "$tool" copy "$work/image.wim" "$work/out/image.wim")
copy_cp=$(best cp "$work/image.wim" "$work/out/image.wim")

faster=$(echo "if ($unzip_s < $bsdtar_s) $unzip_s else $bsdtar_s" | bc)
printf '%-36s %8s s\n' "extract deflate (${mib} MiB)" "$ours" "the same on a terminal" "$ours_terminal" \
  "unzip" "$unzip_s" "bsdtar" "$bsdtar_s" "extract deflate64" "$ours64" "7z x" "$sevenzip" \
  "copy ${copy_mib} MiB into the kit" "$copy_ours" "the same on a terminal" "$copy_terminal" "cp" "$copy_cp"
printf 'deflate / faster of unzip and bsdtar: %s   deflate64 / 7z: %s   copy / cp: %s\n' \
  "$(echo "scale=2; $ours / $faster" | bc)" "$(echo "scale=2; $ours64 / $sevenzip" | bc)" \
  "$(echo "scale=2; $copy_ours / $copy_cp" | bc)"
