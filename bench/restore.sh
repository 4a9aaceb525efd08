#!/usr/bin/env bash
# The restore after a reinstall: a backup of 2 GiB of mixed files (four of 256 MiB, and 1 GiB in
# 8,192 files of 128 KiB in 64 folders), made by `prepare --backup`, restored into an empty
# Documents folder, each file checked against the manifest as it is copied; beside `cp -a` of the
# backup's folder followed by `sha256sum -c` of every copy. Both read from the page cache and
# write to the same file system. Size of the large files in MiB as the first argument.
source "$(dirname "$0")/common.sh"
require bc
large_mib=${1:-256}
home="$work/home" disk="$work/disk" copy="$work/cp-copy"
export HOME="$home" CORVANE_VOLUMES="$disk=1" PATH="$work/bin:/usr/bin:/bin"
mkdir -p "$disk" "$work/bin" "$work/work/pe/payload"
make_mixed_documents "$home" "$large_mib"
echo "# boot once" >"$work/work/pe/payload/Apply-BootOnce.ps1"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/powershell" && chmod +x "$work/bin/powershell"
(cd "$work/work" && "$agent" image pull --sku bench >/dev/null && "$agent" prepare --backup documents >/dev/null)
backup=$(find "$disk/TarvikBackup" -mindepth 1 -maxdepth 1 -type d | head -n 1)
(cd "$backup/documents" && find . -type f -print0 | xargs -0 sha256sum) >"$work/sums"
cat $(find "$backup" -type f) >/dev/null  # warm, as both runs find them

restore() { rm -rf "$home/Documents"; "$agent" restore --from "$backup"; }
copy_then_check() {
  rm -rf "$copy"
  cp -a "$backup/documents" "$copy"
  (cd "$copy" && sha256sum -c --quiet "$work/sums")
}
best=""
for _ in 1 2 3; do
  t=$(seconds_of restore)
  if [[ -z "$best" ]] || (($(echo "$t < $best" | bc))); then best=$t; fi
done
anchor=""
for _ in 1 2 3; do
  t=$(seconds_of copy_then_check)
  if [[ -z "$anchor" ]] || (($(echo "$t < $anchor" | bc))); then anchor=$t; fi
done
files=$(find "$home/Documents" -type f -name '*.bin' | wc -l)
printf 'restore of %s files (%s MiB): %s s   cp -a + sha256sum -c: %s s   ratio %s (goal at most 1.0)\n' \
  "$files" "$((4 * large_mib + 1024))" "$best" "$anchor" "$(echo "scale=2; $best / $anchor" | bc)"
