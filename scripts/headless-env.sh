# Sourced by scripts and tests: starts a virtual display and a PulseAudio server with a null
# sink when the session has none, and stops what it started on exit.
# Functions: sonavik_start_pulse, sonavik_start_xvfb, sonavik_stop_started.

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
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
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

# Starts Xvfb on a display number it picks itself (so parallel runs never collide) and
# exports DISPLAY.
sonavik_start_xvfb() {
  sonavik_headless_dir
  local numberFile="$SONAVIK_HEADLESS_DIR/display" n=""
  : >"$numberFile"
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$numberFile" \
    >"$SONAVIK_HEADLESS_DIR/xvfb.log" 2>&1 &
  SONAVIK_STARTED_PIDS+=($!)
  for _ in $(seq 1 150); do
    n=$(tr -dc '0-9' <"$numberFile")
    [ -n "$n" ] && break
    sleep 0.1
  done
  export DISPLAY=":$n"
  # Ready once it answers a request.
  for _ in $(seq 1 150); do
    [ -n "$n" ] && xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    sleep 0.1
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
