#!/usr/bin/python3
"""End to end: an Ogg book and an M4B book crossed by chapters with the keys (period selects
the chapter unit, Left and Right move), with the spoken texts read from the speech transcript;
the jump-to-time dialog walked through the accessibility tree (every control named and
reachable by Tab) and a typed time seeking. Runs the real program under tests/headless.sh
--pulse --a11y."""
import os
import re
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import check, frame, labelled_by, wait_for  # noqa: E402

work = e2e.setup(sys.argv[1])
media = e2e.media

TITLES = ["Opening", "The Road", "Caf\u00e9 Scene", "Ending"]
STARTS = [0, 15, 30, 45]
LENGTH = 90


def said(pattern, seconds=30):
    """The next line since the mark that is exactly `pattern`; the mark moves past it."""
    return e2e.said_next(lambda line: re.fullmatch(pattern, line) is not None, seconds)


def key(*keys):
    """Keys to the main window, one at a time: each seek is heard before the next key."""
    e2e.focus_window("Sonavik.*")
    for k in keys:
        e2e.key(k)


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


def crossed_by_chapters(ext):
    """From the start of a book: period picks chapters, Right and Left cross them."""
    key("period")
    check("%s: period selects the chapter unit" % ext, said(r"1 chapter"))
    key("Right")
    check("%s: Right goes to chapter 2" % ext, said(r"Chapter 2: The Road"))
    key("Right")
    check("%s: Right goes to chapter 3 (UTF-8 title)" % ext, said("Chapter 3: Caf\u00e9 Scene"))
    key("Left")
    check("%s: Left just after a start goes to the chapter before" % ext, said(r"Chapter 2: The Road"))
    key("Left")
    check("%s: Left again goes to chapter 1" % ext, said(r"Chapter 1: Opening"))
    key("Left")
    check("%s: Left in the first chapter says Beginning" % ext, said(r"Beginning"))
    key("Right", "Right", "Right")
    check("%s: three times Right reaches the last chapter" % ext, said(r"Chapter 4: Ending"))
    key("comma")
    check("%s: comma goes back to 5 seconds" % ext, said(r"5 seconds"))


def walk_jump_dialog(app, dialog):
    controls = pyatspi.findAllDescendants(dialog, lambda a: a.getRole() in e2e.CONTROLS)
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
    visited, _ = e2e.tab_round(focused, len(controls) + 4)
    if visited is None:
        # Without a window manager GTK may report no focus: at least every control takes it.
        print("no focused state reported: checking that every control can take the focus")
        for control in controls:
            check("%r is reachable by Tab" % (control.name or labelled_by(control)),
                  control.getState().contains(pyatspi.STATE_FOCUSABLE))
        return
    for control in controls:
        check("%r is reachable by Tab" % (control.name or labelled_by(control)),
              any(control == v for v in visited))


process = None
try:
    vorbis_book("book.ogg")
    book("book.m4b", ["-c:a", "aac", "-f", "mp4"])

    process = e2e.start("book.ogg")
    app = wait_for(e2e.find_app)
    check("the program is on the accessibility bus", app is not None)
    if app is None:
        raise SystemExit(1)
    check("the window names the book", wait_for(lambda: frame(app, "Sonavik - book.ogg"), 30) is not None)
    e2e.mark()
    crossed_by_chapters("ogg")

    # The M4B comes from a second start, which hands it to the running program.
    subprocess.run([e2e.program, "book.m4b"], env=e2e.env, cwd=media, timeout=60, check=False)
    # Its title tag names it in the window title.
    check("the M4B replaces the Ogg book", wait_for(lambda: frame(app, "Sonavik - Book"), 30) is not None)
    e2e.mark()
    crossed_by_chapters("m4b")

    # Jump to time: J opens the dialog on the current position.
    key("Home")
    key("j")
    dialog = wait_for(lambda: frame(app, "Jump to Time"), 20)
    check("J opens a window titled Jump to Time", dialog is not None)
    if dialog is not None:
        walk_jump_dialog(app, dialog)
        e2e.key("Escape")
        check("Escape closes the dialog", wait_for(lambda: frame(app, "Jump to Time") is None, 10) is not None)

    # Typed forms: the selected offer is replaced by what is typed; Return seeks.
    e2e.mark()
    # Just after a seek the position heard through the sound server can read up to a second
    # before the target.
    for typed, spoken in (("1:02", r"1:0[1-4]"), ("0:00:50", r"0:(49|5[0-2])"), ("20.5", r"0:(19|2[0-2])")):
        key("j")
        if wait_for(lambda: frame(app, "Jump to Time"), 20) is None:
            check("the dialog opens for %s" % typed, False)
            continue
        dialog = frame(app, "Jump to Time")
        check("the field holds %s" % typed, e2e.type_into_dialog(dialog, typed))
        e2e.key("Return")
        wait_for(lambda: frame(app, "Jump to Time") is None, 10)
        key("ctrl+shift+e")
        check("typing %s seeks there" % typed, said(spoken))
    # Letters change nothing.
    key("j")
    dialog = wait_for(lambda: frame(app, "Jump to Time"), 20)
    if dialog is not None:
        check("the field holds letters", e2e.type_into_dialog(dialog, "soon"))
        e2e.key("Return")
        wait_for(lambda: frame(app, "Jump to Time") is None, 10)
        key("ctrl+shift+e")
        check("letters do not seek", said(r"0:2[0-4]"))
finally:
    if process is not None:
        code = e2e.stop(process)
        check("the program exits cleanly on SIGTERM (code %s)" % code, code == 0)
    e2e.cleanup()

e2e.finish()
