#!/usr/bin/python3
"""End to end: bookmarks (M, the Bookmarks dialog, jumping to another file's bookmark, removing
the last row), the scheduler (its dialog and the event editor, an event that plays, is spoken
and stops after its duration) and the sleep timer (set, time left, cancel, the warning, the
fade and the pause with the position saved). Every new dialog is walked through the
accessibility tree: every control named and reachable by Tab. Runs the real program under
tests/headless.sh --pulse --a11y with SONAVIK_TEST_MINUTE_MS shortening the minute."""
import array
import os
import re
import sqlite3
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import (check, controls_of, focus_window, frame, key, labelled_by, mark, name_of, rows_are, said,  # noqa: E402
                 tone, type_text, wait_for)

MINUTE_MS = 300
work = e2e.setup(sys.argv[1], settings="[Playback]\nRememberPosMinutes=1\n[Speech]\nTrackChange=1\n",
                 extra_env={"SONAVIK_TEST_MINUTE_MS": str(MINUTE_MS)})
media = e2e.media


def walk(dialog, title):
    """Every shown control has a name, and Tab from the focused one visits them all."""
    focus_window(re.escape(title))
    controls = controls_of(dialog)
    names = [name_of(c) for c in controls]
    unnamed = e2e.unnamed(controls)
    check("%s: every control is named (unnamed: %s)" % (title, unnamed), controls and not unnamed)

    def focused():
        for c in controls:
            if c.getState().contains(pyatspi.STATE_FOCUSED) or e2e.focused(c) is not None:
                return c
        return None
    # A combo box keeps the focus on an inner button the tree does not show: Tab on past it.
    visited, _ = e2e.tab_round(focused, 2 * len(controls) + 2)
    if visited is None:
        print("%s: no focused state reported: checking that every control can take the focus" % title)
        for c in controls:
            # A combo box takes the focus on its inner button, which the tree does not show.
            focusable = c.getRole() == pyatspi.ROLE_COMBO_BOX or c.getState().contains(pyatspi.STATE_FOCUSABLE)
            check("%s: %r can take the focus" % (title, name_of(c)), focusable)
        return names
    check("%s: Tab comes back round to the first control" % title, visited[-1] == visited[0] and len(visited) > 1)
    for c in controls:
        reached = c.getRole() == pyatspi.ROLE_COMBO_BOX or any(c == v for v in visited)
        check("%s: %r is reachable by Tab" % (title, name_of(c)), reached)
    return names


def field(dialog, label):
    return pyatspi.findDescendant(dialog, lambda a: a.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY)
                                  and labelled_by(a) == label)


def set_field(dialog, label, text):
    control = field(dialog, label)
    if control is None:
        print("no field labelled", label)
        return False
    control.queryEditableText().setTextContents(text)
    return wait_for(lambda: control.queryText().getText(0, -1) == text, 5) is not None


def database_rows(sql):
    connection = sqlite3.connect(os.path.join(work, "Sonavik.db"), timeout=10)
    try:
        return connection.execute(sql).fetchall()
    finally:
        connection.close()


def window_level(samples, rate, start_s, end_s):  # RMS of a stereo float capture
    part = samples[int(start_s * rate) * 2:int(end_s * rate) * 2]
    return (sum(x * x for x in part) / len(part)) ** 0.5 if part else 0.0


one = tone("one.wav", 440, 40)
two = tone("two.wav", 550, 40)
book = tone("book.wav", 330, 150)
process = None
parec = None

