#!/usr/bin/env bash
# Usage: debian-source.sh PACKAGE DIR
# Unpacks Debian's source package PACKAGE into DIR/PACKAGE (once). The deb-src entries are
# derived at run time from the machine's own apt sources, so no host name is written here.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
package=$1
dir=$2
[[ -d "$dir/$package" ]] && exit 0

list=/etc/apt/sources.list.d/tarvik-deb-src.sources
if ! apt-get source --print-uris "$package" >/dev/null 2>&1; then
  tmp=$(mktemp)
  for sources in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$sources" && "$sources" != "$list" ]] || continue
    # deb822 stanzas: the same URIs, suites and keys, for source packages.
    sed -n 's/^Types:.*\bdeb\b.*/Types: deb-src/p; /^\(URIs\|Suites\|Components\|Signed-By\):/p; /^$/p' "$sources" >>"$tmp"
    echo >>"$tmp"
  done
  for sources in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$sources" ]] || continue
    sed -n 's/^deb \(.*\)/Types: deb-src\nURIs: \1/p' "$sources" | awk '
      /^Types:/ {print; next}
      /^URIs:/ {split(substr($0, 7), a, " "); opt=""; i=1;
                if (a[1] ~ /^\[/) {i=2}
                printf "URIs: %s\nSuites: %s\nComponents:", a[i], a[i+1];
                for (j=i+2; j in a; j++) printf " %s", a[j]; printf "\n\n"}' >>"$tmp"
  done
  "${as_root[@]}" install -m 0644 "$tmp" "$list"
  rm -f "$tmp"
  # apt's chatter goes to a log, shown only when it fails.
  quietly "$dir/apt-update.log" "${as_root[@]}" apt-get update
fi

mkdir -p "$dir/.download"
# The newest version first; a mirror may lack it (a security update, say), then older ones.
fetched=no
for version in "" $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV | uniq); do
  rm -rf "$dir/.download" && mkdir -p "$dir/.download"
  if (cd "$dir/.download" && apt-get source -qq "$package${version:+=$version}" >/dev/null 2>&1); then
    fetched=yes
    break
  fi
done
[[ $fetched == yes ]] || { echo "cannot fetch the source of $package" >&2; exit 1; }
unpacked=$(find "$dir/.download" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
mv "$unpacked" "$dir/$package"
rm -rf "$dir/.download"
