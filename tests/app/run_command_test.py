#!/usr/bin/env python3
"""The README's run command on a machine without a display or a sound server, in a terminal:
it starts both virtually and echoes announcements; Ctrl+C typed in the terminal closes the
player as File > Exit does (settings saved, log closed) before the virtual servers stop.

Usage: run_command_test.py PROGRAM RUN_PLAYER_SCRIPT
"""
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

program, script = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="sonavik-run-")
failures = []


def check(name, ok, detail=""):
    print(("ok: " if ok else "FAILED: ") + name + ("" if ok else " " + detail))
    if not ok:
        failures.append(name)


bindir = os.path.join(work, "bin")
os.makedirs(bindir)
shutil.copy(program, bindir)
shutil.copy(os.path.join(os.path.dirname(program), "sonavik-window.so"), bindir)
media = os.path.join(work, "tone.wav")
subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=30", media], check=True)

env = {k: v for k, v in os.environ.items()
       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS",
                    "AT_SPI_BUS_ADDRESS", "SONAVIK_SPEECH_LOG", "XDG_RUNTIME_DIR")}
for name in ("HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
    env[name] = os.path.join(work, name.lower())
env["TMPDIR"] = work

output = b""
child, terminal = pty.fork()
if child == 0:
    os.execve("/bin/bash", ["bash", script, os.path.join(bindir, "sonavik"), media], env)


def read_until(predicate, seconds):
    """Reads the terminal until predicate(output) holds or the deadline passes."""
    global output
    deadline = time.monotonic() + seconds
    while not predicate(output) and time.monotonic() < deadline:
        try:
            ready, _, _ = select.select([terminal], [], [], 0.5)
            if ready:
                chunk = os.read(terminal, 65536)
                if not chunk:
                    break
                output += chunk
        except OSError:  # the terminal closed: everyone has left it
            break
    return predicate(output)


started = read_until(lambda text: b"Window: Sonavik - tone.wav" in text, 180)
check("the player starts virtually and its title is echoed", started, output.decode(errors="replace")[-2000:])
check("it says it starts a virtual display", b"No display found: starting a virtual one" in output)
check("announcements are echoed", b"Announcements are echoed below" in output)
settings = os.path.join(bindir, "Sonavik.ini")
check("no settings file before the quit", not os.path.exists(settings))

os.write(terminal, b"\x03")  # Ctrl+C typed in the terminal: SIGINT to its foreground group
status = None
deadline = time.monotonic() + 120
while status is None and time.monotonic() < deadline:
    read_until(lambda text: False, 0.5)
    pid, code = os.waitpid(child, os.WNOHANG)
    if pid == child:
        status = code
if status is None:
    os.kill(child, signal.SIGKILL)
check("the run command ends after Ctrl+C", status is not None)

check("the settings are saved", os.path.exists(settings), output.decode(errors="replace")[-2000:])
log_path = os.path.join(env["XDG_STATE_HOME"], "Sonavik", "sonavik.log")
log = open(log_path, errors="replace").read() if os.path.exists(log_path) else ""
check("the log ends with the shutdown", "Sonavik logger stopped" in log, log[-1500:])
leftovers = [entry for entry in os.listdir(work) if entry.startswith("sonavik-session-")]
check("the virtual servers' folder is removed", not leftovers, str(leftovers))

shutil.rmtree(work, ignore_errors=True)
if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
print("all passed")
