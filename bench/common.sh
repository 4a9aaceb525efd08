# Helpers shared by the benchmark scripts (sourced).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
agent="$PWD/build/corvane"
[[ -x "$agent" ]] || { echo "build first: scripts/build.sh" >&2; exit 1; }

work=${BENCH_DIR:-$(mktemp -d)}
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" PROGRAMDATA="$work/programdata"

# Seconds, with milliseconds, that a command takes (its output discarded).
seconds_of() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc
}

# Runs a command with a terminal for its streams, so that it draws its progress.
on_terminal() { script -qec "$(printf '%q ' "$@")" /dev/null; }

# The best of three runs.
best_of_three() {
  local best="" t
  for _ in 1 2 3; do
    t=$(seconds_of "$@")
    if [[ -z "$best" ]] || (($(echo "$t < $best" | bc))); then best=$t; fi
  done
  echo "$best"
}

# A file of random bytes, kept warm in the page cache like an image that was just written.
make_random_file() {
  local path=$1 mib=$2
  mkdir -p "$(dirname "$path")"
  head -c "$((mib << 20))" /dev/urandom >"$path"
  cat "$path" >/dev/null
}

# Installs the Debian packages named that are missing.
require() {
  local missing=()
  for package in "$@"; do
    [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == "install ok installed" ]] || missing+=("$package")
  done
  if ((${#missing[@]})); then
    local sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# The port a console says it listens on in LOG, once it says it (10 s at most).
console_port() {
  local port=""
  for _ in $(seq 200); do
    # The file may not be there yet: the console opens it once it runs.
    port=$(sed -n 's|^listening on http://127.0.0.1:\([0-9]*\)$|\1|p' "$1" 2>/dev/null || true)
    [[ -n $port ]] && { echo "$port"; return; }
    sleep 0.05
  done
  cat "$1" >&2
  return 1
}

# A user's Documents of 2 GiB mixed files in HOME: four of LARGE_MIB MiB (256), and 1 GiB in 8,192
# files of 128 KiB in 64 folders.
make_mixed_documents() {
  local home=$1 large_mib=${2:-256}
  mkdir -p "$home/Documents/large"
  for i in 1 2 3 4; do head -c "$((large_mib << 20))" /dev/urandom >"$home/Documents/large/$i.bin"; done
  head -c $((128 << 10)) /dev/urandom >"$work/small.bin"
  for folder in $(seq 64); do
    mkdir -p "$home/Documents/small/$folder"
    for i in $(seq 128); do cp "$work/small.bin" "$home/Documents/small/$folder/$i.bin"; done
  done
}
