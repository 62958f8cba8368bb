#!/usr/bin/env python3
"""End to end: the console player in a pseudo-terminal. Keys typed into the terminal run the
window's commands (arrow keys arrive as escape sequences), announcements come out as lines,
a command that needs a dialog says so, and the terminal's settings are back as they were after
q, after SIGTERM and after a crash signal. Runs under tests/headless.sh --pulse (the sound
server with "ci_sink"); the player opens no window."""
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

program = sys.argv[1]
work = tempfile.mkdtemp()
failures = []


def check(name, ok, detail=""):
    if not ok:
        failures.append(name)
        print(f"FAILED: {name} {detail}")


class Console:
    """The program on the slave side of a fresh pseudo-terminal, its output collected."""

    def __init__(self, *args):
        self.master, self.slave = pty.openpty()
        self.before = termios.tcgetattr(self.slave)
        env = dict(os.environ, HOME=f"{work}/home", XDG_CONFIG_HOME=f"{work}/config",
                   XDG_STATE_HOME=f"{work}/state", XDG_DATA_HOME=f"{work}/data",
                   XDG_CACHE_HOME=f"{work}/cache", SONAVIK_SPEECHD="0")
        env.pop("SONAVIK_SPEECH_LOG", None)
        env.pop("DISPLAY", None)  # no window may be needed
        self.process = subprocess.Popen([f"{work}/sonavik", "--console", *args], cwd=f"{work}/media",
                                        stdin=self.slave, stdout=self.slave, stderr=subprocess.DEVNULL,
                                        env=env, start_new_session=True)
        self.output = ""
        self.seen = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.output += data.decode("utf-8", "replace")

    def lines(self):
        with self.lock:
            return [line.strip("\r") for line in self.output.split("\n")]

    def said(self, pattern, timeout=30.0):
        """Waits for a line after the last answered one that matches; True when it came."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self.lines()
            for i in range(self.seen, len(lines)):
                if re.search(pattern, lines[i]) and (i < len(lines) - 1 or self.process.poll() is not None):
                    self.seen = i + 1
                    return True
            time.sleep(0.05)
        print(f"--- no line matching {pattern!r} after line {self.seen}:")
        print("\n".join(self.lines()))
        print("---")
        return False

    def key(self, data):
        os.write(self.master, data if isinstance(data, bytes) else data.encode())

    def wait_exit(self, timeout=60.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return "timed out"

    def settings_back(self):
        return termios.tcgetattr(self.slave) == self.before

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.slave)
        os.close(self.master)


try:
    shutil.copy(program, f"{work}/sonavik")
    os.makedirs(f"{work}/media")
    for name, hz, seconds in (("book.wav", 440, 180), ("song.wav", 660, 60)):
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"sine=frequency={hz}:sample_rate=8000:duration={seconds}", "-ac", "1",
                        f"{work}/media/{name}"], check=True)
    with open(f"{work}/Sonavik.ini", "w") as ini:
        ini.write("[Playback]\nRememberPosMinutes=1\nVolume=50\n[Speech]\nTrackChange=1\nVolume=1\n")

    # 1. Keys in, lines out; q quits, saving the settings.
    c = Console("book.wav", "song.wav")
    check("the player greets", c.said(r"^Console player\. F12 describes keys, q quits\."))
    c.seen = 0  # the greeting and the first item may come as one utterance
    check("the first item is announced", c.said(r"book\.wav"))
    raw = termios.tcgetattr(c.slave)
    check("the terminal is in raw mode", raw[3] & (termios.ICANON | termios.ECHO) == 0)
    c.key("\x05")  # Ctrl+E: what a terminal sends for Ctrl+Shift+E too
    check("Ctrl+Shift+E says the elapsed time", c.said(r"^0:[0-5][0-9]$"))
    c.key("\x14")  # Ctrl+T: total time (the sleep timer needs a dialog)
    check("Ctrl+Shift+T says the total time", c.said(r"^3:00$"))
    c.key("\x1b[1;5A")  # Ctrl+Up
    check("Ctrl+Up raises the volume", c.said(r"^Volume 52%$"))
    c.key("\x1b[A")  # Up: the current effect parameter
    check("Up adjusts the effect parameter", c.said(r"^(Volume|Pitch|Tempo|Rate) "))
    c.key("\x1bOB")  # Down in the terminal's application mode
    check("Down (SS3) adjusts it back", c.said(r"^(Volume|Pitch|Tempo|Rate) "))
    c.key("u")
    check("U mutes", c.said(r"^Muted$"))
    c.key("u")
    check("U unmutes", c.said(r"^Unmuted$"))
    c.key("s")  # the same command as the window's, skip silence among them
    check("S turns skip silence on", c.said(r"^Skip silence on$"))
    c.key("s")
    check("S turns it off again", c.said(r"^Skip silence off$"))
    c.key("j")
    check("J (jump to time) needs a dialog", c.said(r"^Not available in the console$"))
    c.key("b")
    check("B goes to the next item", c.said(r"song\.wav"))
    c.key("\x1b[1;5A")
    check("the volume goes on from where it was", c.said(r"^Volume 54%$"))
    c.key("\x1b")  # a lone Escape is no command and no stray key
    time.sleep(0.3)  # (a key right behind it would read as Alt+key, as in any terminal)
    c.key("9")     # the digit row speaks tags and stream facts
    check("9 speaks the duration", c.said(r"^Duration: 1 minutes?, 0 seconds$"))
    c.key("q")
    check("q quits cleanly", c.wait_exit() == 0, str(c.process.returncode))
    check("the terminal is restored after q", c.settings_back())
    ini = open(f"{work}/Sonavik.ini").read()
    check("the settings were saved", re.search(r"(?m)^Volume=54$", ini) is not None, ini)
    c.close()

    # 2. SIGTERM: quits, restoring the terminal.
    c = Console("song.wav")
    check("second start", c.said(r"song\.wav"))
    c.process.send_signal(signal.SIGTERM)
    check("SIGTERM quits cleanly", c.wait_exit() == 0, str(c.process.returncode))
    check("the terminal is restored after SIGTERM", c.settings_back())
    c.close()

    # 3. Ctrl+C as a key quits like q.
    c = Console("song.wav")
    check("third start", c.said(r"song\.wav"))
    c.key("\x03")
    check("Ctrl+C quits cleanly", c.wait_exit() == 0, str(c.process.returncode))
    check("the terminal is restored after Ctrl+C", c.settings_back())
    c.close()

    # 4. A crash signal still gives the terminal back.
    c = Console("song.wav")
    check("fourth start", c.said(r"song\.wav"))
    c.process.send_signal(signal.SIGABRT)
    code = c.wait_exit()
    check("SIGABRT ends the program by that signal", code == -signal.SIGABRT, str(code))
    check("the terminal is restored after a crash signal", c.settings_back())
    c.close()
finally:
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
print("console test passed")
