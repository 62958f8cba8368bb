#!/usr/bin/python3
"""End to end: an Ogg book and an M4B book crossed by chapters with the keys (period selects
the chapter unit, Left and Right move), with the spoken texts read from the speech transcript;
the jump-to-time dialog walked through the accessibility tree (every control named and
reachable by Tab) and a typed time seeking. Runs the real program under tests/headless.sh
--pulse --a11y."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

program = sys.argv[1]
work = tempfile.mkdtemp()
media = os.path.join(work, "media")
os.makedirs(media)
shutil.copy(program, os.path.join(work, "sonavik"))
speech_log = os.path.join(work, "speech.log")
open(speech_log, "w").close()
env = dict(os.environ, HOME=work + "/home", XDG_CONFIG_HOME=work + "/config", XDG_STATE_HOME=work + "/state",
           XDG_DATA_HOME=work + "/data", XDG_CACHE_HOME=work + "/cache", SONAVIK_SPEECHD="0",
           SONAVIK_SPEECH_LOG=speech_log)
failures = []
passed = 0

TITLES = ["Opening", "The Road", "Caf\u00e9 Scene", "Ending"]
STARTS = [0, 15, 30, 45]
LENGTH = 90


def check(name, condition):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(name)
        print("FAILED:", name)


def wait_for(predicate, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        try:
            value = predicate()
        except GLib.GError:
            value = None  # the accessibility tree changed while it was read (a window closed)
        if value:
            return value
        time.sleep(0.1)
    return None


def lines():
    with open(speech_log, encoding="utf-8") as f:
        return f.read().splitlines()


class Transcript:
    """What was said after a mark; `said` waits for the next line matching a pattern."""

    def __init__(self):
        self.seen = len(lines())

    def said(self, pattern, seconds=20):
        def match():
            fresh = lines()[self.seen:]
            for i, line in enumerate(fresh):
                if re.fullmatch(pattern, line):
                    self.seen += i + 1
                    return True
            return False
        found = wait_for(match, seconds)
        if not found:
            print("--- transcript since the mark:", lines()[self.seen:])
        return bool(found)


def tone_args():
    return ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "sine=frequency=330:sample_rate=22050:duration=%d" % LENGTH]


def vorbis_book(name):
    """Chapters as Vorbis comments: CHAPTER001=00:00:00.000, CHAPTER001NAME=..."""
    comments = []
    for i, start in enumerate(STARTS):
        comments += ["-metadata", "CHAPTER%03d=00:%02d:%02d.000" % (i + 1, start // 60, start % 60),
                     "-metadata", "CHAPTER%03dNAME=%s" % (i + 1, TITLES[i])]
    subprocess.run(tone_args() + comments + ["-c:a", "libvorbis", os.path.join(media, name)], check=True)


def book(name, codec):
    """Chapters in the container's own chapter list."""
    meta = os.path.join(work, name + ".txt")
    with open(meta, "w", encoding="utf-8") as f:
        f.write(";FFMETADATA1\ntitle=Book\n")
        for i, start in enumerate(STARTS):
            end = STARTS[i + 1] if i + 1 < len(STARTS) else LENGTH
            f.write("[CHAPTER]\nTIMEBASE=1/1000\nSTART=%d\nEND=%d\ntitle=%s\n" % (start * 1000, end * 1000, TITLES[i]))
    subprocess.run(tone_args() + ["-i", meta, "-map", "0", "-map_metadata", "1", "-map_chapters", "1"] + codec + [os.path.join(media, name)],
                   check=True)


def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "sonavik":
            return app
    return None


def frames(app):
    return [child for child in app if child is not None and child.getRole() == pyatspi.ROLE_FRAME]


def frame_named(app, name):
    return next((f for f in frames(app) if f.name == name), None)


def key(*keys):
    subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Sonavik", "windowfocus", "--sync"],
                   check=False, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for k in keys:
        subprocess.run(["xdotool", "key", "--clearmodifiers", k], check=False)
        time.sleep(0.3)


def labelled_by(accessible):
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return relation.getTarget(0).name
    return None


CONTROL_ROLES = (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX,
                 pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_LIST, pyatspi.ROLE_SPIN_BUTTON)


def crossed_by_chapters(t, ext):
    """From the start of a book: period picks chapters, Right and Left cross them."""
    key("period")
    check("%s: period selects the chapter unit" % ext, t.said(r"1 chapter"))
    key("Right")
    check("%s: Right goes to chapter 2" % ext, t.said(r"Chapter 2: The Road"))
    key("Right")
    check("%s: Right goes to chapter 3 (UTF-8 title)" % ext, t.said("Chapter 3: Caf\u00e9 Scene"))
    key("Left")
    check("%s: Left just after a start goes to the chapter before" % ext, t.said(r"Chapter 2: The Road"))
    key("Left")
    check("%s: Left again goes to chapter 1" % ext, t.said(r"Chapter 1: Opening"))
    key("Left")
    check("%s: Left in the first chapter says Beginning" % ext, t.said(r"Beginning"))
    key("Right", "Right", "Right")
    check("%s: three times Right reaches the last chapter" % ext, t.said(r"Chapter 4: Ending"))
    key("comma")
    check("%s: comma goes back to 5 seconds" % ext, t.said(r"5 seconds"))


