#!/usr/bin/env bash
# End to end: global hotkeys reach the player while another program has the focus, a
# combination another program holds is reported, playerctl drives the player over MPRIS and
# sees its track changes, and keyboard help names keys without acting on them.
# Runs under tests/headless.sh --a11y --pulse (virtual display, session bus, sound server).
set -euo pipefail
program=$1
holder=$2
holder_pid=""
other_pid=""
monitor_pid=""
cleanup_more() {
  local p
  for p in $holder_pid $other_pid $monitor_pid; do kill "$p" 2>/dev/null || true; done
}
. "$(dirname "$0")/lib.sh"

eventually() {  # waits up to 30 s for a command to succeed
  local i
  for i in $(seq 1 300); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

mpris() { playerctl -p sonavik "$@" 2>/dev/null; }
status_is() { [ "$(mpris status)" = "$1" ]; }
title_is() { [ "$(mpris metadata xesam:title)" = "$1" ]; }
shuffle_is() { [ "$(mpris shuffle)" = "$1" ]; }
loop_is() { [ "$(mpris loop)" = "$1" ]; }
volume_is() { [ "$(mpris volume)" = "$1" ]; }
position_between() {  # position_between LOW HIGH (seconds)
  python3 -c 'import sys; p=float(sys.argv[1]); sys.exit(0 if float(sys.argv[2]) <= p <= float(sys.argv[3]) else 1)' \
    "$(mpris position)" "$1" "$2"
}
focused_is() { [ "$(xdotool getwindowfocus)" = "$1" ]; }

tone() {  # tone FILE FREQUENCY TITLE
  ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=$2:sample_rate=44100:duration=30" -ac 2 \
    -metadata title="$3" -metadata artist="Test Artist" -metadata album="Test Album" "$1"
}
tone "$work/media/one.flac" 440 "First Tone"
tone "$work/media/two.flac" 660 "Second Tone"
# Ctrl+Alt+P toggles shuffle (action 36); Ctrl+Alt+K speaks the elapsed time (action 13).
cat >"$work/Sonavik.ini" <<'INI'
[Speech]
TrackChange=1
[Hotkeys]
Enabled=1
Count=2
Hotkey0=3,80,36
Hotkey1=3,75,13
INI

# Another program holds Ctrl+Alt+K before the player starts.
coproc HOLDER { exec "$holder" 3 k; }
holder_pid=$HOLDER_PID
read -r -t 30 answer <&"${HOLDER[0]}" || answer=""
check "the other program holds Ctrl+Alt+K ($answer)" [ "$answer" = held ]

mark_transcript
(cd "$work/media" && exec "$work/sonavik" one.flac two.flac) &
pid=$!
wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Sonavik( - .*)?$' | head -n 1) || {
  echo "FAILED: the window did not appear"
  exit 1
}
check "a combination held elsewhere is reported" said '^Global hotkeys used by another program: Ctrl\+Alt\+K$'
check "the refusal is logged" eventually grep -q 'Ctrl+Alt+K not registered: another program holds it' \
  "$work/state/Sonavik/"*.log "$work/"*.log

# 1. Ctrl+Alt+P while another program has the focus.
xmessage -name other -title "Other program" "another program" &
other_pid=$!
other=$(timeout 30 xdotool search --sync --onlyvisible --name '^Other program$' | head -n 1)
xdotool windowfocus --sync "$other"
check "the other program has the focus" focused_is "$other"
mark_transcript
xdotool key --clearmodifiers ctrl+alt+p
check "Ctrl+Alt+P toggles shuffle from another program" said '^Shuffle on$'
check "the focus stayed with the other program" focused_is "$other"
check "MPRIS shows the new shuffle state" eventually shuffle_is On

# 2. MPRIS: state, metadata, commands.
check "playerctl sees the player playing" eventually status_is Playing
check "metadata title" eventually title_is "First Tone"
check "metadata artist" [ "$(mpris metadata xesam:artist)" = "Test Artist" ]
check "metadata album" [ "$(mpris metadata xesam:album)" = "Test Album" ]
check "metadata url" [ "$(mpris metadata xesam:url)" = "file://$work/media/one.flac" ]
length=$(mpris metadata mpris:length)
check "metadata length in microseconds ($length)" [ "${length:-0}" -gt 29000000 -a "${length:-0}" -lt 31000000 ]
check "identity" [ "$(gdbus call --session -d org.mpris.MediaPlayer2.sonavik -o /org/mpris/MediaPlayer2 \
  -m org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2 Identity)" = "(<'Sonavik'>,)" ]

gdbus monitor --session --dest org.mpris.MediaPlayer2.sonavik --object-path /org/mpris/MediaPlayer2 \
  >"$work/monitor.log" 2>&1 &
