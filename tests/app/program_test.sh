#!/usr/bin/env bash
# End to end: the real program shows its window and, however it is closed, saves every
# setting and writes its start and stop lines to the log. Runs on a virtual display.
set -euo pipefail
program=$1
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A portable copy: its settings file lives beside it.
cp "$program" "$work/sonavik"
cp "$(dirname "$program")/sonavik-window.so" "$work/"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export SONAVIK_SPEECH_LOG="$work/speech.log"
ini="$work/Sonavik.ini"
log="$work/state/Sonavik/sonavik.log"
failures=0
passed=0

check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failures=$((failures + 1))
  fi
}

start_program() {
  "$work/sonavik" "$@" &
  pid=$!
  wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Sonavik$' | head -n 1) || {
    echo "FAILED: the window did not appear"
    exit 1
  }
}

wait_exit() {  # wait_exit: waits up to 30 s, stores the exit code in $code
  local i
  for i in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAILED: the program did not exit"
    kill -9 "$pid"
  fi
  code=0
  wait "$pid" || code=$?
  pid=""
}

has_key() {  # has_key SECTION KEY: the key is in that section of the settings file
  awk -v s="[$1]" -v k="$2" '$0 == s {in_s = 1; next} /^\[/ {in_s = 0} in_s && index($0, k "=") == 1 {found = 1} END {exit !found}' "$ini"
}

# 1. Closed by SIGTERM (the run script's Ctrl+C does the same).
start_program
kill -TERM "$pid"
wait_exit
check "exit code 0 after SIGTERM" [ "$code" = 0 ]
check "settings file written" [ -s "$ini" ]
for pair in Playback/DeviceName Playback/Rate Playback/AllowMultipleInstances Advanced/BufferSize \
            Advanced/EQTrebleFreq SoundTouch/Algorithm Speedy/NonlinearSpeedup Signalsmith/TonalityLimit \
            Effects/ReverbAlgorithm Effects/RateStepMode MIDI/SincInterp YouTube/ApiKey YouTube/CacheLimitMB \
            Downloads/OrganizeByFeed Recording/Template Speech/YTHybrid Movement/Seek10t Movement/CurrentSeek \
            DSPEffects/ConvolutionIR DSPEffects/SpatialAudio DSPParams/ReverbMix DSPParams/SpatialZ \
            Video/VideoOutput General/Language State/TrackCount State/LastPosition; do
  check "key $pair" has_key "${pair%/*}" "${pair#*/}"
done
check "language follows an English locale" has_key General Language
grep -q '^Language=en$' "$ini" || { echo "FAILED: Language=en"; failures=$((failures + 1)); }

# 2. Closed with Alt+F4, which the program handles itself (File > Exit).
sed -i 's/^Volume=100$/Volume=55/' "$ini"
LANG=fr_FR.UTF-8 LANGUAGE= start_program
xdotool windowfocus --sync "$wid" 2>/dev/null || true
sleep 0.5
xdotool key --clearmodifiers alt+F4
wait_exit
check "exit code 0 after Alt+F4" [ "$code" = 0 ]
check "a changed setting survives a run" grep -q '^Volume=55$' "$ini"
check "the stored language is kept over the locale" grep -q '^Language=en$' "$ini"

# 3. Log: start and stop lines of both runs, in order.
check "log exists" [ -s "$log" ]
pattern=$(grep -o '\[INIT\] Sonavik logger started\|\[EXIT\] Sonavik logger stopped' "$log" | tr '\n' '|')
check "log lines of both runs" [ "$pattern" = "[INIT] Sonavik logger started|[EXIT] Sonavik logger stopped|[INIT] Sonavik logger started|[EXIT] Sonavik logger stopped|" ]

# 4. A French locale with no stored language gives the French interface.
sed -i '/^Language=/d' "$ini"
LANG=fr_FR.UTF-8 LANGUAGE= start_program
kill -TERM "$pid"
wait_exit
check "French chosen from the locale" grep -q '^Language=fr$' "$ini"

# 5. A file that cannot be played, given on the command line: the window is on screen before
# the error box, and a SIGTERM while the box is up still closes the program cleanly.
sed -i 's/^Language=fr$/Language=en/' "$ini"  # step 4 left the French interface
mkdir -p "$work/media"
printf 'not audio at all' >"$work/media/broken.mp3"
"$work/sonavik" "$work/media/broken.mp3" &
pid=$!
box_up() { grep -q 'Cannot play file' "$log" 2>/dev/null; }
visible_windows() { xdotool search --onlyvisible --name '^Sonavik' 2>/dev/null | wc -l; }
for i in $(seq 1 600); do box_up && [ "$(visible_windows)" -ge 2 ] && break; sleep 0.1; done
check "the error box came up" box_up
check "the main window is on screen behind the box" [ "$(visible_windows)" -ge 2 ]
stops=$(grep -c 'logger stopped' "$log")
sed -i 's/^TrackCount=.*/TrackCount=7/' "$ini"
kill -TERM "$pid"
wait_exit
check "exit code 0 after SIGTERM during a message box (code $code)" [ "$code" = 0 ]
check "settings saved after SIGTERM during a message box" grep -q '^TrackCount=0$' "$ini"
check "the log was closed" [ "$(grep -c 'logger stopped' "$log")" = $((stops + 1)) ]

# 6. A folder on the command line plays its audio files in ordinal order; an empty one is said.
mkdir -p "$work/album/disc" "$work/empty"
for name in b a; do
  ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=20" -ar 44100 "$work/album/$name.wav"
done
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=20" -ar 44100 "$work/album/disc/B.wav"
sed -i 's/^RememberState=0$/RememberState=1/' "$ini"
"$work/sonavik" "$work/album" &
pid=$!
title_has() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
for i in $(seq 1 300); do title_has 'a\.wav' && break; sleep 0.1; done
check "a folder on the command line plays its first file" title_has 'a\.wav'
kill -TERM "$pid"
wait_exit
check "the folder's files were kept as the playlist" grep -q '^TrackCount=3$' "$ini"
: >"$SONAVIK_SPEECH_LOG"
"$work/sonavik" "$work/empty" &
pid=$!
for i in $(seq 1 300); do grep -q 'No audio files found' "$SONAVIK_SPEECH_LOG" && break; sleep 0.1; done
check "an empty folder says so" grep -q 'No audio files found' "$SONAVIK_SPEECH_LOG"
for i in $(seq 1 300); do title_has 'a\.wav' && break; sleep 0.1; done
check "... and the last session comes back as without files" title_has 'a\.wav'
kill -TERM "$pid"
wait_exit

# 7. The window module is loaded only for the window: without it, a render still works and
# starting the window fails with a clear message instead of a crash.
mv "$work/sonavik-window.so" "$work/module.away"
"$work/sonavik" --render "$work/album/a.wav" "$work/rendered.wav" --seconds 1 2>/dev/null && rendered=0 || rendered=$?
check "a render runs without the window module (exit $rendered)" [ "$rendered" = 0 ]
code=0
"$work/sonavik" 2>"$work/stderr.txt" || code=$?
check "no window module: exit code 1 (got $code)" [ "$code" = 1 ]
check "no window module: the message names the file" grep -q "Cannot load the window module $work/sonavik-window.so" "$work/stderr.txt"
mv "$work/module.away" "$work/sonavik-window.so"

echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