def type_into_dialog(dialog, typed):
    """Types into the dialog's field (its offer is selected, so typing replaces it) and checks
    the field holds exactly that, typing again when a key got lost on a loaded machine."""
    entry = pyatspi.findDescendant(dialog, lambda a: a.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY))
    for attempt in range(3):
        if attempt:
            subprocess.run(["xdotool", "key", "ctrl+a"], check=False)
        subprocess.run(["xdotool", "type", "--delay", "40", typed], check=False)
        if entry is None or wait_for(lambda: entry.queryText().getText(0, -1) == typed, 5):
            return True
    return False


def walk_jump_dialog(app, dialog):
    controls = pyatspi.findAllDescendants(dialog, lambda a: a.getRole() in CONTROL_ROLES)
    names = []
    for control in controls:
        name = control.name or labelled_by(control)
        names.append(name)
        check("control of role %s has a name (%r)" % (control.getRoleName(), name), bool(name))
    check("the dialog has its field, OK and Cancel: %s" % names,
          "Enter time (mm:ss or hh:mm:ss):" in names and "OK" in names and "Cancel" in names)
    entry = next((c for c in controls if c.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY)), None)
    check("the field is labelled by the prompt", entry is not None and labelled_by(entry) == "Enter time (mm:ss or hh:mm:ss):")
    text = entry.queryText().getText(0, -1) if entry is not None else ""
    check("the field offers the current position (%r)" % text, re.fullmatch(r"0:[0-5][0-9]", text) is not None)

    # Tab from the field visits every control and comes back to the field.
    def focused():
        return next((c for c in controls if c.getState().contains(pyatspi.STATE_FOCUSED)), None)
    start = wait_for(focused, 10)
    if start is None:
        # Without a window manager GTK may report no focus: at least every control takes it.
        print("no focused state reported: checking that every control can take the focus")
        for control in controls:
            check("%r is reachable by Tab" % (control.name or labelled_by(control)),
                  control.getState().contains(pyatspi.STATE_FOCUSABLE))
        return
    visited = [start]
    for _ in range(len(controls) + 1):
        subprocess.run(["xdotool", "key", "Tab"], check=False)
        now = wait_for(lambda: (lambda f: f if f is not None and f is not visited[-1] else None)(focused()), 5)
        if now is None:
            break
        visited.append(now)
        if now == start:
            break
    for control in controls:
        check("%r is reachable by Tab" % (control.name or labelled_by(control)),
              any(control == v for v in visited))


process = None
try:
    vorbis_book("book.ogg")
    book("book.m4b", ["-c:a", "aac", "-f", "mp4"])

    process = subprocess.Popen([os.path.join(work, "sonavik"), "book.ogg"], env=env, cwd=media)
    app = wait_for(find_app)
    check("the program is on the accessibility bus", app is not None)
    if app is None:
        raise SystemExit(1)
    check("the window names the book", wait_for(lambda: frame_named(app, "Sonavik - book.ogg"), 30) is not None)
    t = Transcript()
    crossed_by_chapters(t, "ogg")

    # The M4B comes from a second start, which hands it to the running program.
    subprocess.run([os.path.join(work, "sonavik"), "book.m4b"], env=env, cwd=media, timeout=60, check=False)
    # Its title tag names it in the window title.
    check("the M4B replaces the Ogg book", wait_for(lambda: frame_named(app, "Sonavik - Book"), 30) is not None)
    t = Transcript()
    crossed_by_chapters(t, "m4b")

    # Jump to time: J opens the dialog on the current position.
    key("Home")
    key("j")
    dialog = wait_for(lambda: frame_named(app, "Jump to Time"), 20)
    check("J opens a window titled Jump to Time", dialog is not None)
    if dialog is not None:
        walk_jump_dialog(app, dialog)
        subprocess.run(["xdotool", "key", "Escape"], check=False)
        check("Escape closes the dialog", wait_for(lambda: frame_named(app, "Jump to Time") is None, 10) is not None)

    # Typed forms: the selected offer is replaced by what is typed; Return seeks.
    t = Transcript()
    # Just after a seek the position heard through the sound server can read up to a second
    # before the target.
    for typed, spoken in (("1:02", r"1:0[1-4]"), ("0:00:50", r"0:(49|5[0-2])"), ("20.5", r"0:(19|2[0-2])")):
        key("j")
        if wait_for(lambda: frame_named(app, "Jump to Time"), 20) is None:
            check("the dialog opens for %s" % typed, False)
            continue
        dialog = frame_named(app, "Jump to Time")
        check("the field holds %s" % typed, type_into_dialog(dialog, typed))
        subprocess.run(["xdotool", "key", "Return"], check=False)
        wait_for(lambda: frame_named(app, "Jump to Time") is None, 10)
        key("ctrl+shift+e")
        check("typing %s seeks there" % typed, t.said(spoken))
    # Letters change nothing.
    key("j")
    dialog = wait_for(lambda: frame_named(app, "Jump to Time"), 20)
    if dialog is not None:
        check("the field holds letters", type_into_dialog(dialog, "soon"))
        subprocess.run(["xdotool", "key", "Return"], check=False)
        wait_for(lambda: frame_named(app, "Jump to Time") is None, 10)
        key("ctrl+shift+e")
        check("letters do not seek", t.said(r"0:2[0-4]"))
finally:
    if process is not None:
        process.terminate()
        try:
            code = process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            code = -9
        check("the program exits cleanly on SIGTERM (code %s)" % code, code == 0)
    shutil.rmtree(work, ignore_errors=True)

print("%d passed, %d failed" % (passed, len(failures)))
sys.exit(1 if failures else 0)
