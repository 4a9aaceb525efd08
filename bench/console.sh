#!/usr/bin/env bash
# The console under heartbeats: DEVICES (10000) registered devices heartbeating for SECONDS (10)
# from a load of our own that opens a new connection per request, as the agent does; on SQLite
# and on PostgreSQL (a server of the benchmark's own on a Unix socket), the console on the
# first CPUS (0,1) and the load on the others; beside nginx answering a fixed body on the same
# processors (the HTTP path's ceiling here). Also the console's memory before and after.
source "$(dirname "$0")/common.sh"
require nginx postgresql bc
devices=${1:-10000}
seconds=${2:-10}
server_cpus=${BENCH_SERVER_CPUS:-0,1}
load_cpus=${BENCH_LOAD_CPUS:-2,3}
threads=${BENCH_THREADS:-32}
console="$PWD/build/tarvik-console"
load="$PWD/build/bench_console_load"
[[ -x $load ]] || { echo "build first: scripts/build.sh" >&2; exit 1; }
chmod 755 "$work"

pids=()
ended() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  tests/support/postgres.sh stop "$work/pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap ended EXIT

# The console on DATABASE, pinned; sets port.
start_console() {
  : >"$work/console.log"
  taskset -c "$server_cpus" "$console" serve --listen 127.0.0.1:0 --database "$1" \
    --threads 32 >"$work/console.log" 2>&1 &
  pids+=($!)
  console_pid=$!
  port=$(console_port "$work/console.log")
}
rss_kib() { ps -o rss= -p "$1" | tr -d ' '; }

run_engine() {
  local name=$1 url=$2
  "$load" seed "$url" "$devices" "$work/tokens-$name"
  start_console "$url"
  taskset -c "$load_cpus" "$load" beat "$port" "$work/tokens-$name" 2 "$threads" >/dev/null || true
  local before after figures
  before=$(rss_kib "$console_pid")
  figures=$(taskset -c "$load_cpus" "$load" beat "$port" "$work/tokens-$name" "$seconds" "$threads")
  after=$(rss_kib "$console_pid")
  printf '%-22s %s; memory %s -> %s KiB\n' "$name" "$figures" "$before" "$after"
  kill "$console_pid"
  wait "$console_pid" 2>/dev/null || true
}

run_engine sqlite "sqlite:$work/console.db"
tests/support/postgres.sh start "$work/pg" >/dev/null
run_engine postgresql "$(cat "$work/pg/url")"

nginx_port=$((20000 + RANDOM % 20000))
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 2;
error_log $work/nginx-error.log;
pid $work/nginx.pid;
events {}
http {
  access_log off;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type application/json; return 200 '{"ok":true,"pending_commands":[]}'; }
  }
}
CONF
taskset -c "$server_cpus" nginx -c "$work/nginx.conf" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  (echo >/dev/tcp/127.0.0.1/$nginx_port) 2>/dev/null && break
  sleep 0.05
done
printf '%-22s %s\n' "nginx, a fixed body" \
  "$(taskset -c "$load_cpus" "$load" beat "$nginx_port" "$work/tokens-sqlite" "$seconds" "$threads")"
