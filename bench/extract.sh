#!/usr/bin/env bash
# The ZIP extraction of prepare on a ~300 MB deflate archive against unzip and bsdtar, and on
# the same files as deflate64 against 7z x; a 300 MiB bundle of this machine's binaries (200 MiB)
# and text (100 MiB) as bzip2 against 7z x, and its bzip2 stream decoded a block at a time
# against a single decoder (time and peak memory); and the image copy into the kit (1 GiB)
# against cp. Sizes in MiB as arguments (default 300 and 1024). BENCH_CPUS (say 0,1) runs the
# extractions and 7z on those processors only.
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

# Binaries and text as a PE bundle holds them, each repeated from this machine's own files
# until large enough.
mkdir -p "$work/bz"
fill_from() {
  local size=$1 out=$2
  shift 2
  : >"$out"
  while (($(stat -c %s "$out") < size)); do
    find "$@" -type f -size +4k 2>/dev/null | sort | head -n 4000 | xargs cat 2>/dev/null | head -c "$((size - $(stat -c %s "$out")))" >>"$out" || true
  done
}
fill_from "$((mib * 2 / 3 << 20))" "$work/bz/binaries.bin" /usr/lib/x86_64-linux-gnu /usr/bin
fill_from "$((mib / 3 << 20))" "$work/bz/text.txt" /usr/include /usr/share/perl
(cd "$work/bz" && 7z a -bd -tzip -mm=BZip2 -mx=5 "$work/bzip2.zip" binaries.bin text.txt >/dev/null)
cat "$work/bz/binaries.bin" "$work/bz/text.txt" | 7z a -bd -tbzip2 -mx=9 -si "$work/stream.bz2" >/dev/null
rm -rf "$work/bz"

cpus=()
[[ -n ${BENCH_CPUS:-} ]] && cpus=(taskset -c "$BENCH_CPUS")

fresh() { rm -rf "$work/out" && mkdir -p "$work/out"; }
timed() { fresh; seconds_of "$@"; }
best() { local best="" t; for _ in 1 2 3; do t=$(timed "$@"); if [[ -z "$best" ]] || (($(echo "$t < $best" | bc))); then best=$t; fi; done; echo "$best"; }

ours=$(best "$tool" extract "$work/deflate.zip" "$work/out")
ours_terminal=$(best on_terminal "$tool" extract "$work/deflate.zip" "$work/out")
unzip_s=$(best unzip -q -o "$work/deflate.zip" -d "$work/out")
bsdtar_s=$(best bsdtar -xf "$work/deflate.zip" -C "$work/out")
ours64=$(best "$tool" extract "$work/deflate64.zip" "$work/out")
sevenzip=$(best 7z x -bd -y -o"$work/out" "$work/deflate64.zip")
ours_bzip2=$(best "${cpus[@]}" "$tool" extract "$work/bzip2.zip" "$work/out")
sevenzip_bzip2=$(best "${cpus[@]}" 7z x -bd -y -o"$work/out" "$work/bzip2.zip")
# The stream alone: both decoders' time, and their peak memory (KiB).
peak() { fresh; /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
one_s=$(best "${cpus[@]}" "$tool" bunzip2-one "$work/stream.bz2" "$work/out/stream")
blocks_s=$(best "${cpus[@]}" "$tool" bunzip2-blocks "$work/stream.bz2" "$work/out/stream")
one_kib=$(peak "${cpus[@]}" "$tool" bunzip2-one "$work/stream.bz2" "$work/out/stream")
blocks_kib=$(peak "${cpus[@]}" "$tool" bunzip2-blocks "$work/stream.bz2" "$work/out/stream")

make_random_file "$work/image.wim" "$copy_mib"
copy_ours=$(best "$tool" copy "$work/image.wim" "$work/out/image.wim")
copy_terminal=$(best on_terminal "$tool" copy "$work/image.wim" "$work/out/image.wim")
copy_cp=$(best cp "$work/image.wim" "$work/out/image.wim")

faster=$(echo "if ($unzip_s < $bsdtar_s) $unzip_s else $bsdtar_s" | bc)
printf '%-36s %8s s\n' "extract deflate (${mib} MiB)" "$ours" "the same on a terminal" "$ours_terminal" \
  "unzip" "$unzip_s" "bsdtar" "$bsdtar_s" "extract deflate64" "$ours64" "7z x" "$sevenzip" \
  "extract bzip2 (${mib} MiB)${BENCH_CPUS:+ on $BENCH_CPUS}" "$ours_bzip2" "7z x" "$sevenzip_bzip2" \
  "bzip2 stream, a block at a time" "$blocks_s" "one decoder" "$one_s" \
  "copy ${copy_mib} MiB into the kit" "$copy_ours" "the same on a terminal" "$copy_terminal" "cp" "$copy_cp"
printf 'deflate / faster of unzip and bsdtar: %s   deflate64 / 7z: %s   bzip2 / 7z: %s   copy / cp: %s\n' \
  "$(echo "scale=2; $ours / $faster" | bc)" "$(echo "scale=2; $ours64 / $sevenzip" | bc)" \
  "$(echo "scale=2; $ours_bzip2 / $sevenzip_bzip2" | bc)" "$(echo "scale=2; $copy_ours / $copy_cp" | bc)"
printf 'peak memory of the bzip2 stream: a block at a time %s MiB, one decoder %s MiB\n' \
  "$((blocks_kib / 1024))" "$((one_kib / 1024))"
