#!/usr/bin/env python3
"""Time from process start to the first non-silent sample at the sound server's sink, the
real program against mpv on the same file, best of N, run alternately. Run it under the
headless wrapper: tests/headless.sh --pulse -- bench/process/first_sound.py PROGRAM FILE [RUNS]

The sink's monitor is read by parec from before the player starts; every block that arrives
is stamped with the clock, so the recording's own latency is the same for both players."""
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SINK_MONITOR = "ci_sink.monitor"
THRESHOLD = 0.01  # of full scale


def first_sound(command, env):
    rec = subprocess.Popen(["parec", "-d", SINK_MONITOR, "--format=float32le", "--rate=44100", "--channels=2",
                            "--raw", "--latency-msec=5"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)  # the recorder is connected
        start = time.monotonic()
        player = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        heard = None
        deadline = start + 20
        fd = rec.stdout.fileno()
        rest = b""
        while heard is None and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if not ready:
                continue
            data = rest + os.read(fd, 65536)
            now = time.monotonic()
            n = len(data) // 4
            rest = data[n * 4:]
            if any(abs(v) > THRESHOLD for v in struct.unpack("<%df" % n, data[:n * 4])):
                heard = now - start
        player.terminate()
        try:
            player.wait(10)
        except subprocess.TimeoutExpired:
            player.kill()
            player.wait()
        return heard
    finally:
        rec.terminate()
        rec.wait()


def main():
    program, media = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    best = {"ours": None, "mpv": None}
    for _ in range(runs):
        home = tempfile.mkdtemp()
        try:
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                       XDG_STATE_HOME=home + "/state", XDG_CACHE_HOME=home + "/cache", SONAVIK_SPEECHD="0")
            # A copy of the program: it keeps its settings beside itself when it may.
            shutil.copy(program, home + "/sonavik")
            shutil.copy(os.path.join(os.path.dirname(program), "sonavik-window.so"), home)
            for name, command in (("ours", [home + "/sonavik", media]),
                                  ("mpv", ["mpv", "--no-config", "--no-video", "--really-quiet", "--ao=pulse", media])):
                t = first_sound(command, env)
                if t is None:
                    print(f"{name}: no sound within 20 s", file=sys.stderr)
                    continue
                if best[name] is None or t < best[name]:
                    best[name] = t
        finally:
            shutil.rmtree(home, ignore_errors=True)
    ours, mpv = best["ours"], best["mpv"]
    if ours is None or mpv is None:
        sys.exit(1)
    print(f"{'first sound after start':<28} ours {ours:7.3f} s  anchor {mpv:7.3f} s  ratio {ours / mpv:.2f}")


if __name__ == "__main__":
    main()
