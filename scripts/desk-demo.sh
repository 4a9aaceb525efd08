#!/usr/bin/env bash
# Usage: desk-demo.sh SANDBOX
# Opens the desktop client on a sandbox that scripts/demo.sh left: its console and its file
# server on 127.0.0.1 (started here, stopped with the window), its images, its stand-ins for powershell,
# shutdown and pnputil, the agent's data directory and kit root, a user's folders of its own and
# a folder standing in for the second disk that backups go to. Needs a display.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
sandbox=${1:?usage: desk-demo.sh SANDBOX (the directory scripts/demo.sh printed)}
serve_sandbox build/tarvik-console "$sandbox"
trap 'kill "$console_pid" "$files_pid" 2>/dev/null; wait 2>/dev/null || true' EXIT

mkdir -p "$sandbox/home/Desktop" "$sandbox/home/Documents" "$sandbox/second-disk"
echo "a note on the demo's desktop" >"$sandbox/home/Desktop/note.txt"
# The editions the sample image holds, with the PE bundle the file server serves (the client stages
# nothing else).
catalog="$sandbox/catalog.json"
printf '{"pe": {"url": "%s"}, "editions": [%s, %s]}\n' "$files/vessa-pe.zip" \
  '{"group": "Windows 11", "name": "专业版", "sku": "win11-pro-x64", "arch": "64位"}' \
  '{"group": "Windows 11", "name": "家庭版", "sku": "win11-home-x64", "arch": "64位"}' >"$catalog"
cd "$sandbox/work"
# The demo's computer, as scripts/demo.sh assumes it, whatever machine runs the window.
export FIRMWARE_TYPE=UEFI CORVANE_SECURE_BOOT=1 CORVANE_TPM_VERSION=2 CORVANE_CPU_64BIT=1 \
  CORVANE_MEMORY_BYTES=8589934592 CORVANE_DISK0_BYTES=256060514304
PATH="$sandbox/bin:/usr/bin:/bin" HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/home/.config" \
  XDG_DATA_HOME="$sandbox/data" PROGRAMDATA="$sandbox/programdata" \
  CORVANE_VOLUMES="$sandbox/second-disk=1" TARVIK_CONSOLE_URL="$base" TARVIK_CATALOG="$catalog" \
  DEFAULT_IMAGE_URL="$files/win11-pro-x64.wim" "$OLDPWD/build/tarvik-desk"
