#!/usr/bin/env python3
"""The console player's CPU use while idle: started in a pseudo-terminal with its own settings
folder, once with nothing open and once with a file paused, then its user and system time is
read from /proc/PID/stat over a measuring window (30 s by default). Prints the percent of one
core for each case; the goal is under 0.5 %. Needs a sound server (run it under
tests/headless.sh --pulse, or on a desktop) and ffmpeg.

usage: console_idle.py PATH/TO/sonavik [SECONDS]"""
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import threading
import time

program = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
ticks = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def measure(work, args, keys):
    master, slave = pty.openpty()
    env = dict(os.environ, HOME=f"{work}/home", XDG_CONFIG_HOME=f"{work}/config",
               XDG_STATE_HOME=f"{work}/state", XDG_DATA_HOME=f"{work}/data", XDG_CACHE_HOME=f"{work}/cache",
               SONAVIK_SPEECHD="0")
    env.pop("DISPLAY", None)
    process = subprocess.Popen([f"{work}/sonavik", "--console", *args], cwd=work, stdin=slave, stdout=slave,
                               stderr=subprocess.DEVNULL, env=env, start_new_session=True)
    output = []

    def read():
        try:
            while data := os.read(master, 4096):
                output.append(data)
        except OSError:
            pass

    threading.Thread(target=read, daemon=True).start()
    deadline = time.monotonic() + 60
    while b"q quits" not in b"".join(output) and time.monotonic() < deadline:
        time.sleep(0.1)
    if keys:
        time.sleep(1.0)
        os.write(master, keys)
    time.sleep(3.0)  # start-up work settles
    start_ticks, start = cpu_ticks(process.pid), time.monotonic()
    time.sleep(seconds)
    used = (cpu_ticks(process.pid) - start_ticks) / ticks
    elapsed = time.monotonic() - start
    os.write(master, b"q")
    try:
        process.wait(30)
    except subprocess.TimeoutExpired:
        process.kill()
    os.close(slave)
    os.close(master)
    return 100.0 * used / elapsed


work = tempfile.mkdtemp()
try:
    shutil.copy(program, f"{work}/sonavik")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=44100:duration=600", "-ac", "2", f"{work}/long.wav"],
                   check=True)
    print(f"console idle, nothing open: {measure(work, [], b''):.3f} % of one core over {seconds:.0f} s")
    print(f"console idle, file paused:  {measure(work, ['long.wav'], b'c'):.3f} % of one core over {seconds:.0f} s")
finally:
    shutil.rmtree(work, ignore_errors=True)
