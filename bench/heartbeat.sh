#!/usr/bin/env bash
# A heartbeat without commands, process start to exit, against the console on 127.0.0.1 (on a
# SQLite file), beside curl posting the same body to the same console (RUNS times each).
source "$(dirname "$0")/common.sh"
require bc curl
console="$PWD/build/tarvik-console"
runs=${1:-200}
database="sqlite:$work/console.db"
"$console" order add BENCH --database "$database" >/dev/null
"$console" serve --listen 127.0.0.1:0 --database "$database" >"$work/console.log" 2>&1 &
console_pid=$!
trap 'kill $console_pid 2>/dev/null; rm -rf "$work"' EXIT
port=$(console_port "$work/console.log")

"$agent" register --order-code BENCH --console-url "http://127.0.0.1:$port" >/dev/null
config="$XDG_DATA_HOME/corvane/config.json"
field() { sed -n "s/.*\"$1\": \"\\(.*\\)\".*/\\1/p" "$config"; }
body="{\"agent_version\":\"0.1.0\",\"device_id\":\"$(field device_id)\",\"device_token\":\"$(field device_token)\",\"message\":\"bound to order BENCH\",\"order_code\":\"BENCH\",\"phase\":\"registered\"}"
url="http://127.0.0.1:$port/api/devices/heartbeat"

per_run_ms() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo "scale=2; ($end - $start) / $runs / 1000000" | bc
}
agent_ms=$(per_run_ms "$agent" heartbeat)
curl_ms=$(per_run_ms curl -s -X POST -H "Content-Type: application/json" --data "$body" "$url")
printf '%-30s %8s ms\n' "corvane heartbeat" "$agent_ms" "curl POST of the same body" "$curl_ms"
printf 'corvane / curl: %s\n' "$(echo "scale=2; $agent_ms / $curl_ms" | bc)"
