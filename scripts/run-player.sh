#!/usr/bin/env bash
# Runs the built player PROGRAM with the given files (the second half of scripts/run.sh, which
# builds it first). On a machine without a display or a sound server it says so and starts them
# virtually, with every announcement echoed to this terminal. Ctrl+C quits as File > Exit does
# (settings saved), and only then are the virtual servers stopped.
# Usage: bash scripts/run-player.sh PROGRAM [FILE ...]
set -euo pipefail
program=$1
shift
source "$(dirname "$0")/headless-env.sh"
trap sonavik_stop_started EXIT
virtual=0
if ! pactl info >/dev/null 2>&1; then
  echo "No sound server found: starting a virtual one (PulseAudio with a null sink)."
  sonavik_start_pulse
  virtual=1
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "No display found: starting a virtual one (Xvfb)."
  sonavik_start_xvfb
  virtual=1
fi
if [ "$virtual" = 1 ]; then
  # Nobody can attach a screen reader to a virtual display: echo instead.
  export NO_AT_BRIDGE=1
  if [ -z "${SONAVIK_SPEECH_LOG:-}" ]; then
    export SONAVIK_SPEECH_LOG=-
    echo "Announcements are echoed below. Press Ctrl+C to quit."
  fi
fi
if [ "$virtual" = 1 ]; then
  echo "Keys can be sent from another terminal, e.g.: DISPLAY=$DISPLAY xdotool key ctrl+shift+e"
  "$program" "$@" &
  player=$!
  # Ctrl+C closes the player as File > Exit does (settings saved), then the servers stop.
  trap 'kill -TERM "$player" 2>/dev/null' INT TERM
  # What a screen reader reads when the user switches to the player: the window title.
  (
    last=""
    while kill -0 "$player" 2>/dev/null; do
      title=$(xdotool search --onlyvisible --name '^Sonavik' getwindowname %@ 2>/dev/null | grep '^Sonavik' | head -n 1 || true)
      if [ -n "$title" ] && [ "$title" != "$last" ]; then
        echo "Window: $title"
        last=$title
      fi
      sleep 1
    done
  ) &
  wait "$player" || true
  wait "$player" 2>/dev/null || true
elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  dbus-run-session -- "$program" "$@"
else
  "$program" "$@"
fi
