# Sourced by scripts and tests: starts a virtual display and a PulseAudio server with a null
# sink when the session has none, and stops what it started on exit.
# Functions: sonavik_start_pulse, sonavik_start_xvfb, sonavik_stop_started.
#
# The servers run in sessions of their own (setsid): Ctrl+C in the terminal reaches its whole
# foreground group, and a display or sound server that stopped at once would take the player's
# display away before it has saved. They stop when sonavik_stop_started says so, after the
# player. (A script sourcing this runs without job control, so setsid starts the server in
# place and $! is the server's own process.)

SONAVIK_STARTED_PIDS=()
SONAVIK_HEADLESS_DIR=""

sonavik_headless_dir() {
  if [ -z "$SONAVIK_HEADLESS_DIR" ]; then
    SONAVIK_HEADLESS_DIR=$(mktemp -d "${TMPDIR:-/tmp}/sonavik-session-XXXXXX")
  fi
}

# Starts PulseAudio with a null sink "ci_sink" and exports PULSE_SERVER.
sonavik_start_pulse() {
  sonavik_headless_dir
  if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR:-/nonexistent}" ]; then
    export XDG_RUNTIME_DIR="$SONAVIK_HEADLESS_DIR/run"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  fi
  local socket="$SONAVIK_HEADLESS_DIR/pulse-native"
  setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
    --log-target="file:$SONAVIK_HEADLESS_DIR/pulse.log" \
    -L "module-null-sink sink_name=ci_sink sink_properties=device.description=CI_Null_Sink" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$socket" \
    -L "module-always-sink" >/dev/null 2>&1 &
  SONAVIK_STARTED_PIDS+=($!)
  export PULSE_SERVER="unix:$socket"
  for _ in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "PulseAudio did not start; see $SONAVIK_HEADLESS_DIR/pulse.log" >&2
  return 1
}

# Starts Xvfb on a free display number and exports DISPLAY. The number is drawn at random
# from 100-999 rather than taken as the lowest free one: a server that is just stopping
# removes its socket file after its lock, and a new server that took the same number at that
# moment would lose its socket, so clients started later could not connect.
sonavik_start_xvfb() {
  sonavik_headless_dir
  local n pid attempt
  for attempt in $(seq 1 30); do
    n=$((100 + RANDOM % 900))
    if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then continue; fi
    # -noreset: without it the server resets whenever its last client leaves (our readiness
    # check is one), and a program connecting during that reset cannot open the display.
    setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$SONAVIK_HEADLESS_DIR/xvfb.log" 2>&1 &
    pid=$!
    # Ready once it answers a request; a server that found the number taken exits.
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      if DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1 && kill -0 "$pid" 2>/dev/null; then
        SONAVIK_STARTED_PIDS+=("$pid")
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "Xvfb did not start; see $SONAVIK_HEADLESS_DIR/xvfb.log" >&2
  return 1
}

sonavik_stop_started() {
  local pid
  for pid in "${SONAVIK_STARTED_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${SONAVIK_STARTED_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  SONAVIK_STARTED_PIDS=()
  [ -n "$SONAVIK_HEADLESS_DIR" ] && rm -rf "$SONAVIK_HEADLESS_DIR"
  SONAVIK_HEADLESS_DIR=""
}
