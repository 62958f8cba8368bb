#!/usr/bin/env bash
# Runs a test command in a Wayland-only session: a weston compositor on a private socket
# (WAYLAND_DISPLAY, with a private XDG_RUNTIME_DIR), no X display for the command, optionally
# with a PulseAudio server (null sink "ci_sink") and an accessibility bus. Usage:
#   headless-wayland.sh [--pulse] [--a11y] [--seat] -- COMMAND [ARGS...]
# Weston's headless backend offers no seat (no keyboard, no pointer), and GTK's Wayland
# backend then fails in a modal dialog's grab; --seat runs weston's X11 backend on a private
# virtual X display instead, whose input becomes the compositor's seat. The command still
# sees no X display; SONAVIK_SEAT_DISPLAY names the virtual one, where keys sent to weston's
# window reach the focused Wayland client.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/headless-env.sh"
pulse=0
a11y=0
seat=0
while [ $# -gt 0 ]; do
  case "$1" in
    --pulse) pulse=1 ;;
    --a11y) a11y=1 ;;
    --seat) seat=1 ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done
trap sonavik_stop_started EXIT
unset DISPLAY WAYLAND_SOCKET GDK_BACKEND
sonavik_headless_dir
export XDG_RUNTIME_DIR="$SONAVIK_HEADLESS_DIR/run" XDG_SESSION_TYPE=wayland
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
if [ "$pulse" = 1 ]; then sonavik_start_pulse || exit 1; fi

# The compositor, in a session of its own like the other servers. Ready once its socket
# answers a client (weston-info is not always installed: a connect is enough).
socket="wayland-sonavik-$$"
backend=headless-backend.so
if [ "$seat" = 1 ]; then
  sonavik_start_xvfb || exit 1
  backend=x11-backend.so
fi
setsid weston --backend="$backend" --socket="$socket" --idle-time=0 \
  --log="$SONAVIK_HEADLESS_DIR/weston.log" >/dev/null 2>&1 &
weston_pid=$!
SONAVIK_STARTED_PIDS+=("$weston_pid")
ready=0
for _ in $(seq 1 300); do
  kill -0 "$weston_pid" 2>/dev/null || break
  if [ -S "$XDG_RUNTIME_DIR/$socket" ] && /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])' "$XDG_RUNTIME_DIR/$socket" 2>/dev/null; then
    ready=1
    break
  fi
  sleep 0.1
done
if [ "$ready" != 1 ]; then
  echo "weston did not start:" >&2
  cat "$SONAVIK_HEADLESS_DIR/weston.log" >&2
  exit 1
fi
# An absolute path: programs that set a runtime folder of their own still find the compositor.
export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$socket"
if [ "$seat" = 1 ]; then export SONAVIK_SEAT_DISPLAY="$DISPLAY"; fi
unset DISPLAY
if [ "$a11y" = 1 ]; then
  dbus-run-session -- "$@"
else
  NO_AT_BRIDGE=1 "$@"
fi
