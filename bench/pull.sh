#!/usr/bin/env bash
# `image pull` of a 1 GiB image from nginx on 127.0.0.1, beside its anchors in one run:
#   unthrottled, one connection      against `curl -o` plus `openssl dgst -sha256`;
#   throttled per connection, eight  against `aria2c -x8 -s8` with its checksum check, and
#                                    against four of its own (twice the connections, about
#                                    half the time);
# and the time from the last byte sent to the pull's end (the checksum's lag), the peak
# memory of a pull over 16 connections, and a pull resumed after a kill at half-way against a
# whole one. Arguments: the size in MiB (1024), nginx's limit per connection (16m).
source "$(dirname "$0")/common.sh"
require bc openssl curl nginx aria2 time
mib=${1:-1024}
rate=${2:-16m}
chmod 755 "$work"
served="$work/www"
make_random_file "$served/image.wim" "$mib"
sha=$(openssl dgst -sha256 -r "$served/image.wim" | cut -d' ' -f1)
echo "$sha" >"$served/image.wim.sha256"

fast=$((20000 + RANDOM % 20000))
slow=$((fast + 1))
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
error_log $work/nginx-error.log;
pid $work/nginx.pid;
events {}
http {
  log_format ended '\$msec \$request_uri';
  access_log off;
  sendfile on;
  server {
    listen 127.0.0.1:$fast;
    root $served;
  }
  server {
    listen 127.0.0.1:$slow;
    root $served;
    limit_rate $rate;
    access_log $work/slow.log ended;
  }
}
CONF
nginx -c "$work/nginx.conf" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$slow/image.wim.sha256" && break; sleep 0.05; done

fast_url="http://127.0.0.1:$fast/image.wim"
slow_url="http://127.0.0.1:$slow/image.wim"
images="$XDG_DATA_HOME/corvane/images"

# A pull with nothing of the image on disk yet.
fresh_pull() {
  rm -rf "$images"
  "$agent" image pull --sku bench "$@"
}

pull_s=$(best_of_three fresh_pull --url "$fast_url")
curl_s=$(best_of_three curl -s -o "$work/curl.wim" "$fast_url")
dgst_s=$(best_of_three openssl dgst -sha256 "$work/curl.wim")
rm -f "$work/curl.wim"
rm -rf "$images"
peak_kib=$(/usr/bin/time -f %M "$agent" image pull --sku bench --url "$fast_url" --connections 16 \
  2>&1 >/dev/null | tail -n 1)

eight_s=$(best_of_three fresh_pull --url "$slow_url" --connections 8)
four_s=$(seconds_of fresh_pull --url "$slow_url" --connections 4)
aria() {
  rm -rf "$work/aria"
  aria2c -q -x8 -s8 --checksum="sha-256=$sha" --dir="$work/aria" --out=image.wim "$slow_url"
}
aria_s=$(best_of_three aria)
rm -rf "$work/aria"

# The lag: from the last byte nginx sent to the pull's end.
: >"$work/slow.log"
fresh_pull --url "$slow_url" --connections 8 >/dev/null
ended=$(date +%s.%N)
last=$(grep ' /image.wim$' "$work/slow.log" | cut -d' ' -f1 | sort -n | tail -n 1)
lag_s=$(echo "scale=3; ($ended - $last) * 1024 / $mib" | bc)

# Killed at half the time of a whole pull, then the same pull again.
rm -rf "$images"
"$agent" image pull --sku bench --url "$slow_url" --connections 8 >/dev/null 2>&1 &
sleep "$(echo "scale=2; $eight_s / 2" | bc)"
kill -9 $! 2>/dev/null || true
wait $! 2>/dev/null || true
resumed_s=$(seconds_of "$agent" image pull --sku bench --url "$slow_url" --connections 8)
rm -rf "$images"

printf '%-44s %8s s\n' \
  "corvane image pull, 1 connection" "$pull_s" \
  "curl -o" "$curl_s" \
  "openssl dgst -sha256" "$dgst_s" \
  "corvane image pull, 4 connections at $rate" "$four_s" \
  "corvane image pull, 8 connections at $rate" "$eight_s" \
  "aria2c -x8 -s8 with its checksum, at $rate" "$aria_s" \
  "pull resumed after a kill at half-way" "$resumed_s"
printf 'one connection / (curl + dgst): %s\n' "$(echo "scale=2; $pull_s / ($curl_s + $dgst_s)" | bc)"
printf 'eight connections / aria2c: %s\n' "$(echo "scale=2; $eight_s / $aria_s" | bc)"
printf 'eight connections / four: %s\n' "$(echo "scale=2; $eight_s / $four_s" | bc)"
printf 'resumed / whole: %s\n' "$(echo "scale=2; $resumed_s / $eight_s" | bc)"
printf 'verified after the last byte: %s s per GiB\n' "$lag_s"
printf 'peak memory of a pull over 16 connections: %s MiB\n' "$((peak_kib / 1024))"
