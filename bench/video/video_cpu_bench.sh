#!/usr/bin/env bash
# CPU of the whole program playing a 1080p H.264 video in real time under Xvfb with software
# drawing, beside the reference command-line player on the same file with the same X11 output,
# in one run. Usage: bench/video/video_cpu_bench.sh PATH/TO/sonavik [SECONDS]
# Prints CPU seconds per wall second (1.0 = one core) for both, and their ratio.
set -uo pipefail
program=$(readlink -f "$1")
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/headless-env.sh"
trap 'sonavik_stop_started; rm -rf "$work"' EXIT
work=$(mktemp -d "${TMPDIR:-/tmp}/sonavik-video-bench-XXXXXX")
unset DISPLAY
sonavik_start_pulse || exit 1
sonavik_start_xvfb || exit 1

clip="$work/media/bench.mkv"
mkdir -p "$work/media" "$work/home" "$work/run"
chmod 700 "$work/run"
length=$((seconds + 15))
echo "making a ${length} s 1080p H.264 clip..."
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$length" \
  -f lavfi -i "sine=frequency=440:duration=$length" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
  -c:a aac "$clip" || exit 1

# CPU time (user + system, seconds) of a process and its threads.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"; }

# Measures `seconds` of playback once the process has played 5 s.
measure() {
  local pid=$1
  sleep 5
  local c0 t0 c1 t1
  c0=$(cpu_of "$pid"); t0=$(date +%s.%N)
  sleep "$seconds"
  c1=$(cpu_of "$pid"); t1=$(date +%s.%N)
  echo "($c1 - $c0) / ($t1 - $t0)" | bc -l
}

cp "$program" "$work/sonavik"
cp "$(dirname "$program")/sonavik-window.so" "$work/"
printf '[Playback]\nLoadFolder=0\n' >"$work/Sonavik.ini"
env HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" \
  XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run" SONAVIK_SPEECHD=0 NO_AT_BRIDGE=1 \
  "$work/sonavik" "$clip" >"$work/sonavik.out" 2>&1 &
ours=$!
for _ in $(seq 1 300); do
  xdotool search --onlyvisible --name '^Sonavik - bench.mkv$' >/dev/null 2>&1 && break
  sleep 0.1
done
size=$(xdotool search --onlyvisible --name '^Sonavik - bench.mkv$' getwindowgeometry 2>/dev/null | awk '/Geometry/ { print $2 }')
ourCpu=$(measure "$ours")
kill "$ours"; wait "$ours" 2>/dev/null

# The reference player in a window of the same size, drawing through X11 the same way.
mpv --no-config --really-quiet --vo=x11 --ao=pulse --geometry="${size:-854x530}" "$clip" >/dev/null 2>&1 &
ref=$!
refCpu=$(measure "$ref")
kill "$ref"; wait "$ref" 2>/dev/null

printf 'window %s, %d s measured\n' "${size:-?}" "$seconds"
printf 'sonavik (whole program): %.3f CPU s per s\n' "$ourCpu"
printf 'mpv --vo=x11:            %.3f CPU s per s\n' "$refCpu"
printf 'ratio: %.3f\n' "$(echo "$ourCpu / $refCpu" | bc -l)"
