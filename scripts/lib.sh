# Shared by the scripts: sourced, not run.

# The root command prefix: nothing as root, else sudo.
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)

# Runs a command with its output appended to LOG, shown (its end) only when it fails, which
# ends the script.
# Usage: quietly LOG COMMAND...
quietly() {
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  if ! "$@" >>"$log" 2>&1; then
    echo "failed: $*" >&2
    tail -n 40 "$log" >&2
    echo "(the whole log: $log)" >&2
    exit 1
  fi
}

# Starts the console CONSOLE on the SQLite file of SANDBOX (console.db) and a file server for
# SANDBOX/files, both on 127.0.0.1 on ports they choose, their logs in SANDBOX; sets
# console_pid, files_pid, base and files (their addresses), or ends the script when either
# does not start.
# Usage: serve_sandbox CONSOLE SANDBOX
serve_sandbox() {
  local console=$1 sandbox=$2 port="" files_port=""
  # Made here: a background job opens its own output only once it runs, after the reads below
  # may have begun.
  : >"$sandbox/console.log"
  : >"$sandbox/files.log"
  "$console" serve --listen 127.0.0.1:0 --database "sqlite:$sandbox/console.db" \
    >"$sandbox/console.log" 2>&1 &
  console_pid=$!
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$sandbox/files" \
    >"$sandbox/files.log" 2>&1 &
  files_pid=$!
  # Until both say where they listen, or one has ended (a minute at most: a loaded machine).
  for _ in $(seq 1200); do
    port=$(sed -n 's|^listening on http://127.0.0.1:\([0-9]*\)$|\1|p' "$sandbox/console.log")
    files_port=$(sed -n 's|^Serving HTTP on 127.0.0.1 port \([0-9]*\).*|\1|p' "$sandbox/files.log")
    [[ -n $port && -n $files_port ]] && break
    kill -0 "$console_pid" 2>/dev/null && kill -0 "$files_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [[ -z $port || -z $files_port ]]; then
    echo "the console or the file server did not start:" >&2
    cat "$sandbox/console.log" "$sandbox/files.log" >&2
    exit 1
  fi
  base="http://127.0.0.1:$port"
  files="http://127.0.0.1:$files_port"
}
