#!/usr/bin/env bash
# Usage: postgres.sh start|stop|pause|resume DIR | database NAME DIR
# A PostgreSQL server of the tests' own in DIR: its data, its log and a Unix socket there, no TCP
# port. start writes DIR/url, the connection string of its database "tarvik"; stop ends it at
# once; pause stops it (at once) and resume starts it again on the same data, for a test of a
# database that goes away; database makes an empty database NAME on it (again) and prints its
# connection string. As root the server runs as the postgres user, as Debian's packages make it.
set -euo pipefail
usage="usage: postgres.sh start|stop|pause|resume DIR | database NAME DIR"
verb=${1:?$usage}
if [[ $verb == database ]]; then
  name=${2:?$usage}
  dir=${3:?$usage}
else
  dir=${2:?$usage}
fi
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[[ -n $bin ]] || { echo "no PostgreSQL server installed (Debian's postgresql)" >&2; exit 1; }
as_owner=()
if [[ $(id -u) -eq 0 ]]; then as_owner=(runuser -u postgres --); fi

case "$verb" in
  start)
    if [[ -f $dir/data/postmaster.pid ]]; then "$0" stop "$dir"; fi
    rm -rf "$dir"
    mkdir -p "$dir/sock"
    chmod 0777 "$dir" "$dir/sock"
    "${as_owner[@]}" "$bin/initdb" -A trust -U postgres -D "$dir/data" >"$dir/initdb.log" 2>&1 || {
      cat "$dir/initdb.log" >&2
      exit 1
    }
    "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 60 \
      -o "-k $dir/sock -c listen_addresses='' -c fsync=off" start >/dev/null || {
      cat "$dir/log" >&2
      exit 1
    }
    "${as_owner[@]}" "$bin/createdb" -h "$dir/sock" -U postgres tarvik
    echo "postgresql://postgres@/tarvik?host=$dir/sock" >"$dir/url"
    ;;
  stop | pause)
    [[ -d $dir/data ]] || exit 0
    "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    ;;
  database)
    "${as_owner[@]}" "$bin/dropdb" -h "$dir/sock" -U postgres --if-exists "$name"
    "${as_owner[@]}" "$bin/createdb" -h "$dir/sock" -U postgres "$name"
    echo "postgresql://postgres@/$name?host=$dir/sock"
    ;;
  resume)
    "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 60 \
      -o "-k $dir/sock -c listen_addresses='' -c fsync=off" start >/dev/null
    ;;
  *)
    echo "$usage" >&2
    exit 2
    ;;
esac
