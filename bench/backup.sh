#!/usr/bin/env bash
# The backup of `prepare --backup`: 2 GiB of mixed files (four of 256 MiB, and 1 GiB in 8,192
# files of 128 KiB in 64 folders) copied to another folder and every copy read back against its
# SHA-256; beside `cp -a` of the same folder followed by `sha256sum` of every copy. Both read
# from the page cache and write to the same file system, and both end with what they wrote on
# the disk (the backup syncs, as one before a wipe must; the anchor with `sync -f`). Size of the
# large files in MiB as the first argument.
source "$(dirname "$0")/common.sh"
require bc
large_mib=${1:-256}
home="$work/home" disk="$work/disk" copy="$work/cp-copy"
export HOME="$home" CORVANE_VOLUMES="$disk=1" PATH="$work/bin:/usr/bin:/bin"
mkdir -p "$disk" "$work/bin" "$work/work/pe/payload"
make_mixed_documents "$home" "$large_mib"
cat $(find "$home/Documents" -type f) >/dev/null  # warm, as both runs find them
echo "# boot once" >"$work/work/pe/payload/Apply-BootOnce.ps1"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/powershell" && chmod +x "$work/bin/powershell"
(cd "$work/work" && "$agent" image pull --sku bench >/dev/null)

backup() { (cd "$work/work" && "$agent" prepare --backup documents); }
copy_then_hash() {
  rm -rf "$copy"
  cp -a "$home/Documents" "$copy"
  find "$copy" -type f -print0 | xargs -0 sha256sum >/dev/null
  sync -f "$copy"
}
best=""
for _ in 1 2 3; do
  rm -rf "$disk/TarvikBackup"
  sync
  t=$(seconds_of backup)
  if [[ -z "$best" ]] || (($(echo "$t < $best" | bc))); then best=$t; fi
done
anchor=""
for _ in 1 2 3; do
  sync
  t=$(seconds_of copy_then_hash)
  if [[ -z "$anchor" ]] || (($(echo "$t < $anchor" | bc))); then anchor=$t; fi
done
files=$(find "$disk/TarvikBackup" -type f -name '*.bin' | wc -l)
printf 'backup of %s files (%s MiB): %s s   cp -a + sha256sum: %s s   ratio %s (goal at most 1.2)\n' \
  "$files" "$((4 * large_mib + 1024))" "$best" "$anchor" "$(echo "scale=2; $best / $anchor" | bc)"
