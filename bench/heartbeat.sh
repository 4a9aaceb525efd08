#!/usr/bin/env bash
# A heartbeat without commands, process start to exit, against the loopback console on
# 127.0.0.1, beside curl posting the same body to the same console (RUNS times each).
source "$(dirname "$0")/common.sh"
require bc curl
console="$PWD/build/tarvik-console"
runs=${1:-200}
port=$((20000 + RANDOM % 20000))
"$console" serve --port "$port" --state "$work/console.json" >/dev/null &
console_pid=$!
trap 'kill $console_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do "$console" devices --port "$port" >/dev/null 2>&1 && break; sleep 0.05; done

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
