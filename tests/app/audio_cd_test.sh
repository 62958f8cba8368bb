#!/usr/bin/env bash
# End to end: File > Play audio CD plays a disc image written here (SONAVIK_CD_DEVICE names it
# in place of a drive), says when there is no disc, and a disc handed over on the command line
# as the desktop does plays too. Results are read back from the speech transcript and the
# window title; sound from the null sink. Runs under tests/headless.sh --pulse.
set -euo pipefail
program=$1
. "$(dirname "$0")/lib.sh"

stop_program() {
  kill -TERM "$pid"
  local i
  for i in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { echo "FAILED: the program did not exit"; kill -9 "$pid"; }
  wait "$pid" || true
  pid=""
}

title_is() {  # title_is PATTERN: waits up to 30 s for the window title to match
  local i
  for i in $(seq 1 300); do
    xdotool getwindowname "$wid" | grep -Eq -- "$1" && return 0
    sleep 0.1
  done
  echo "--- title: $(xdotool getwindowname "$wid")"
  return 1
}

# Peak level of what the null sink plays during the next seconds.
sink_peak() {  # sink_peak SECONDS
  timeout "$1" parec -d ci_sink.monitor --format=float32le --rate=44100 --channels=2 --raw >"$work/capture.raw" 2>/dev/null || true
  python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(); n=len(d)//4
print(max((abs(v) for v in struct.unpack("<%df"%n, d[:n*4])), default=0.0))' "$work/capture.raw"
}

# Two tracks of 20 s each, a 440 Hz and a 660 Hz sine, as raw CD-DA sectors and a cue sheet.
python3 - "$work/media" <<'PY'
import math, struct, sys
folder = sys.argv[1]
rate, sector = 44100, 588
with open(folder + "/disc.bin", "wb") as out:
    for hz in (440, 660):
        frames = 20 * rate
        frames += -frames % sector
        out.write(b"".join(struct.pack("<hh", v, v) for v in
                           (int(8000 * math.sin(2 * math.pi * hz * i / rate)) for i in range(frames))))
with open(folder + "/disc.cue", "w") as cue:
    cue.write('FILE "disc.bin" BINARY\n'
              '  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
              '  TRACK 02 AUDIO\n    INDEX 01 00:20:00\n')
PY
printf 'not a disc\n' >"$work/media/nothing.cue"
cat >"$work/Sonavik.ini" <<'INI'
[Speech]
TrackChange=1
INI

# 1. File > Play audio CD with no disc says so.
export SONAVIK_CD_DEVICE="$work/media/nothing.cue"
start_program
key alt+f
key c
check "no disc is said" said '^No audio CD found$'
stop_program

# 2. File > Play audio CD plays the disc from its first track, heard on the sink.
export SONAVIK_CD_DEVICE="$work/media/disc.cue"
start_program
key alt+f
key c
check "the first track is announced" said '^Track 1$'
check "the window title names it" title_is '^Sonavik - Track 1$'
level=$(sink_peak 2)
check "the disc reached the null sink (peak $level)" python3 -c "import sys; sys.exit(0 if $level > 0.02 else 1)"
key ctrl+shift+t
check "its length is the track's" said '^0:20$'
key b
check "B goes on to track 2" said '^Track 2$'
stop_program
unset SONAVIK_CD_DEVICE

# 3. A disc handed over on the command line, as the desktop does, plays without the menu; so
# does one handed over by a remote control (MPRIS OpenUri).
start_program "cdda://$work/media/disc.cue"
check "the disc given on the command line plays" said '^Track 1$'
stop_program
start_program
mark_transcript
gdbus call --session -d org.mpris.MediaPlayer2.sonavik -o /org/mpris/MediaPlayer2 \
  -m org.mpris.MediaPlayer2.Player.OpenUri "cdda://$work/media/disc.cue" >/dev/null
check "the disc handed over MPRIS plays" said '^Track 1$'
stop_program

echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
