#!/usr/bin/env bash
# End to end: the real program plays files given on its command line through a PulseAudio
# null sink and is driven by keys; every result is read back from the speech transcript.
# Runs under tests/headless.sh --pulse (virtual display, sound server with "ci_sink").
set -euo pipefail
program=$1
recorder=""
tray=""
cleanup_more() {
  [ -n "$recorder" ] && kill "$recorder" 2>/dev/null || true
  [ -n "$tray" ] && kill "$tray" 2>/dev/null || true
}
. "$(dirname "$0")/lib.sh"

# Waits up to 30 s for a command to succeed.
eventually() {
  local i
  for i in $(seq 1 300); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

tone() {  # tone FILE FREQUENCY SECONDS
  ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=$2:sample_rate=44100:duration=$3" -ac 2 "$1"
}

wait_exit() {
  local i
  for i in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { echo "FAILED: the program did not exit"; kill -9 "$pid"; }
  code=0
  wait "$pid" || code=$?
  pid=""
}

# Peak level of what the null sink played during the last seconds.
record_sink() {  # record_sink SECONDS FILE
  timeout "$1" parec -d ci_sink.monitor --format=float32le --rate=44100 --channels=2 --raw >"$2" 2>/dev/null || true
}
peak() {
  python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(); n=len(d)//4
print(max((abs(v) for v in struct.unpack("<%df"%n, d[:n*4])), default=0.0))' "$1"
}

tone "$work/media/one.wav" 440 60
tone "$work/media/two.flac" 660 60
tone "$work/media/three.ogg" 550 60
tone "$work/media/four.mp3" 330 60
printf 'not audio at all\n' >"$work/media/broken.mp3"
cat >"$work/Sonavik.ini" <<'INI'
[Speech]
TrackChange=1
INI

# 1. Two files on the command line: the first plays and sound reaches the sink.
mark_transcript
start_program one.wav two.flac
check "track change announced" said '^one\.wav$'
record_sink 2 "$work/capture.raw"
level=$(peak "$work/capture.raw")
# The tone is at 1/8 of full scale, spread over two channels at -3 dB: a peak near 0.088.
check "the tone reached the null sink at its level (peak $level)" python3 -c "import sys; sys.exit(0 if 0.07 < $level < 0.11 else 1)"

title=$(xdotool getwindowname "$wid")
check "the window title names the item ($title)" [ "$title" = "Sonavik - one.wav" ]

# 2. Keys, by position, with their spoken results.
key ctrl+shift+e
check "Ctrl+Shift+E speaks the elapsed time" said '^0:0[0-9]$'
key ctrl+shift+t
check "Ctrl+Shift+T speaks the total" said '^1:00$'
key ctrl+shift+r
check "Ctrl+Shift+R speaks the remaining time" said '^0:5[0-9]$'
key ctrl+Up
check "Ctrl+Up at 100% stays at 100%" said '^Volume 100%$'
key ctrl+Down
check "Ctrl+Down lowers the volume" said '^Volume 98%$'
key u
check "U mutes" said '^Muted$'
key u
check "U unmutes" said '^Unmuted$'
key e
check "E cycles the repeat mode" said '^Repeat track$'
key e e
check "E back to repeat off" said '(^|, )Repeat off$'
key b
check "B plays the next item" said '^two\.flac$'
# Z within the first 3 s goes back; later it first returns to the start of the item, so a
# loaded machine may need the second press.
key z z
check "Z goes back" said '(^|, )one\.wav(, |$)'
key Right Right Left
key c
key ctrl+shift+e
# Right, Right, Left from the start: 5 s in (the sink may report up to a second less just
# after a seek).
check "paused after seeking" said '^0:0[4-9]$'
key space
key v
key x
key ctrl+shift+e
check "X after V plays from the start" said '^0:0[0-2]$'
key shift+x
key ctrl+shift+e

# Keyboard help names keys instead of running them; F12 turns it on and off.
key F12
check "F12 turns keyboard help on" said '^Keyboard help on$'
key b
check "B is named, not run" said '^B : Next track$'
key shift+b
check "Shift+B has no action" said '^Shift\+B : no action assigned$'
key ctrl+o
check "Ctrl+O is named" said '^Ctrl\+O : Open file$'
key F12
check "F12 turns keyboard help off" said '^Keyboard help off$'
check "B did not change the track while help was on" bash -c "! grep -qx 'two.flac' <(tail -n 6 '$SONAVIK_SPEECH_LOG')"

# 3. A second start with two files hands them over and exits with 0.
mark_transcript
(cd "$work/media" && "$work/sonavik" three.ogg four.mp3)
check "the second instance exits with 0" [ $? = 0 ]
check "the forwarded files replace the playlist" said '^three\.ogg$'

# Hidden to the tray, the window comes back when the program is started again. The bare
# display has no notification area: a stand-in provides one.
coproc TRAY { exec python3 "$(dirname "$0")/fake_tray.py"; }
tray=$TRAY_PID
read -r -t 30 _ <&"${TRAY[0]}" || echo "the stand-in tray did not start"
key ctrl+h
check "Ctrl+H hides the window" eventually bash -c "! xdotool search --onlyvisible --name '^Sonavik' >/dev/null"
"$work/sonavik"
check "a start without files brings the hidden window back" \
  bash -c "timeout 30 xdotool search --sync --onlyvisible --name '^Sonavik' >/dev/null"

# 4. Alt+F4 saves the settings.
key ctrl+Down
key alt+F4
wait_exit
check "exit code 0 after Alt+F4" [ "$code" = 0 ]
check "the volume was saved" grep -q '^Volume=96$' "$work/Sonavik.ini"
check "repeat mode saved" grep -q '^RepeatMode=0$' "$work/Sonavik.ini"

# 5. An unplayable single file: the "Cannot play file:" box.
start_program broken.mp3
check "the message box says why" bash -c "for i in \$(seq 1 300); do grep -q 'Cannot play file:' '$work/state/Sonavik/sonavik.log' && exit 0; sleep 0.1; done; exit 1"
boxes=$(xdotool search --onlyvisible --name '^Sonavik$' | wc -l)
check "a message box is open ($boxes windows)" [ "$boxes" -ge 1 ]
kill -TERM "$pid"
wait_exit

# 6. File > Exit from the menu saves the settings too.
sed -i 's/^Volume=96$/Volume=50/' "$work/Sonavik.ini"
start_program
key ctrl+Up
key alt+f
key x
wait_exit
check "exit code 0 after File > Exit" [ "$code" = 0 ]
check "the volume changed before File > Exit was saved" grep -q '^Volume=52$' "$work/Sonavik.ini"

echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
