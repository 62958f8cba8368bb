#!/usr/bin/env bash
# End to end: on a Wayland session (WAYLAND_DISPLAY set, XWayland's X display beside it) the
# player takes no X11 grabs and binds its 39 actions through the desktop's global shortcuts
# portal (a stand-in on the private session bus): ids, descriptions and the user's
# combinations as proposed triggers arrive, and an Activated signal does what the action
# does. Without a portal the notice is spoken.
# Runs under tests/headless.sh --a11y --pulse (virtual display, session bus, sound server).
set -euo pipefail
program=$1
holder=$2
here=$(cd "$(dirname "$0")" && pwd)
portal_pid=""
holder_pid=""
cleanup_more() {
  local p
  for p in $portal_pid $holder_pid; do kill "$p" 2>/dev/null || true; done
}
. "$here/lib.sh"
export WAYLAND_DISPLAY=wayland-sonavik-test  # named only: the window still uses the X display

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
shuffle_is() { [ "$(mpris shuffle)" = "$1" ]; }
activate() {
  gdbus call --session -d org.freedesktop.portal.Desktop -o /org/sonavik/FakePortal \
    -m org.sonavik.FakePortal.Activate "$1" >/dev/null
}
start_player() {
  (cd "$work/media" && exec "$work/sonavik" one.flac) &
  pid=$!
  timeout 60 xdotool search --sync --onlyvisible --name '^Sonavik( - .*)?$' >/dev/null || {
    echo "FAILED: the window did not appear"
    exit 1
  }
}
quit_player() {
  gdbus call --session -d org.mpris.MediaPlayer2.sonavik -o /org/mpris/MediaPlayer2 \
    -m org.mpris.MediaPlayer2.Quit >/dev/null || kill "$pid"
  wait "$pid" || true
  pid=""
}

ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=60" -ac 2 \
  -metadata title="Portal Tone" "$work/media/one.flac"
# Ctrl+Alt+P toggles shuffle (action 36), Ctrl+Alt+K and Alt+comma speak the elapsed time (13:
# the first one is proposed), Shift+Win+F5 raises the volume (11), Ctrl+F1 (0x70) plays or
# pauses (0).
cat >"$work/Sonavik.ini" <<'INI'
[Speech]
TrackChange=1
[Hotkeys]
Enabled=1
Count=5
Hotkey0=3,80,36
Hotkey1=3,75,13
Hotkey2=1,188,13
Hotkey3=12,116,11
Hotkey4=2,112,0
INI

# 1. With the portal.
/usr/bin/python3 "$here/fake_portal.py" "$work/bindings.json" >"$work/portal.out" &
portal_pid=$!
check "the stand-in portal is on the bus" eventually grep -q ready "$work/portal.out"
mark_transcript
start_player
check "the bindings arrive" eventually test -s "$work/bindings.json"
check "ids, descriptions and triggers are those of the actions" /usr/bin/python3 - "$work/bindings.json" <<'PY'
import json, sys
calls = json.load(open(sys.argv[1]))
assert len(calls) == 1, calls
shortcuts = calls[0]["shortcuts"]
ids = [s[0] for s in shortcuts]
assert len(shortcuts) == 39 and len(set(ids)) == 39, ids
expected = {
    "play-pause": ("Play/Pause", "CTRL+F1"),
    "volume-up": ("Volume Up", "SHIFT+LOGO+F5"),
    "speak-elapsed": ("Speak Elapsed", "CTRL+ALT+k"),
    "toggle-shuffle": ("Toggle Shuffle", "CTRL+ALT+p"),
    "toggle-3d-audio": ("Toggle 3D Audio", None),
    "toggle-mute": ("Toggle Mute", None),
}
table = dict((sid, props) for sid, props in shortcuts)
for sid, (description, trigger) in expected.items():
    props = table.get(sid)
    assert props is not None, (sid, ids)
    assert props["description"] == description, (sid, props)
    assert props.get("preferred_trigger") == trigger, (sid, props)
assert ids[0] == "play-pause" and ids[-1] == "toggle-mute", ids
PY
check "the player plays" eventually status_is Playing
coproc HOLDER { exec "$holder" 3 p; }
holder_pid=$HOLDER_PID
read -r -t 30 answer <&"${HOLDER[0]}" || answer=""
check "the player took no X11 grab: Ctrl+Alt+P is free ($answer)" [ "$answer" = held ]
kill "$holder_pid" 2>/dev/null || true
wait "$holder_pid" 2>/dev/null || true
holder_pid=""

mark_transcript
activate toggle-shuffle
check "Toggle Shuffle from the portal says it" said '^Shuffle on$'
check "and MPRIS shows it" eventually shuffle_is On
activate play-pause
check "Play/Pause from the portal pauses" eventually status_is Paused
activate play-pause
check "and plays again" eventually status_is Playing
mark_transcript
activate speak-elapsed
check "Speak Elapsed from the portal speaks a time" said '^[0-9]+(:[0-9]{2})+'
mark_transcript
activate no-such-action
activate toggle-shuffle
check "an unknown id does nothing, the next one works" said '^Shuffle off$'
check "the binding is logged" grep -q "global shortcut toggle-shuffle: CTRL+ALT+p" "$XDG_STATE_HOME/Sonavik/sonavik.log"
check "no unavailability notice" bash -c "! grep -q 'Global hotkeys are unavailable' '$SONAVIK_SPEECH_LOG'"
quit_player
kill "$portal_pid" 2>/dev/null || true
wait "$portal_pid" 2>/dev/null || true
portal_pid=""

# 2. A portal that does not offer the interface's version, then none at all: the notice.
/usr/bin/python3 "$here/fake_portal.py" "$work/bindings0.json" --version 0 >"$work/portal0.out" &
portal_pid=$!
check "the stand-in without the interface is on the bus" eventually grep -q ready "$work/portal0.out"
mark_transcript
start_player
check "no portal interface: the notice is spoken" said "^Global hotkeys are unavailable under Wayland\\."
check "nothing was bound" test ! -e "$work/bindings0.json"
quit_player
kill "$portal_pid" 2>/dev/null || true
wait "$portal_pid" 2>/dev/null || true
portal_pid=""

mark_transcript
start_player
check "no portal: the notice is spoken" said "^Global hotkeys are unavailable under Wayland\\."
check "the player still plays" eventually status_is Playing
quit_player

echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
