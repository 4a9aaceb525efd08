#!/usr/bin/env bash
# Usage: bench/desk.sh [RUNS]
# tarvik-desk against a minimal GLFW + Dear ImGui window with one font (bench_minimal_window),
# on an Xvfb display of its own with Mesa's software OpenGL, at content scales 1 and 1.5 (the
# display's Xft.dpi at 96 and 144; both windows scale their size and font): start-up to the
# first drawn frame (the window shows itself on its first frame), processor time while idle for
# 10 s, and peak memory (the median of the runs, each read once the start-up frames are over).
# Then, at scale 1, with a PowerShell stand-in as slow as a cold start (it answers after 3 s):
# the first frame, how long after the answer the overview shows it (screenshots taken as fast
# as they come), and the processor time while idle once it is filled.
source "$(dirname "$0")/common.sh"
runs=${1:-5}
desk="$PWD/build/tarvik-desk"
minimal="$PWD/build/bench_minimal_window"
[[ -x "$desk" && -x "$minimal" ]] || { echo "build first: scripts/build.sh" >&2; exit 1; }

# Xvfb takes a free display and writes its number once it is ready (slow when the disk cache is
# cold): a bounded wait.
# -noreset keeps the display's resources (its dpi) between clients.
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 300); do [[ "$(cat "$work/display")" == *[0-9] ]] && break; sleep 0.1; done
[[ "$(cat "$work/display")" == *[0-9] ]] || { echo "Xvfb did not start within 30 s" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")" LP_NUM_THREADS=1 TARVIK_CONSOLE_URL=http://127.0.0.1:9 PATH=/usr/bin:/bin

# Starts a program and waits for a visible window named `name`: sets pid, and elapsed (ms).
first_frame() {
  local name=$1 start
  shift
  start=$(date +%s%N)
  "$@" >/dev/null 2>"$work/stderr" &
  pid=$!
  until xdotool search --onlyvisible --name "$name" >/dev/null 2>&1; do
    if ! kill -0 $pid 2>/dev/null || (($(date +%s%N) - start > 60000000000)); then
      echo "$1 ended or showed no window within 60 s" >&2
      tail -5 "$work/stderr" >&2
      kill $pid 2>/dev/null
      exit 1
    fi
    sleep 0.005
  done
  elapsed=$((($(date +%s%N) - start) / 1000000))
}
# Processor ticks (1/100 s) the process spends over `seconds`.
ticks_over() {
  local before after
  before=$(awk '{print $14 + $15}' /proc/$1/stat)
  sleep "$2"
  after=$(awk '{print $14 + $15}' /proc/$1/stat)
  echo $((after - before))
}
best() { sort -n | head -1; }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

for scale in 1 1.5; do
  echo "Xft.dpi: $(awk -v s="$scale" 'BEGIN {print 96 * s}')" | xrdb -nocpp -merge
  idle=
  for program in minimal desk; do
    times=() peaks=()
    for _ in $(seq "$runs"); do
      if [[ $program == minimal ]]; then
        first_frame "minimal window" "$minimal"
      else
        first_frame "Tarvik" "$desk"
      fi
      times+=("$elapsed")
      sleep 1
      if [[ $program == desk && -z "$idle" ]]; then
        sleep 3  # past the start-up frames
        idle=$(ticks_over $pid 10)
      fi
      peaks+=("$(awk '/VmHWM/ {print $2}' /proc/$pid/status)")
      kill $pid; wait $pid 2>/dev/null || true
    done
    printf '%s\n' "${times[@]}" | best >"$work/$program"
    printf '%s\n' "${peaks[@]}" | median >"$work/$program.peak"
  done
  echo "scale $scale:"
  echo "  first frame: tarvik-desk $(cat "$work/desk") ms, minimal window $(cat "$work/minimal") ms (best of $runs)"
  echo "  idle for 10 s: $idle ticks of 1000 (1 tick = 10 ms of one core)"
  mib() { awk '{printf "%.1f MiB", $1 / 1024}' "$1"; }
  echo "  peak memory: tarvik-desk $(mib "$work/desk.peak"), minimal window $(mib "$work/minimal.peak") (median of $runs)"
done

# PowerShell as slow as on a cold start: the stand-in answers after 3 s, and notes when.
echo "Xft.dpi: 96" | xrdb -nocpp -merge
mkdir -p "$work/stubs"
cat >"$work/stubs/powershell" <<STANDIN
#!/bin/sh
sleep 3
date +%s%N >"$work/answered"
printf '%s\n' '当前系统: Microsoft Windows 11 专业版' '分区形式: GPT' 'CPU型号: Intel(R) Core(TM) i5-1135G7' \
  '电脑内存: 16 GB' '硬盘: SAMSUNG MZVLB512 · 477 GB' '显卡型号: Intel(R) Iris(R) Xe Graphics' \
  '机型: LENOVO 20XW' '网络状态: 已连接 192.168.1.23'
STANDIN
chmod +x "$work/stubs/powershell"
# How many dark pixels a screenshot has where the first overview value goes on beyond
# "正在读取…", and whether it shows the overview card drawn (a window just mapped can show black).
dark_in() {
  convert "$1" -crop 120x18+300+116 -colorspace gray -threshold 50% -format '%[fx:int(w*h*(1-mean))]' info:
}
drawn() { (($(dark_in "$1") < 120 * 18 / 2)); }
filled_in() { drawn "$1" && (($(dark_in "$1") > 20)); }
frames=() gaps=() idle=
for _ in $(seq "$runs"); do
  rm -f "$work/answered"
  first_frame "Tarvik" env PATH="$work/stubs:$PATH" "$desk"
  frames+=("$elapsed")
  window=$(xdotool search --onlyvisible --name Tarvik | head -1)
  for _ in $(seq 100); do
    import -window "$window" "$work/early.png"
    drawn "$work/early.png" && break
  done
  filled_in "$work/early.png" && [[ ! -f "$work/answered" ]] && { echo "the overview was filled before the stand-in answered" >&2; exit 1; }
  shown=
  for _ in $(seq 600); do  # at most a minute
    import -window "$window" "$work/shot.png"
    taken=$(date +%s%N)
    if [[ -f "$work/answered" ]] && filled_in "$work/shot.png"; then shown=$taken; break; fi
  done
  [[ -n $shown ]] || { echo "the overview was not filled within a minute" >&2; exit 1; }
  gaps+=("$(((shown - $(cat "$work/answered")) / 1000000))")
  if [[ -z $idle ]]; then idle=$(ticks_over $pid 10); fi
  kill $pid; wait $pid 2>/dev/null || true
done
echo "powershell answering after 3 s, scale 1:"
echo "  first frame: tarvik-desk $(printf '%s\n' "${frames[@]}" | best) ms (best of $runs)"
echo "  the overview shown after the answer: at most $(printf '%s\n' "${gaps[@]}" | median) ms (median of $runs; a screenshot's time included)"
echo "  idle for 10 s once filled: $idle ticks of 1000"
