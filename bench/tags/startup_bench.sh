#!/usr/bin/env bash
# Start-up with a 100,000-item playlist: times the real program (a release build) from its
# start to (a) its window shown and (b) the window title naming the first item by its tags,
# on a private virtual display with a PulseAudio null sink. The processor time the program
# used until (b) is printed too: on a loaded machine it says more than the wall time. Usage:
#   startup_bench.sh PROGRAM [RUNS [ITEMS]]   (prints each run and the median, in ms)
set -uo pipefail
program=$(realpath "$1")
runs=${2:-5}
items=${3:-100000}  # playlist length
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/headless-env.sh"
work=$(mktemp -d)
pid=""
finish() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  sonavik_stop_started
  rm -rf "$work"
}
trap finish EXIT
unset DISPLAY
sonavik_start_pulse || exit 1
sonavik_start_xvfb || exit 1

cp "$program" "$work/sonavik"
cp "$(dirname "$program")/sonavik-window.so" "$work/"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" SONAVIK_SPEECHD=0 NO_AT_BRIDGE=1
mkdir -p "$work/media"
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=30" -ac 2 -c:a libmp3lame -b:a 128k \
  -id3v2_version 3 -metadata title="Bench Title" -metadata artist="Bench Artist" "$work/media/first.mp3"
python3 - "$work/media" "$items" <<'PY'
import sys
folder = sys.argv[1]
with open(folder + "/big.m3u", "w", encoding="utf-8") as f:
    f.write("#EXTM3U\nfirst.mp3\n")
    for i in range(1, int(sys.argv[2])):
        f.write("Artist %d/Album %d/%05d Track title number %d.mp3\n" % (i % 300, i % 900, i, i))
PY

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
wait_window() {  # wait_window PATTERN: polls until a visible window matches; 1 after 60 s
  local end=$(( $(now_ms) + 60000 ))
  until xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; do
    [ "$(now_ms)" -gt "$end" ] && return 1
    sleep 0.01
  done
}

shown=()
titled=()
cpus=()
for run in $(seq 1 "$runs"); do
  rm -f "$work/Sonavik.ini"
  start=$(now_ms)
  (cd "$work/media" && exec "$work/sonavik" big.m3u) &
  pid=$!
  wait_window '^Sonavik' || { echo "run $run: the window did not appear"; exit 1; }
  a=$(( $(now_ms) - start ))
  wait_window '^Sonavik - Bench Artist - Bench Title$' || { echo "run $run: the title did not appear"; exit 1; }
  b=$(( $(now_ms) - start ))
  # utime + stime (fields 14 and 15 of /proc/PID/stat, after the command name), in ms.
  cpu=$(awk -v hz="$(getconf CLK_TCK)" '{sub(/.*\) /, ""); print int(($12 + $13) * 1000 / hz)}' "/proc/$pid/stat")
  echo "run $run: window shown ${a} ms, titled by tags ${b} ms, processor time ${cpu} ms"
  cpus+=("$cpu")
  shown+=("$a")
  titled+=("$b")
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null
  pid=""
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
echo "median of $runs runs: window shown $(median "${shown[@]}") ms, titled by tags $(median "${titled[@]}") ms, processor time $(median "${cpus[@]}") ms (goal: under 2000 ms)"
