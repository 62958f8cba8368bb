#!/usr/bin/env bash
# End to end: R records what the real program plays (through a PulseAudio null sink) into
# the folder of the settings file; the announcements come from the speech transcript and
# the files are decoded back with the ffmpeg tool.
# Runs under tests/headless.sh --pulse (virtual display, sound server with "ci_sink").
set -euo pipefail
program=$1
. "$(dirname "$0")/lib.sh"

# Its own said, in place of the shared one: waits up to 20 s until the whole transcript holds
# at least COUNT lines (default 1) matching the extended regular expression.
said() {  # said PATTERN [COUNT]
  local pattern=$1 count=${2:-1} i
  for i in $(seq 1 200); do
    [ "$(grep -Ec -- "$pattern" "$SONAVIK_SPEECH_LOG" || true)" -ge "$count" ] && return 0
    sleep 0.1
  done
  echo "--- transcript:"; cat "$SONAVIK_SPEECH_LOG"; echo "---"
  return 1
}

key() {  # key KEYS...: focused main window, then the keys
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key --clearmodifiers "$@"
  sleep 0.4
}

# Waits up to 30 s until FILE exists and holds more than BYTES bytes.
grows_past() {  # grows_past FILE BYTES
  local i
  for i in $(seq 1 300); do
    [ -f "$1" ] && [ "$(stat -c %s "$1")" -gt "$2" ] && return 0
    sleep 0.1
  done
  echo "--- $(ls -l "$work/rec" 2>&1)"
  return 1
}

# Decodes FILE and checks its length (at least MIN seconds) and its pitch (HZ within 2 Hz).
decodes_as() {  # decodes_as FILE MIN HZ
  ffmpeg -loglevel error -y -i "$1" -f f32le -ac 1 -ar 44100 "$work/decoded.raw" || return 1
  python3 - "$work/decoded.raw" "$2" "$3" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
x = struct.unpack("<%df" % (len(data) // 4), data[: len(data) // 4 * 4])
seconds = len(x) / 44100.0
mid = x[len(x) // 4 : len(x) * 3 // 4]
ups = [i for i in range(1, len(mid)) if mid[i - 1] < 0 <= mid[i]]
hz = (len(ups) - 1) * 44100.0 / (ups[-1] - ups[0]) if len(ups) > 2 else 0
ok = seconds >= float(sys.argv[2]) and abs(hz - float(sys.argv[3])) < 2
print("%.2f s, %.1f Hz" % (seconds, hz))
sys.exit(0 if ok else 1)
PY
}

tone() {  # tone FILE FREQUENCY SECONDS
  ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=$2:sample_rate=44100:duration=$3" -ac 2 "$1"
}

tone "$work/media/one.wav" 440 60
tone "$work/media/two.wav" 660 60
cat >"$work/Sonavik.ini" <<INI
[Speech]
TrackChange=1
[Recording]
Path=$work/rec
Template=take
Format=1
Bitrate=192
INI

(cd "$work/media" && exec "$work/sonavik" one.wav two.wav) &
pid=$!
wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Sonavik( - .*)?$' | head -n 1) || {
  echo "FAILED: the window did not appear"
  exit 1
}
check "the first file plays" said '^one\.wav$'

# R starts an MP3 recording in the configured folder (created), R again stops it.
key r
check "R says Recording started" said '^Recording started$'
check "the recording grows while the file plays" grows_past "$work/rec/take.mp3" 40000
key r
check "R again says Recording stopped" said '^Recording stopped$'
check "the recording decodes to the tone that played" decodes_as "$work/rec/take.mp3" 1.5 440

# A second recording never replaces the first; moving to the next item ends it, and the
# next R starts a new one instead of only stopping.
key r
check "a second R starts again" said '^Recording started$' 2
check "the second recording gets its own name" grows_past "$work/rec/take (2).mp3" 20000
key b
# Announcements made together are spoken as one utterance joined by ", ".
check "the next item plays" said '(^|, )two\.wav(,|$)'
check "moving on ends the recording" said '(^|, )Recording stopped$' 2
check "the second recording decodes" decodes_as "$work/rec/take (2).mp3" 0.8 440
key r
check "R after the item changed starts a new recording" said '^Recording started$' 3
check "the third recording grows" grows_past "$work/rec/take (3).mp3" 20000

# Leaving the program while recording completes the file.
key alt+F4
for i in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
code=0
wait "$pid" || code=$?
pid=""
check "exit code 0 after Alt+F4 while recording" [ "$code" = 0 ]
check "the file recorded at exit decodes" decodes_as "$work/rec/take (3).mp3" 0.8 660

echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
