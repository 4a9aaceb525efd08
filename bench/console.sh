#!/usr/bin/env bash
# The console under heartbeats: DEVICES (100000) registered devices heartbeating for SECONDS (10)
# from a load of our own that opens a new connection per request, as the agent does; on SQLite
# and on PostgreSQL (a server of the benchmark's own on a Unix socket), the console on the
# first CPUS (0,1) and the load on the others; beside nginx answering a fixed body on the same
# processors (the HTTP path's ceiling here). Also the console's memory before and after. Then a
# fleet: one, two and four instances on the one PostgreSQL behind nginx (round robin), each
# instance on two processors of its own (BENCH_FLEET_CPUS), nginx on BENCH_PROXY_CPUS and the
# load on BENCH_FLEET_LOAD_CPUS.
source "$(dirname "$0")/common.sh"
require nginx postgresql bc
devices=${1:-100000}
seconds=${2:-10}
server_cpus=${BENCH_SERVER_CPUS:-0,1}
load_cpus=${BENCH_LOAD_CPUS:-2,3}
read -r -a fleet_cpus <<<"${BENCH_FLEET_CPUS:-0,1 2,3 4,5 6,7}"
proxy_cpus=${BENCH_PROXY_CPUS:-8,9}
fleet_load_cpus=${BENCH_FLEET_LOAD_CPUS:-10-13}
threads=${BENCH_THREADS:-32}
console="$PWD/build/tarvik-console"
load="$PWD/build/bench_console_load"
[[ -x $load ]] || { echo "build first: scripts/build.sh" >&2; exit 1; }
chmod 755 "$work"

pids=()
ended() {
  # TERM first: nginx's master ends its workers on it (killed outright, it would leave them).
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 0.5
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

# A fleet of COUNT instances on the benchmark's PostgreSQL behind nginx, round robin.
run_fleet() {
  local count=$1 url servers="" fleet_pids=() i
  url=$(cat "$work/pg/url")
  for ((i = 0; i < count; i++)); do
    : >"$work/fleet-$i.log"
    taskset -c "${fleet_cpus[$i]}" "$console" serve --listen 127.0.0.1:0 --database "$url" \
      --threads 32 --behind-proxy --instance "i$i" >"$work/fleet-$i.log" 2>&1 &
    pids+=($!)
    fleet_pids+=($!)
    servers+="    server 127.0.0.1:$(console_port "$work/fleet-$i.log") max_fails=1 fail_timeout=1s;"$'\n'
  done
  local proxy_port=$((20000 + RANDOM % 20000))
  cat >"$work/fleet-nginx.conf" <<CONF
daemon off;
worker_processes 2;
error_log $work/fleet-nginx-error.log;
pid $work/fleet-nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  upstream consoles {
$servers  }
  server {
    listen 127.0.0.1:$proxy_port;
    location / {
      proxy_pass http://consoles;
      proxy_set_header Host \$host;
      proxy_set_header X-Real-IP \$remote_addr;
      proxy_next_upstream error timeout;
    }
  }
}
CONF
  taskset -c "$proxy_cpus" nginx -c "$work/fleet-nginx.conf" >/dev/null 2>&1 &
  local proxy_pid=$!
  pids+=($!)
  for _ in $(seq 100); do
    (echo >/dev/tcp/127.0.0.1/$proxy_port) 2>/dev/null && break
    sleep 0.05
  done
  taskset -c "$fleet_load_cpus" "$load" beat "$proxy_port" "$work/tokens-postgresql" 2 64 >/dev/null || true
  printf '%-22s %s\n' "postgresql, $count behind nginx" \
    "$(taskset -c "$fleet_load_cpus" "$load" beat "$proxy_port" "$work/tokens-postgresql" "$seconds" 64)"
  kill "$proxy_pid" "${fleet_pids[@]}"
  wait "$proxy_pid" "${fleet_pids[@]}" 2>/dev/null || true
}

for count in 1 2 4; do run_fleet "$count"; done
