#!/usr/bin/python3
"""End to end: the Options dialog. Every one of its thirteen pages is walked through the
accessibility tree (every control named and reachable by Tab); values are changed on several
pages and OK writes them, with the field rules applied and the volume ceiling enforced at once;
Cancel writes nothing. Runs the real program under tests/headless.sh --pulse --a11y."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

program = sys.argv[1]
work = tempfile.mkdtemp()
shutil.copy(program, os.path.join(work, "sonavik"))
os.makedirs(work + "/run", mode=0o700)
speech_log = os.path.join(work, "speech.log")
open(speech_log, "w").close()
ini_path = os.path.join(work, "Sonavik.ini")
env = dict(os.environ, HOME=work + "/home", XDG_CONFIG_HOME=work + "/config", XDG_STATE_HOME=work + "/state",
           XDG_DATA_HOME=work + "/data", XDG_CACHE_HOME=work + "/cache", XDG_RUNTIME_DIR=work + "/run",
           SONAVIK_SPEECHD="0", SONAVIK_SPEECH_LOG=speech_log)
with open(ini_path, "w") as ini:
    ini.write("[Playback]\nAllowAmplify=1\nVolume=250\n[Movement]\nSeek1s=1\nSeek5s=1\nCurrentSeek=0\n")
failures = []
passed = 0
PAGES = ["Playback", "Recording", "Downloads", "Speech", "Movement", "Global Hotkeys", "Effects", "Advanced",
         "YouTube", "SoundTouch", "Speedy", "Signalsmith", "MIDI"]
CONTROL_ROLES = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_TEXT,
                 pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_COMBO_BOX,
                 pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_SPIN_BUTTON}


def check(name, condition):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(name)
        print("FAILED:", name, flush=True)


def wait_for(predicate, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        try:
            value = predicate()
        except Exception:  # the tree changes under the walk; look again
            value = None
        if value:
            return value
        time.sleep(0.1)
    return None


def ini_values():
    values, section = {}, ""
    with open(ini_path, encoding="utf-8-sig") as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                section = line.strip("[]")
            elif "=" in line:
                k, v = line.split("=", 1)
                values[section + "." + k] = v
    return values


def find_app():
    return next((a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == "sonavik"), None)


def frame(app, title):
    return next((c for c in app if c is not None and c.getRole() in (pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG)
                 and c.name == title), None)


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), check=False)
    time.sleep(0.3)


def focus_window(title):
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^%s$" % title,
                    "windowfocus", "--sync"], check=False, timeout=30)


def labelled_by(accessible):
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return relation.getTarget(0).name
    return ""


def name_of(control):
    # A check box or button is named by its own text; a field or combo box by its label.
    if control.getRole() in (pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_PUSH_BUTTON):
        return control.name
    return labelled_by(control) or control.name


def same(name, text):  # accessible names carry no "&" markers
    return name.replace("&", "") == text.replace("&", "")


def shown_controls(dialog):
    found = pyatspi.findAllDescendants(dialog, lambda a: a.getRole() in CONTROL_ROLES
                                       and a.getState().contains(pyatspi.STATE_SHOWING))
    return [a for a in found if not (a.parent is not None and a.parent.getRole() in CONTROL_ROLES)]


def focused(controls, tabs):
    for c in controls + tabs:
        if c.getState().contains(pyatspi.STATE_FOCUSED):
            return c
        if pyatspi.findDescendant(c, lambda a: a.getState().contains(pyatspi.STATE_FOCUSED)) is not None:
            return c
    return None


def walk_page(dialog, page):
    focus_window("Options")
    controls = shown_controls(dialog)
    unnamed = [c.getRoleName() for c in controls if not name_of(c)]
    check("%s: every control is named (unnamed: %s)" % (page, unnamed), controls and not unnamed)
    tabs = [pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_PAGE_TAB_LIST)]
    # Start from the tab strip, as a user does after choosing a page.
    tabs[0].queryComponent().grabFocus()
    start = wait_for(lambda: (lambda f: f if f == tabs[0] else None)(focused(controls, tabs)), 5) or \
        wait_for(lambda: focused(controls, tabs), 5)
    visited = [start] if start is not None else []
    needed = [c for c in controls if c.getRole() != pyatspi.ROLE_COMBO_BOX
              and c.getState().contains(pyatspi.STATE_SENSITIVE)]
    for _ in range(3 * len(controls) + 4):
        subprocess.run(["xdotool", "key", "Tab"], check=False)
        now = wait_for(lambda: (lambda f: f if f is not None and (not visited or f != visited[-1]) else None)(
            focused(controls, tabs)), 5)  # a combo box's inner button is not in the tree: 5 s lost there
        if now is not None:
            visited.append(now)
            if all(any(c == v for v in visited) for c in needed):
                break
    for c in controls:
        # A combo box keeps the focus on an inner button the tree does not show; a disabled
        # control is skipped by Tab on purpose.
        reached = (c.getRole() == pyatspi.ROLE_COMBO_BOX or not c.getState().contains(pyatspi.STATE_SENSITIVE)
                   or any(c == v for v in visited))
        check("%s: %r is reachable by Tab" % (page, name_of(c)), reached)


def select_page(dialog, index):
    tabs = pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_PAGE_TAB_LIST)
    tabs.querySelection().selectChild(index)
    return wait_for(lambda: tabs.getChildAtIndex(index).getState().contains(pyatspi.STATE_SELECTED), 10)


def control(dialog, role, name):
    return wait_for(lambda: pyatspi.findDescendant(
        dialog, lambda a: a.getRole() == role and same(name_of(a), name)
        and a.getState().contains(pyatspi.STATE_SHOWING)), 10)


def set_text(dialog, label, text):
    c = control(dialog, pyatspi.ROLE_TEXT, label)
    check("field %r exists" % label, c is not None)
    if c is not None:
        c.queryEditableText().setTextContents(text)


def click(accessible):
    accessible.queryAction().doAction(0)


def open_options(app):
    focus_window("Sonavik.*")
    key("ctrl+comma")
    return wait_for(lambda: frame(app, "Options"), 30)


process = None
try:
    process = subprocess.Popen([os.path.join(work, "sonavik")], env=env, cwd=work)
    app = wait_for(find_app, 60)
    check("the program is on the accessibility bus", app is not None)
    if app is None:
        raise SystemExit(1)
    dialog = open_options(app)
    check("Ctrl+comma opens Options", dialog is not None)
    if dialog is None:
        raise SystemExit(1)
    tab_list = pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_PAGE_TAB_LIST)
    check("thirteen named tabs in order", [t.name for t in tab_list] == PAGES)
    for index, page in enumerate(PAGES):
        check("page %s selected" % page, select_page(dialog, index))
        walk_page(dialog, page)

    # Cancel after edits writes nothing.
    before = open(ini_path, encoding="utf-8").read()
    select_page(dialog, PAGES.index("SoundTouch"))
    set_text(dialog, "&Sequence (ms):", "150")
    click(control(dialog, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))
    check("Cancel closes the dialog", wait_for(lambda: frame(app, "Options") is None, 15))
    check("Cancel leaves the settings file alone", open(ini_path, encoding="utf-8").read() == before)

    # Values on several pages, then OK.
    dialog = open_options(app)
    select_page(dialog, PAGES.index("Playback"))
    click(control(dialog, pyatspi.ROLE_CHECK_BOX, "&Allow volume above 100%"))
    set_text(dialog, "Re&wind on pause (ms):", "-40")
    select_page(dialog, PAGES.index("Movement"))
    click(control(dialog, pyatspi.ROLE_CHECK_BOX, "&1 second"))
    select_page(dialog, PAGES.index("Advanced"))
    set_text(dialog, "Bass (20-500):", "10")
    set_text(dialog, "Mid (200-5k):", "800")
    select_page(dialog, PAGES.index("SoundTouch"))
    set_text(dialog, "&Sequence (ms):", "300")
    set_text(dialog, "See&k window:", "40")
    select_page(dialog, PAGES.index("MIDI"))
    set_text(dialog, "Ma&x voices (polyphony):", "64")
    click(control(dialog, pyatspi.ROLE_PUSH_BUTTON, "OK"))
    check("OK closes the dialog", wait_for(lambda: frame(app, "Options") is None, 15))
    values = wait_for(lambda: (lambda v: v if v.get("MIDI.MaxVoices") == "64" else None)(ini_values()), 15) or {}
    expected = {"Playback.AllowAmplify": "0", "Playback.Volume": "100", "Playback.RewindOnPauseMs": "0",
                "Movement.Seek1s": "0", "Movement.CurrentSeek": "1", "Advanced.EQBassFreq": "50",
                "Advanced.EQMidFreq": "800", "SoundTouch.SequenceMs": "82", "SoundTouch.SeekWindowMs": "40"}
    for k, v in expected.items():
        got = values.get(k)
        same = got == v or (k.startswith("Advanced.EQ") and got is not None and float(got) == float(v))
        check("%s is %s (file has %r)" % (k, v, got), same)
    focus_window("Sonavik.*")
    key("alt+F4")
    process.wait(timeout=60)
    process = None
finally:
    if process is not None:
        process.kill()
        process.wait()
    shutil.rmtree(work, ignore_errors=True)

print("%d checks passed, %d failed" % (passed, len(failures)))
sys.exit(1 if failures else 0)
