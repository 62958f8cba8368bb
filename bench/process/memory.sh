#!/usr/bin/env bash
# Resident memory while playing one MP3, the real program against mpv, each as a whole
# process on a virtual display with a PulseAudio null sink. Run it under the headless
# wrapper: tests/headless.sh --pulse -- bench/process/memory.sh
# Each player starts with the file, plays it for ten seconds (the last five sampled every
# 100 ms) and is ended; the highest VmRSS of each is printed with ours / anchor.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
[ -n "${PULSE_SERVER:-}" ] && [ -n "${DISPLAY:-}" ] || { echo "run under tests/headless.sh --pulse" >&2; exit 1; }
in=$(media ten-minutes.mp3 "-c:a libmp3lame -b:a 192k")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# peak_rss COMMAND...: starts the player, prints its highest VmRSS in MB over seconds 5-10.
peak_rss() {
  "$@" >/dev/null 2>&1 &
  local pid=$! peak=0 rss i
  sleep 5
  for i in $(seq 1 50); do
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    [ "${rss:-0}" -gt "$peak" ] && peak=$rss
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }'
}

# A new user: private settings, data and cache folders, and a copy of the program (which
# keeps its settings beside itself when it may); no speech server.
ours() {
  rm -rf "${home:?}"/*
  cp "$SONAVIK" "$home/sonavik"
  cp "$(dirname "$SONAVIK")/sonavik-window.so" "$home/"
  exec env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
    XDG_CACHE_HOME="$home/cache" SONAVIK_SPEECHD=0 "$home/sonavik" "$in"
}
best_ours="" best_anchor=""
for i in $(seq 1 "$RUNS"); do
  o=$(peak_rss ours)
  a=$(peak_rss mpv --no-config --no-video --really-quiet --ao=pulse "$in")
  best_ours=$(awk -v a="$best_ours" -v b="$o" 'BEGIN { print (a == "" || b < a) ? b : a }')
  best_anchor=$(awk -v a="$best_anchor" -v b="$a" 'BEGIN { print (a == "" || b < a) ? b : a }')
done
awk -v o="$best_ours" -v a="$best_anchor" \
  'BEGIN { printf "%-28s ours %7.1f MB  anchor %7.1f MB  ratio %.2f\n", "resident while playing", o, a, (a > 0 ? o / a : 0) }'
