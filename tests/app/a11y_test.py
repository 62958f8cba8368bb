#!/usr/bin/python3
"""The accessibility tree a screen reader sees: the main window's title and menu bar, and
the Open URL dialog with its labelled edit field. Runs the real program on a virtual display
with an accessibility bus (tests/headless.sh --a11y)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

program = sys.argv[1]
work = tempfile.mkdtemp()
shutil.copy(program, os.path.join(work, "sonavik"))
env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work + "/config", XDG_STATE_HOME=work + "/state",
           XDG_DATA_HOME=work + "/data", XDG_RUNTIME_DIR=work + "/run", SONAVIK_SPEECHD="0")
os.makedirs(work + "/run", mode=0o700)
failures = []
passed = 0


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
        time.sleep(0.2)
    return None


def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "sonavik":
            return app
    return None


def frames(app):
    return [child for child in app if child is not None and child.getRole() == pyatspi.ROLE_FRAME]


def labelled_by(accessible):
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return relation.getTarget(0).name
    return None


process = subprocess.Popen([os.path.join(work, "sonavik")], env=env)
try:
    app = wait_for(find_app)
    check("the program is on the accessibility bus", app is not None)
    if app is None:
        raise SystemExit(1)
    main = wait_for(lambda: next((f for f in frames(app) if f.name == "Sonavik"), None))
    check("the main window is a frame titled Sonavik", main is not None)
    menubar = pyatspi.findDescendant(main, lambda a: a.getRole() == pyatspi.ROLE_MENU_BAR)
    check("the main window has a menu bar", menubar is not None)
    if menubar is not None:
        names = [child.name for child in menubar]
        check("menus File, Playback, Video, Help: %s" % names, names == ["File", "Playback", "Video", "Help"])
        file_menu = menubar[0]
        items = [child.name for child in file_menu if child.getRole() != pyatspi.ROLE_SEPARATOR]
        check("File menu items: %s" % items[:3], items[:3] == ["Open...", "Add Folder...", "Playlist..."])

    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Sonavik$", "windowfocus", "--sync"],
                   env=os.environ, check=False, timeout=30)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+u"], check=False)
    dialog = wait_for(lambda: next((f for f in frames(app) if f.name == "Open URL"), None))
    check("Ctrl+U opens a window titled Open URL", dialog is not None)
    if dialog is not None:
        entry = pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT)
        check("the dialog has an edit field", entry is not None)
        if entry is not None:
            label = wait_for(lambda: labelled_by(entry), 10)
            check("the edit field is labelled: %s" % label, label == "Enter stream URL (http/https):")
            # Without a window manager GTK reports no focused state: type and read back.
            subprocess.run(["xdotool", "type", "--delay", "20", "http://radio.test/"], check=False)
            typed = wait_for(lambda: entry.queryText().getText(0, -1) == "http://radio.test/", 10)
            check("typing goes into the edit field", typed is not None)
        buttons = [b.name for b in pyatspi.findAllDescendants(dialog, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON)]
        check("OK and Cancel buttons: %s" % buttons, "OK" in buttons and "Cancel" in buttons)
        subprocess.run(["xdotool", "key", "Escape"], check=False)
        check("Escape closes the dialog",
              wait_for(lambda: not any(f.name == "Open URL" for f in frames(app)), 10) is not None)
finally:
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
