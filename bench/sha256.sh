#!/usr/bin/env bash
# sha256_file against sha256sum, openssl dgst and the hash speed openssl reports, on the same
# 1 GiB random file (size in MiB as the first argument). `image pull` without a URL adopts the
# file and hashes it, so the agent is measured whole.
source "$(dirname "$0")/common.sh"
require bc openssl
mib=${1:-1024}
image="$XDG_DATA_HOME/corvane/images/bench.wim"
make_random_file "$image" "$mib"

ceiling_kbs=$(openssl speed -evp sha256 -bytes 65536 -seconds 3 2>/dev/null | awk '/^sha256/ {print $NF}' | tr -d k)
ceiling=$(echo "scale=3; $ceiling_kbs * 1000 / 1048576" | bc)
agent_s=$(best_of_three "$agent" image pull --sku bench)
agent_terminal_s=$(best_of_three on_terminal "$agent" image pull --sku bench)
sha256sum_s=$(best_of_three sha256sum "$image")
openssl_s=$(best_of_three openssl dgst -sha256 "$image")

rate() { echo "scale=0; $mib / $1" | bc; }
printf '%-34s %8s MiB/s\n' \
  "openssl speed -evp sha256 (ceiling)" "${ceiling%.*}" \
  "corvane sha256_file" "$(rate "$agent_s")" \
  "the same on a terminal" "$(rate "$agent_terminal_s")" \
  "openssl dgst -sha256" "$(rate "$openssl_s")" \
  "sha256sum" "$(rate "$sha256sum_s")"
printf 'corvane / ceiling: %s   corvane / openssl dgst: %s   corvane / sha256sum: %s\n' \
  "$(echo "scale=2; $(rate "$agent_s") / $ceiling" | bc)" \
  "$(echo "scale=2; $openssl_s / $agent_s" | bc)" \
  "$(echo "scale=2; $sha256sum_s / $agent_s" | bc)"
