#!/usr/bin/env python3
"""Silent gaps at the sound server's sink while the program plays a file in real time on a
busy machine, per tempo engine. Run it under the headless wrapper:
  tests/headless.sh --pulse -- bench/process/dropouts.py PROGRAM [SECONDS] [LOAD] [ENGINES]
SECONDS of playback are recorded (default 60) with LOAD busy processes running (default 11,
each a loop that never sleeps) and ENGINES the tempo engines to try, comma-separated
(default 0,1,2). The file is music-like, without pauses of its own, so any run of samples
below -60 dB longer than 20 ms between the first and the last sound is a gap the player
let happen. Prints per engine the gaps and the longest."""
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SINK_MONITOR = "ci_sink.monitor"
RATE = 44100
THRESHOLD = 0.001  # of full scale, -60 dB
MIN_GAP = 0.02     # seconds


def make_media(path, seconds):
    if os.path.exists(path) and os.path.getsize(path) > 0:
        return
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*331*t)+0.05*(random(0)-0.5)|"
                    "0.3*sin(2*PI*221*t)+0.2*sin(2*PI*330*t)+0.05*(random(1)-0.5)"
                    f":s={RATE}:d={seconds}", "-c:a", "pcm_s16le", path], check=True)


def record(command, env, seconds):
    """Plays with `command` and returns the sink's samples (left channel) from the first
    sound on, `seconds` long."""
    rec = subprocess.Popen(["parec", "-d", SINK_MONITOR, "--format=float32le", f"--rate={RATE}", "--channels=2",
                            "--raw", "--latency-msec=20"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    player = None
    try:
        time.sleep(0.5)  # the recorder is connected
        player = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        samples = []
        started = False
        fd = rec.stdout.fileno()
        rest = b""
        deadline = time.monotonic() + seconds + 30
        while len(samples) < seconds * RATE and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if not ready:
                continue
            data = rest + os.read(fd, 65536)
            n = len(data) // 8
            rest = data[n * 8:]
            left = struct.unpack("<%df" % (2 * n), data[:n * 8])[0::2]
            if not started:
                first = next((i for i, v in enumerate(left) if abs(v) > THRESHOLD), None)
                if first is None:
                    continue
                started = True
                left = left[first:]
            samples.extend(left)
        return samples
    finally:
        if player:
            player.terminate()
            try:
                player.wait(10)
            except subprocess.TimeoutExpired:
                player.kill()
                player.wait()
        rec.terminate()
        rec.wait()


def gaps(samples):
    """Lengths in seconds of the silent runs longer than MIN_GAP, before the last sound."""
    found = []
    run = 0
    for v in samples:
        if abs(v) <= THRESHOLD:
            run += 1
            continue
        if run > MIN_GAP * RATE:
            found.append(run / RATE)
        run = 0
    return found


def main():
    program = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    load = int(sys.argv[3]) if len(sys.argv) > 3 else 11
    engines = [int(e) for e in (sys.argv[4] if len(sys.argv) > 4 else "0,1,2").split(",")]
    media_dir = os.environ.get("MEDIA") or os.path.join(os.path.dirname(os.path.abspath(program)), "..",
                                                         "bench-media")
    os.makedirs(media_dir, exist_ok=True)
    media = os.path.join(media_dir, f"dropouts-{seconds + 15}s.wav")
    make_media(media, seconds + 15)
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(load)]
    try:
        for engine in engines:
            home = tempfile.mkdtemp()
            try:
                env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                           XDG_STATE_HOME=home + "/state", XDG_CACHE_HOME=home + "/cache", SONAVIK_SPEECHD="0",
                           SONAVIK_NO_UPDATE_CHECK="1")
                # A copy of the program keeps its settings beside itself.
                shutil.copy(program, home + "/sonavik")
                shutil.copy(os.path.join(os.path.dirname(program), "sonavik-window.so"), home)
                with open(home + "/Sonavik.ini", "w") as ini:
                    ini.write(f"[Advanced]\nTempoAlgorithm={engine}\n")
                heard = record([home + "/sonavik", media], env, seconds)
                if len(heard) < RATE:
                    print(f"engine {engine}: no sound", file=sys.stderr)
                    continue
                found = gaps(heard)
                longest = max(found, default=0.0)
                print(f"engine {engine} at load {load}: {len(found)} gaps in {len(heard) / RATE:.0f} s, "
                      f"longest {longest:.2f} s, silent {sum(found):.2f} s")
            finally:
                shutil.rmtree(home, ignore_errors=True)
    finally:
        for process in busy:
            process.kill()
            process.wait()


if __name__ == "__main__":
    main()
