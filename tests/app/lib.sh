# Sourced by the end-to-end scripts, after `set -euo pipefail` and with $program set: a private
# work folder holding a copy of the program, the XDG folders and the speech transcript, a
# cleanup on exit that ends the program ($pid) and anything the script's cleanup_more ends,
# and the check/said helpers, start_program and key.
work=$(mktemp -d)
pid=""
cleanup() {
  if declare -F cleanup_more >/dev/null; then cleanup_more; fi
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp "$program" "$work/sonavik"
cp "$(dirname "$program")/sonavik-window.so" "$work/"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" SONAVIK_SPEECHD=0
export SONAVIK_SPEECH_LOG="$work/speech.log"
mkdir -p "$work/media"
touch "$SONAVIK_SPEECH_LOG"
failures=0
passed=0

check() {  # check NAME COMMAND...
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else echo "FAILED: $name"; failures=$((failures + 1)); fi
}

# Transcript lines before this one were said before the last action and do not answer it.
mark=0
mark_transcript() { mark=$(wc -l <"$SONAVIK_SPEECH_LOG"); }

# Waits up to 30 s for a line said since the last action that matches the extended regular
# expression.
said() {
  local pattern=$1 i
  for i in $(seq 1 300); do
    tail -n +"$((mark + 1))" "$SONAVIK_SPEECH_LOG" | grep -Eq -- "$pattern" && return 0
    sleep 0.1
  done
  echo "--- transcript (lines after $mark answer the last action):"; cat "$SONAVIK_SPEECH_LOG"; echo "---"
  return 1
}

# Starts the program copy from the media folder with ARGS; $pid and $wid (its window) are set.
start_program() {  # start_program ARGS...
  (cd "$work/media" && exec "$work/sonavik" "$@") &
  pid=$!
  wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Sonavik( - .*)?$' | head -n 1) || {
    echo "FAILED: the window did not appear"
    exit 1
  }
}

# Focuses the main window and presses KEYS; what is said after answers them.
key() {  # key [XDOTOOL OPTIONS] KEYS...
  mark_transcript
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key --clearmodifiers "$@"
  sleep 0.4
}
