#!/usr/bin/env bash
# Runs a test command on a private virtual display, optionally with a PulseAudio server
# (null sink "ci_sink") and an accessibility bus. Usage:
#   headless.sh [--pulse] [--a11y] -- COMMAND [ARGS...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/headless-env.sh"
pulse=0
a11y=0
while [ $# -gt 0 ]; do
  case "$1" in
    --pulse) pulse=1 ;;
    --a11y) a11y=1 ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done
trap sonavik_stop_started EXIT
unset DISPLAY
if [ "$pulse" = 1 ]; then sonavik_start_pulse || exit 1; fi
sonavik_start_xvfb || exit 1
if [ "$a11y" = 1 ]; then
  dbus-run-session -- "$@"
else
  NO_AT_BRIDGE=1 "$@"
fi
