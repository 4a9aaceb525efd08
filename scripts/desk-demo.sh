#!/usr/bin/env bash
# Usage: desk-demo.sh SANDBOX
# Opens the desktop client on a sandbox that scripts/demo.sh left: its console and its file
# server on 127.0.0.1 (started here, stopped with the window), its images, its stand-ins for powershell,
# shutdown and pnputil, the agent's data directory and kit root, a user's folders of its own and
# a folder standing in for the second disk that backups go to. Needs a display.
set -euo pipefail
cd "$(dirname "$0")/.."
sandbox=${1:?usage: desk-demo.sh SANDBOX (the directory scripts/demo.sh printed)}
build/tarvik-console serve --listen 127.0.0.1:0 --database "sqlite:$sandbox/console.db" \
  >"$sandbox/console.log" 2>&1 &
console_pid=$!
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$sandbox/files" \
  >"$sandbox/files.log" 2>&1 &
files_pid=$!
trap 'kill "$console_pid" "$files_pid" 2>/dev/null; wait 2>/dev/null || true' EXIT
port=""
files_port=""
for _ in $(seq 200); do
  port=$(sed -n 's|^listening on http://127.0.0.1:\([0-9]*\)$|\1|p' "$sandbox/console.log")
  files_port=$(sed -n 's|^Serving HTTP on 127.0.0.1 port \([0-9]*\).*|\1|p' "$sandbox/files.log")
  [[ -n $port && -n $files_port ]] && break
  sleep 0.05
done
[[ -n $port && -n $files_port ]] || { echo "the console or the file server did not start" >&2; exit 1; }
base="http://127.0.0.1:$port"
files="http://127.0.0.1:$files_port"

mkdir -p "$sandbox/home/Desktop" "$sandbox/home/Documents" "$sandbox/second-disk"
echo "a note on the demo's desktop" >"$sandbox/home/Desktop/note.txt"
# The editions the sample image holds, with the PE bundle the console serves (the client stages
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
