#!/usr/bin/env bash
# The operators' fleet page with DEVICES (100000) registered devices on SQLite: the time to its
# first byte (the server's time: the page is drawn whole before it is sent) and the bytes sent,
# for the first page of 50 rows, a filtered one and the last one; best of five each.
source "$(dirname "$0")/common.sh"
require curl bc
devices=${1:-100000}
console="$PWD/build/tarvik-console"
load="$PWD/build/bench_console_load"
database="sqlite:$work/console.db"
"$load" seed "$database" "$devices" "$work/tokens"
printf '%s\n' "correct horse battery" | "$console" user add bench --role viewer --database "$database" >/dev/null
"$console" serve --listen 127.0.0.1:0 --database "$database" >"$work/console.log" 2>&1 &
console_pid=$!
trap 'kill $console_pid 2>/dev/null; rm -rf "$work"' EXIT
port=$(console_port "$work/console.log")
base="http://127.0.0.1:$port"
curl -s -c "$work/jar" -o /dev/null -d "name=bench&password=correct horse battery" "$base/login"

measure() {
  local best="" size=0 t
  for _ in 1 2 3 4 5; do
    read -r t size < <(curl -s -b "$work/jar" -o /dev/null -w '%{time_starttransfer} %{size_download}\n' "$base$1")
    if [[ -z $best ]] || (($(echo "$t < $best" | bc))); then best=$t; fi
  done
  printf '%-34s %6.1f ms to the first byte, %s bytes\n' "$1" "$(echo "$best * 1000" | bc)" "$size"
}
measure "/devices"
measure "/devices?q=bench-4242"
measure "/devices?online=no&page=2000"
measure "/devices/rows?page=1"