monitor_pid=$!
check "the signal monitor is ready" eventually grep -q "^Monitoring signals" "$work/monitor.log"
mpris play-pause
check "play-pause pauses" eventually status_is Paused
check "the pause is signalled (PropertiesChanged)" eventually grep -q "'PlaybackStatus': <'Paused'>" "$work/monitor.log"
mpris play-pause
check "play-pause plays again" eventually status_is Playing

mpris position 12
check "position sets the position" eventually position_between 11.5 16
check "the jump is signalled (Seeked)" eventually grep -q "org.mpris.MediaPlayer2.Player.Seeked (int64 1[1-6][0-9]\{6\},)" \
  "$work/monitor.log"
mpris loop Track
check "LoopStatus sets the repeat mode" eventually loop_is Track
mpris loop None
check "... and back" eventually loop_is None
mpris volume 0.5
check "Volume sets the volume" eventually volume_is 0.500000

# An address longer than a second start may hand over is refused at once; the player answers on.
gdbus call --session -d org.mpris.MediaPlayer2.sonavik -o /org/mpris/MediaPlayer2 \
  -m org.mpris.MediaPlayer2.Player.OpenUri "http://127.0.0.1/$(head -c 100000 /dev/zero | tr '\0' a)" >/dev/null
check "a 100 KB address is refused" eventually grep -q "OpenUri refused: the address is 100017 bytes long" \
  "$XDG_STATE_HOME/Sonavik/sonavik.log"
check "the player plays on" eventually status_is Playing

mark_transcript
mpris next
check "next announces the next track as the key does" said '^Test Artist - Second Tone$'
check "next: the new title" eventually title_is "Second Tone"
check "PropertiesChanged carries the new metadata" \
  eventually grep -q "PropertiesChanged ('org.mpris.MediaPlayer2.Player', {.*'xesam:title': <'Second Tone'>" "$work/monitor.log"

# 3. Keyboard help: F12, then Space names the key and does nothing.
xdotool windowfocus --sync "$wid"
mark_transcript
xdotool key F12
check "F12 turns keyboard help on" said '^Keyboard help on$'
mark_transcript
xdotool key space
check "Space is described" said '^Space : Play/Pause$'
mark_transcript
xdotool key ctrl+o
check "Ctrl+O is described" said '^Ctrl\+O : Open file$'
check "the player kept playing" status_is Playing
position_before=$(mpris position)
check "and plays on" eventually position_between "$(python3 -c "print($position_before + 1)")" 60
mark_transcript
xdotool key F12
check "F12 again turns it off" said '^Keyboard help off$'
mark_transcript
xdotool key space
check "Space pauses again once help is off" eventually status_is Paused

# 4. Opening over MPRIS never holds the player: a station that never answers is connected to
# in the background (said once it takes a while), the player answers meanwhile, and Stop gives
# it up; a folder is scanned the same way and plays.
python3 -u - "$work/silent.log" >"$work/silent.port" <<'PY' &
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen()
print(server.getsockname()[1])
log = open(sys.argv[1], "w", buffering=1)
while True:
    conn, _ = server.accept()
    log.write("connected\n")
    while conn.recv(4096):  # never answers; ends when the player closes the connection
        pass
    log.write("closed\n")
PY
silent_pid=$!
other_pid="$other_pid $silent_pid"
check "the silent station listens" eventually test -s "$work/silent.port"
mark_transcript
gdbus call --session -d org.mpris.MediaPlayer2.sonavik -o /org/mpris/MediaPlayer2 \
  -m org.mpris.MediaPlayer2.Player.OpenUri "http://127.0.0.1:$(cat "$work/silent.port")/radio" >/dev/null
check "the station is being connected to" eventually grep -q connected "$work/silent.log"
check "the player answers meanwhile" timeout 10 gdbus call --session -d org.mpris.MediaPlayer2.sonavik \
  -o /org/mpris/MediaPlayer2 -m org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player PlaybackStatus
check "and says it is connecting" said '^Connecting$'
mpris stop
check "Stop gives the connection up" eventually grep -q closed "$work/silent.log"
mark_transcript
gdbus call --session -d org.mpris.MediaPlayer2.sonavik -o /org/mpris/MediaPlayer2 \
  -m org.mpris.MediaPlayer2.Player.OpenUri "file://$work/media" >/dev/null
check "a folder handed over plays" eventually title_is "First Tone"
check "and plays" eventually status_is Playing

# 5. Quit over MPRIS closes the player cleanly.
gdbus call --session -d org.mpris.MediaPlayer2.sonavik -o /org/mpris/MediaPlayer2 -m org.mpris.MediaPlayer2.Quit >/dev/null
for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
code=0
wait "$pid" || code=$?
pid=""
check "Quit ends the player cleanly (code $code)" [ "$code" = 0 ]
check "the bindings are kept in the settings file" grep -q '^Hotkey1=3,75,13' "$work/Sonavik.ini"

echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
