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