try:
    process = e2e.start("one.wav", "two.wav")
    app = wait_for(e2e.find_app, 60)
    check("the program is on the accessibility bus", app is not None)
    if app is None:
        raise SystemExit(1)
    check("the first file plays", said(r"^one\.wav$"))
    focus_window(r"Sonavik.*")

    # --- Bookmarks: one in two.wav at 0:05, then two in one.wav at 0:10 and 0:15.
    mark()
    key("b")
    check("B goes to two.wav", said(r"^two\.wav$"))
    key("c", "Home", "Right")
    mark()
    key("m")
    check("M says Bookmark added", said(r"^Bookmark added$"))
    key("Home")
    mark()
    key("z")
    check("Z goes back to one.wav", said(r"^one\.wav$"))
    key("c", "Home", "Right", "Right")
    key("m")
    key("Right")
    mark()
    key("m")
    check("the second bookmark in one.wav is added", said(r"^Bookmark added$"))
    check("three bookmarks are stored", wait_for(lambda: len(database_rows("SELECT id FROM bookmarks")) == 3, 10))

    key("ctrl+m")
    dialog = wait_for(lambda: frame(app, "Bookmarks"))
    check("Ctrl+M opens the Bookmarks dialog", dialog is not None)
    if dialog is not None:
        check("the current file's bookmarks, newest first",
              rows_are(dialog, ["one.wav @ 0:15", "one.wav @ 0:10"]))
        names = walk(dialog, "Bookmarks")
        check("the dialog names its parts: %s" % names,
              "Show:" in names and "Bookmarks" in names and "Close" in names)
        combo = next((c for c in controls_of(dialog) if c.getRole() == pyatspi.ROLE_COMBO_BOX), None)
        check("the combo shows Current file", combo is not None and combo.name == "Current file")
        # All bookmarks, then the last row (two.wav's) is jumped to.
        focus_window("Bookmarks")
        key("shift+Tab", "Down")
        check("All bookmarks lists every file's bookmarks",
              rows_are(dialog, ["one.wav @ 0:15", "one.wav @ 0:10", "two.wav @ 0:05"]))
        mark()
        key("End")
        key("Return")
        check("the dialog closes on Enter", wait_for(lambda: frame(app, "Bookmarks") is None, 15) is not None)
        check("Enter switches to the other file", said(r"^two\.wav$"))
        focus_window(r"Sonavik.*")
        mark()
        key("ctrl+shift+e")
        check("and plays from its bookmark", said(r"^0:0[5-8]$"))

    # Delete on the last row removes it and keeps a row selected.
    key("ctrl+m")
    dialog = wait_for(lambda: frame(app, "Bookmarks"))
    if dialog is not None:
        check("the current file is now two.wav", rows_are(dialog, ["two.wav @ 0:05"]))
        focus_window("Bookmarks")
        key("shift+Tab", "Down")
        check("All again", rows_are(dialog, ["one.wav @ 0:15", "one.wav @ 0:10", "two.wav @ 0:05"]))
        mark()
        key("End", "Delete")
        check("Delete says Bookmark removed", said(r"^Bookmark removed$"))
        check("the last row is gone", rows_are(dialog, ["one.wav @ 0:15", "one.wav @ 0:10"]))
        listbox = pyatspi.findDescendant(dialog, lambda a: a.getRole() in e2e.LIST_ROLES)
        selected = wait_for(lambda: listbox.querySelection().nSelectedChildren == 1 and
                            listbox.querySelection().getSelectedChild(0).name, 10)
        check("the new last row is selected (%r)" % selected, selected == "one.wav @ 0:10")
        check("the store keeps two bookmarks", len(database_rows("SELECT id FROM bookmarks")) == 2)
        key("Escape")
        check("Escape closes the dialog", wait_for(lambda: frame(app, "Bookmarks") is None, 15) is not None)

    # --- The scheduler: an event added switched off, switched on with Enter, runs at once
    # (its time is this minute), is spoken and ends after 20 short minutes.
    focus_window(r"Sonavik.*")
    key("ctrl+s")
    dialog = wait_for(lambda: frame(app, "Scheduler"))
    check("Ctrl+S opens the Scheduler", dialog is not None)
    if dialog is not None:
        names = walk(dialog, "Scheduler")
        check("the Scheduler names its parts: %s" % names,
              "Scheduled events" in names and "Add..." in names
              and "Edit..." in names and "Close" in names)
        check("no events yet", rows_are(dialog, []))
        focus_window("Scheduler")
        key("alt+a")
        editor = wait_for(lambda: frame(app, "Add Scheduled Event"))
        check("Add opens the editor", editor is not None)
        if editor is not None:
            names = walk(editor, "Add Scheduled Event")
            for expected in ("Name:", "Action:", "Source:", "File:", "Date (YYYY-MM-DD):", "Time (HH:MM):", "Repeat:",
                             "Duration:", "Stop:", "Enabled", "Browse...", "OK", "Cancel"):
                check("the editor has %r" % expected, expected in names)
            check("the radio list is hidden while the source is a file", "Radio:" not in names)
            file_field = field(editor, "File:")
            check("the file field offers the current item",
                  file_field is not None and file_field.queryText().getText(0, -1) == two)
            # OK without a name is refused. (Enter in a field presses OK; an accessibility action
            # that opens a modal box would keep the bridge busy until the box closes.)
            focus_window("Add Scheduled Event")
            key("Return")
            # GTK names a message box by its kind ("Warning"); its window title is the caption.
            box = wait_for(lambda: e2e.alert(app), 15)
            message = box is not None and pyatspi.findDescendant(
                box, lambda a: a.getRole() == pyatspi.ROLE_LABEL and a.name == "Please enter a name.")
            check("an empty name is refused with a message", bool(message))
            check("the box has the caption Add Schedule", e2e.window_shown("^Add Schedule$"))
            if box is not None:
                box_ok = pyatspi.findDescendant(box, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON)
                box_ok.queryAction().doAction(0)
                wait_for(lambda: e2e.alert(app) is None, 15)
            focus_window("Add Scheduled Event")
            check("the name field has the focus again",
                  wait_for(lambda: field(editor, "Name:").getState().contains(pyatspi.STATE_FOCUSED), 10) is not None)
            type_text("Morning")
            when = time.localtime()
            set_field(editor, "Date (YYYY-MM-DD):", time.strftime("%Y-%m-%d", when))
            set_field(editor, "Time (HH:MM):", time.strftime("%H:%M", when))
            set_field(editor, "Duration:", "20")
            enabled = next((c for c in controls_of(editor) if c.getRole() == pyatspi.ROLE_CHECK_BOX), None)
            enabled.queryAction().doAction(0)
            wait_for(lambda: not enabled.getState().contains(pyatspi.STATE_CHECKED), 5)
            mark()
            focus_window("Add Scheduled Event")
            key("Return")
            check("OK closes the editor", wait_for(lambda: frame(app, "Add Scheduled Event") is None, 15) is not None)
            check("Schedule added is said", said(r"^Schedule added$"))
            label = "[Off] Morning - Play @ %s (Once) [20 min]" % time.strftime("%Y-%m-%d %H:%M", when)
            check("the list shows the event as the store labels it", rows_are(dialog, [label]))
            focus_window("Scheduler")
            mark()
            key("Return")
            # The event runs at once: its words can join the same utterance.
            check("Enter switches it on", said(r"^Enabled(,|$)"))
            ran_mark = e2e.said_mark
            check("the event runs and says its name", said(r"(^|, )Scheduled event: Morning(,|$)"))
            check("it plays its file", said(r"two\.wav"))
            check("and is switched off after its one run",
                  wait_for(lambda: database_rows("SELECT enabled, last_run > 0 FROM scheduled_events") == [(0, 1)], 10))
            mark()
            key("Delete")
            check("Delete says Schedule removed", said(r"^Schedule removed$"))
            check("the list is empty", rows_are(dialog, []))
            key("Escape")
            check("Escape closes the Scheduler", wait_for(lambda: frame(app, "Scheduler") is None, 15) is not None)
            check("the event ends after its duration", said(r"^Scheduled event ended$", 60, ran_mark))

    # --- The sleep timer on a long file.
    focus_window(r"Sonavik.*")
    subprocess.run([e2e.program, book], env=e2e.env, cwd=media, timeout=60)
    check("the book plays", said(r"^book\.wav$"))
    focus_window(r"Sonavik.*")
    key("ctrl+t")
    dialog = wait_for(lambda: frame(app, "Sleep Timer"))
    check("Ctrl+T opens the Sleep Timer dialog", dialog is not None)
    if dialog is not None:
        names = walk(dialog, "Sleep Timer")
        check("the list is named by its label: %s" % names, "Pause playback after:" in names)
        check("the choices", rows_are(dialog, ["15 minutes", "30 minutes", "45 minutes", "60 minutes", "90 minutes",
                                               "End of current item"]))
        focus_window("Sleep Timer")
        mark()
        listbox = next(c for c in controls_of(dialog) if c.getRole() in e2e.LIST_ROLES)
        listbox.queryComponent().grabFocus()
        key("Down", "Return")
        check("setting it is spoken", said(r"^Sleep timer set for 30 minutes$"))
    focus_window(r"Sonavik.*")
    mark()
    key("ctrl+t")
    dialog = wait_for(lambda: frame(app, "Sleep Timer"))
    check("choosing it again says the time left", said(r"^Sleep timer: (2[0-9]|30) minutes left$"))
    if dialog is not None:
        check("and offers to cancel first", rows_are(dialog, ["Cancel the sleep timer", "15 minutes", "30 minutes",
                                                              "45 minutes", "60 minutes", "90 minutes",
                                                              "End of current item"]))
        focus_window("Sleep Timer")
        mark()
        key("Return")
        check("cancelling is spoken", said(r"^Sleep timer cancelled$"))
    # Fifteen short minutes: the warning, a ten-second fade, the pause, the position saved.
    focus_window(r"Sonavik.*")
    capture = os.path.join(work, "capture.raw")
    with open(capture, "wb") as out:  # a file, not a pipe: nobody reads a pipe until the end
        parec = subprocess.Popen(["parec", "-d", "ci_sink.monitor", "--format=float32le", "--rate=44100",
                                  "--channels=2", "--raw"], stdout=out)
    key("ctrl+t")
    dialog = wait_for(lambda: frame(app, "Sleep Timer"))
    if dialog is not None:
        focus_window("Sleep Timer")
        mark()
        key("Return")
        check("set for 15 minutes", said(r"^Sleep timer set for 15 minutes$"))
    check("one minute before it acts, it says so", said(r"^Sleep timer: one minute left$"))
    check("the position is saved once it has paused",
          wait_for(lambda: database_rows("SELECT position FROM file_positions WHERE path = '%s'" % book), 40))
    time.sleep(1)
    parec.terminate()
    parec.wait(timeout=30)
    parec = None
    with open(capture, "rb") as f:
        raw = f.read()
    samples = array.array("f")
    samples.frombytes(raw[:len(raw) // 8 * 8])
    # The capture's own timeline: half-second levels, from full level down to silence.
    levels = [window_level(samples, 44100, t / 2.0, t / 2.0 + 0.5) for t in range(int(len(samples) / 44100))]
    full = max(levels) if levels else 0.0
    last_full = max((i for i, v in enumerate(levels) if v > 0.9 * full), default=-1)
    first_silent = next((i for i, v in enumerate(levels) if i > last_full and v < 0.01 * full), None)
    print("levels:", " ".join("%.3f" % v for v in levels))
    check("it plays before the fade", full > 0.02)
    check("it falls silent after the fade", first_silent is not None)
    if first_silent is not None:
        fade = levels[last_full + 1:first_silent]
        check("the fade lasts about ten seconds (%.1f s)" % (len(fade) / 2.0), 7 <= len(fade) / 2.0 <= 12)
        check("the level falls step by step", all(b <= a * 1.05 + 0.001 for a, b in zip(fade, fade[1:])))
        check("and stays silent once paused", max(levels[first_silent:]) < 0.01 * full)
    position = database_rows("SELECT position FROM file_positions WHERE path = '%s'" % book)
    check("the saved position is where it paused (%s)" % position, position and 10 < position[0][0] < 60)
    focus_window(r"Sonavik.*")
    mark()
    key("ctrl+shift+e")
    check("the player keeps its place", said(r"^0:[1-5][0-9]$"))
finally:
    if parec is not None:
        parec.kill()
    if process is not None:
        e2e.stop(process)
    e2e.cleanup()

e2e.finish()
