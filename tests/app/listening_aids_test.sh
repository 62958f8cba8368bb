#!/usr/bin/env bash
# End to end: the skip-silence keys and menu item of the real program, and two files cut from
# one sine played one after the other without a gap, recorded from the PulseAudio null sink.
# Runs under tests/headless.sh --pulse (virtual display, sound server with "ci_sink").
set -euo pipefail
program=$1
recorder=""
cleanup_more() { [ -n "$recorder" ] && kill "$recorder" 2>/dev/null || true; }
. "$(dirname "$0")/lib.sh"

key() {  # key KEYS...: focused main window, then the keys
  mark_transcript
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key --clearmodifiers "$@"
}

# One continuous 441 Hz sine of 8 s, cut after 5.3 s into an MP3 and a WAV file.
ffmpeg -loglevel error -y -f lavfi -i "aevalsrc=0.4*sin(2*PI*441*t)|0.4*sin(2*PI*441*t):s=44100:d=8" \
  -c:a pcm_f32le "$work/whole.wav"
ffmpeg -loglevel error -y -i "$work/whole.wav" -af atrim=end_sample=233730 -c:a libmp3lame -b:a 320k \
  "$work/media/first.mp3"
ffmpeg -loglevel error -y -i "$work/whole.wav" -af atrim=start_sample=233730,asetpts=N/SR/TB -c:a pcm_s16le \
  "$work/media/second.wav"
cat >"$work/Sonavik.ini" <<'INI'
[Speech]
TrackChange=1
INI

# Waits up to 60 s for the recorder's stream to exist on the server: what plays from then on
# is captured.
recorder_listens() {
  local i
  for i in $(seq 1 600); do
    [ -n "$(pactl list short source-outputs 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}

# Waits up to 60 s for the capture to hold SECONDS of sound after its first sounding sample
# (parec writes in blocks, and a loaded machine plays and records late).
captured_past() {
  python3 - "$work/capture.raw" "$1" <<'PY'
import struct, sys, time
path, wanted = sys.argv[1], float(sys.argv[2])
start = None
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    data = open(path, "rb").read()
    n = len(data) // 8
    if start is None:
        left = struct.unpack("<%df" % (2 * n), data[: n * 8])[0::2]
        start = next((i for i, v in enumerate(left) if abs(v) > 0.1), None)
    if start is not None and (n - start) / 44100 >= wanted:
        sys.exit(0)
    time.sleep(0.2)
sys.exit("the capture holds %d frames" % (len(open(path, "rb").read()) // 8))
PY
}

# Everything the sink plays from the program's start on, until the second file has played a
# while. The program starts once the recorder listens, so the capture holds the first file
# from its first sample.
parec -d ci_sink.monitor --format=float32le --rate=44100 --channels=2 --raw --latency-msec=50 \
  >"$work/capture.raw" 2>/dev/null &
recorder=$!
check "the recorder listens to the sink" recorder_listens
mark_transcript
(cd "$work/media" && exec "$work/sonavik" first.mp3 second.wav) &
pid=$!
wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Sonavik( - .*)?$' | head -n 1) || {
  echo "FAILED: the window did not appear"
  exit 1
}
check "the first file is announced" said '^first\.mp3$'

key s
check "S turns skipping silence on" said '^Skip silence on$'
key shift+s
check "Shift+S says the time saved" said '^Time saved: 0:00$'
key s
check "S turns it off" said '^Skip silence off$'

mark=0
check "the second file is announced when it follows" said '^second\.wav$'
# The join lies 5.3 s in and the check below looks half a second past it: 6.3 s are enough.
check "the sink played on past the join" captured_past 6.3
kill "$recorder" 2>/dev/null || true
wait "$recorder" 2>/dev/null || true
recorder=""

# Around the join the sine goes on without a gap or a jump: no stretch of silence, and no
# step larger than the sine's own between two samples.
check "the sink played the join without a gap" python3 - "$work/capture.raw" <<'PY'
import math, struct, sys
data = open(sys.argv[1], "rb").read()
n = len(data) // 8
left = struct.unpack("<%df" % (2 * n), data[: n * 8])[0::2]
start = next((i for i, v in enumerate(left) if abs(v) > 0.1), None)
if start is None:
    sys.exit("nothing was played")
end = n - 1
while end > start and abs(left[end]) < 0.1:
    end -= 1
seconds = (end - start) / 44100
# Half a second either side of the join, 233730 samples in.
body = left[start + 233730 - 22050 : min(end, start + 233730 + 22050)]
# The sine moves at most 0.4 * 2 pi * 441 / 44100 = 0.025 between samples; MP3 adds a little.
worst = max(abs(body[i + 1] - body[i]) for i in range(len(body) - 1))
quiet = run = 0
for v in body:
    run = run + 1 if abs(v) < 0.02 else 0
    quiet = max(quiet, run)
print("played %.2f s, largest step %.4f, longest quiet run %d samples" % (seconds, worst, quiet))
sys.exit(0 if seconds > 5.8 and len(body) > 40000 and worst < 0.04 and quiet < 8 else 1)
PY

key alt+F4
for i in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid" || true
pid=""
check "the choice is saved in [Extras]" grep -q '^SkipSilence=0$' "$work/Sonavik.ini"

echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
