#!/usr/bin/env bash
# `image pull` of a 1 GiB image with a sidecar from nginx on 127.0.0.1, against `curl -o` of
# the same file plus `openssl dgst`; and the pull's peak memory. Size in MiB as the first
# argument.
source "$(dirname "$0")/common.sh"
require bc openssl curl nginx time
mib=${1:-1024}
chmod 755 "$work"
served="$work/www"
make_random_file "$served/image.wim" "$mib"
openssl dgst -sha256 -r "$served/image.wim" | cut -d' ' -f1 >"$served/image.wim.sha256"

port=$((20000 + RANDOM % 20000))
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
error_log $work/nginx-error.log;
pid $work/nginx.pid;
events {}
http {
  access_log off;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $served;
  }
}
CONF
nginx -c "$work/nginx.conf" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/image.wim.sha256" && break; sleep 0.05; done

url="http://127.0.0.1:$port/image.wim"
pull_s=$(best_of_three "$agent" image pull --sku bench --url "$url")
pull_terminal_s=$(best_of_three on_terminal "$agent" image pull --sku bench --url "$url")
curl_s=$(best_of_three curl -s -o "$work/curl.wim" "$url")
dgst_s=$(best_of_three openssl dgst -sha256 "$work/curl.wim")
peak_kib=$(/usr/bin/time -f %M "$agent" image pull --sku bench --url "$url" 2>&1 >/dev/null | tail -n 1)

printf '%-28s %8s s\n' "corvane image pull" "$pull_s" "the same on a terminal" "$pull_terminal_s" \
  "curl -o" "$curl_s" "openssl dgst -sha256" "$dgst_s"
printf 'pull / (curl + dgst): %s   peak memory of the pull: %s MiB\n' \
  "$(echo "scale=2; $pull_s / ($curl_s + $dgst_s)" | bc)" "$((peak_kib / 1024))"
