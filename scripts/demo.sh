#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole console-driven road on this machine in a
# sandbox directory: a sample image and PE bundle with their checksum sidecars on a file server
# of their own, the console on a SQLite file of the sandbox with an order made for the demo, and
# the agent taken from register through the heartbeats that bring
# image_pull, prepare and install, to the progress reports the WinPE scripts would send. The
# powershell, shutdown and pnputil it calls are recording stand-ins in the sandbox: nothing
# reboots.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

# Only what the demo needs: no Wine, cross compiler, sanitizers or Xvfb, and no tests. With
# DEMO_BUILD_DIR, the programs built there (the test command's own build) are taken as they are.
if [[ -n ${DEMO_BUILD_DIR:-} ]]; then
  build=$(cd "$DEMO_BUILD_DIR" && pwd)
else
  scripts/setup.sh demo
  scripts/build.sh --no-tests >/dev/null
  build="$PWD/build"
fi
agent="$build/corvane"
console="$build/tarvik-console"

sandbox=$(mktemp -d)
console_pid=""
files_pid=""
# The sandbox stays, for the desktop client (see the last line); the servers do not.
cleanup() {
  for pid in "$console_pid" "$files_pid"; do
    [[ -n "$pid" ]] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
mkdir -p "$sandbox/work" "$sandbox/bin" "$sandbox/files"
cd "$sandbox/work"

# Stand-ins that record their arguments instead of touching the machine.
for name in powershell shutdown pnputil; do
  printf '#!/bin/sh\necho "(%s stand-in) $*" >> "%s/calls.log"\necho "%s stand-in: ok"\n' \
    "$name" "$sandbox" "$name" >"$sandbox/bin/$name"
  chmod +x "$sandbox/bin/$name"
done
export PATH="$sandbox/bin:/usr/bin:/bin"
export XDG_DATA_HOME="$sandbox/data" PROGRAMDATA="$sandbox/programdata" COMPUTERNAME=DEMO-PC
# The demo's computer is a stand-in like its powershell, the same on every machine that runs it
# (a virtual machine that boots BIOS, say): UEFI with Secure Boot, TPM 2.0, a 64-bit processor,
# 8 GiB of memory and a 256 GB disk 0.
export FIRMWARE_TYPE=UEFI CORVANE_SECURE_BOOT=1 CORVANE_TPM_VERSION=2 CORVANE_CPU_64BIT=1 \
  CORVANE_MEMORY_BYTES=8589934592 CORVANE_DISK0_BYTES=256060514304

# A sample image and a sample PE bundle, each with its sidecar. Real image files, small: the
# agent reads which editions an image holds, and arms a wipe only over real boot files.
image_tree="$sandbox/image-tree"
mkdir -p "$image_tree" "$sandbox/bundle/sources" "$sandbox/bundle/payload"
head -c 3000000 /dev/urandom >"$image_tree/sample.bin"
for edition in "Windows 11 Home:Core" "Windows 11 Pro:Professional"; do
  verb=append
  [[ -f "$sandbox/files/win11-pro-x64.wim" ]] || verb=capture
  wimlib-imagex "$verb" "$image_tree" "$sandbox/files/win11-pro-x64.wim" "${edition%%:*}" \
    --compress=none --image-property WINDOWS/EDITIONID="${edition#*:}" \
    --image-property WINDOWS/ARCH=9 --image-property WINDOWS/INSTALLATIONTYPE=Client \
    --image-property WINDOWS/VERSION/MAJOR=10 --image-property WINDOWS/VERSION/BUILD=22631 \
    >/dev/null
done
wimlib-imagex capture "$image_tree" "$sandbox/bundle/sources/boot.wim" "Microsoft Windows PE" \
  --compress=none >/dev/null
rm -rf "$image_tree"
echo "sdi" >"$sandbox/bundle/boot.sdi"
echo "# sets the one-time boot into WinPE" >"$sandbox/bundle/payload/Apply-BootOnce.ps1"
(cd "$sandbox/bundle" && zip -q -r "$sandbox/files/vessa-pe.zip" .)
for file in win11-pro-x64.wim vessa-pe.zip; do
  (cd "$sandbox/files" && sha256sum "$file" >"$file.sha256")
done

# The console on a file of the sandbox, and the files on a server of their own (a console
# serves no files): each says the port it took.
database="sqlite:$sandbox/console.db"
"$console" order add DEMO-001 --note "the demo's computer" --database "$database" >/dev/null
serve_sandbox "$console" "$sandbox"

# Each step is shown with its command; the first that fails ends the demo with its error.
step() {
  echo
  echo "\$ $*"
  local code=0
  "$@" || code=$?
  if [[ $code -ne 0 ]]; then
    echo "demo stopped: $(basename "$1") $2 failed (exit status $code)" >&2
    exit 1
  fi
}
queue() {
  "$console" queue --database "$database" --device "$device" --kind "$1" --payload "$2" >/dev/null
}
# A command the console queued may fail while its heartbeat succeeds: the job's phase says.
expect_phase() {
  local said phase
  said=$("$agent" status)
  phase=$(sed -n 's/^phase: *//p' <<<"$said")
  if [[ $phase != "$1" ]]; then
    echo "demo stopped: the job is $phase, not $1" >&2
    sed -n 's/^\(message\|last_error\): */  \1: /p' <<<"$said" >&2
    exit 1
  fi
}

echo "sandbox: $sandbox"
step "$agent" register --order-code DEMO-001 --console-url "$base"
device=$(sed -n 's/.*"device_id": "\(.*\)".*/\1/p' "$XDG_DATA_HOME/corvane/config.json")

queue image_pull "{\"sku\":\"win11-pro-x64\",\"url\":\"$files/win11-pro-x64.wim\"}"
step "$agent" heartbeat
expect_phase image_ready
queue prepare "{\"pe_url\":\"$files/vessa-pe.zip\"}"
step "$agent" heartbeat
expect_phase prepared
queue install '{"confirm_wipe":true}'
step "$agent" heartbeat
expect_phase installing

# What the WinPE scripts would report after the reboot.
step "$agent" progress --phase pe_running --source pe
step "$agent" progress --phase applying_image --percent 40 --source pe
step "$agent" progress --phase completed --source pe
step "$agent" status

echo
echo "stand-ins called:"
if [[ -f "$sandbox/calls.log" ]]; then cat "$sandbox/calls.log"; else echo "(none)"; fi
echo
echo "what the console knows of this machine:"
"$console" devices --database "$database"

echo
echo "the desktop client on this sandbox and its console (needs a display):"
echo "  scripts/desk-demo.sh $sandbox"
