#!/usr/bin/python3
"""The Assign Global Hotkey dialog as a screen reader meets it: every control named and
reachable by Tab, the capture field read as text ("Ctrl+Alt+P"), the refusals of an empty or
unmodified key, and a combination another program took reported instead of silently doing
nothing. Runs a window holding the Options page's hotkey list and Add button
(hotkey_dialog_host) on a virtual display with an accessibility bus."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

host, holder = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp()
settings = os.path.join(work, "Sonavik.ini")
env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work + "/config", XDG_RUNTIME_DIR=work + "/run")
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
            value = None
        if value:
            return value
        time.sleep(0.2)
    return None


def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "hotkey_dialog_host":
            return app
    return None


def window(app, name):
    for child in app:
        if child is not None and child.name == name:
            return child
    return None


def labelled_by(accessible):
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return relation.getTarget(0).name
    return None


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), check=False)


def focus(title):
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", title, "windowfocus", "--sync"],
                   check=False, timeout=30)


def focused(root):
    return pyatspi.findDescendant(root, lambda a: a.getState().contains(pyatspi.STATE_FOCUSED))


CONTROL_ROLES = (pyatspi.ROLE_TEXT, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_PUSH_BUTTON)

with open(settings, "w") as f:
    f.write("[Hotkeys]\nCount=0\n")
process = subprocess.Popen([host, settings], env=env)
grabber = None
try:
    app = wait_for(find_app)
    check("the host is on the accessibility bus", app is not None)
    if app is None:
        raise SystemExit(1)
    wait_for(lambda: window(app, "Hotkey host"))
    focus("^Hotkey host$")
    key("Return")  # the focused Add button
    dialog = wait_for(lambda: window(app, "Add Global Hotkey"))
    check("Add opens a window titled Add Global Hotkey", dialog is not None)
    if dialog is None:
        raise SystemExit(1)
    focus("^Add Global Hotkey$")

    controls = pyatspi.findAllDescendants(dialog, lambda a: a.getRole() in CONTROL_ROLES)
    unnamed = [c.getRoleName() for c in controls if not (c.name or labelled_by(c))]
    check("every control has a name (unnamed: %s)" % unnamed, controls and not unnamed)
    field = pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT)
    combo = pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_COMBO_BOX)
    check("the capture field is labelled Hotkey: %s" % (field and labelled_by(field)),
          field is not None and labelled_by(field) == "Hotkey:")
    check("the action list is labelled Action: %s" % (combo and labelled_by(combo)),
          combo is not None and labelled_by(combo) == "Action:")
    text = lambda: field.queryText().getText(0, -1)
    check("an empty field reads None (%s)" % text(), text() == "None")

    # Tab visits every control and comes back to the capture field.
    reached = []
    start = wait_for(lambda: focused(dialog), 10)
    for _ in range(len(controls) + 1):
        now = focused(dialog)
        if now is not None:
            reached.append((now.getRoleName(), now.name or labelled_by(now)))
        key("Tab")
        time.sleep(0.3)
    names = set(reached)
    wanted = set((c.getRoleName(), c.name or labelled_by(c)) for c in controls)
    check("Tab reaches every control: %s of %s" % (sorted(names), sorted(wanted)), wanted <= names)
    check("Tab goes round to the capture field", start is not None and reached and reached[0][0] == "text")

    # Back on the capture field (it has the focus first): a combination becomes its text.
    wait_for(lambda: (focused(dialog) or field).getRole() == pyatspi.ROLE_TEXT, 10)
    key("ctrl+alt+p")
    check("the field reads Ctrl+Alt+P", wait_for(lambda: text() == "Ctrl+Alt+P", 10) is not None)
    key("BackSpace")
    check("Backspace clears the field", wait_for(lambda: text() == "None", 10) is not None)
    key("Return")
    alert = wait_for(lambda: window(app, "Error"), 10)
    check("OK without a key is refused", alert is not None)
    if alert is not None:
        labels = [a.name for a in pyatspi.findAllDescendants(alert, lambda a: a.getRole() == pyatspi.ROLE_LABEL)]
        check("... with Please enter a hotkey. (%s)" % labels, "Please enter a hotkey." in labels)
        focus("^Error$")
        key("Return")
        wait_for(lambda: window(app, "Error") is None, 10)
    focus("^Add Global Hotkey$")
    key("p")
    check("a key without a modifier is shown", wait_for(lambda: text() == "P", 10) is not None)
    key("Return")
    alert = wait_for(lambda: window(app, "Error"), 10)
    if alert is not None:
        labels = [a.name for a in pyatspi.findAllDescendants(alert, lambda a: a.getRole() == pyatspi.ROLE_LABEL)]
        check("a key without a modifier is refused (%s)" % labels,
              any(l.startswith("Global hotkeys require at least one modifier") for l in labels))
        focus("^Error$")
        key("Return")
        wait_for(lambda: window(app, "Error") is None, 10)
    else:
        check("a key without a modifier is refused", False)

    # Ctrl+Alt+P is entered, then another program takes it before OK.
    focus("^Add Global Hotkey$")
    key("ctrl+alt+p")
    wait_for(lambda: text() == "Ctrl+Alt+P", 10)
    grabber = subprocess.Popen([holder, "3", "p"], stdout=subprocess.PIPE, text=True)
    check("the other program holds Ctrl+Alt+P", grabber.stdout.readline().strip() == "held")
    key("Down", "Down")  # nothing: the focus is on the field
    ok = pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == "OK")
    ok.queryAction().doAction(0)
    report = wait_for(lambda: window(app, "Global Hotkeys"), 15)
    check("a combination another program holds is reported", report is not None)
    if report is not None:
        labels = [a.name for a in pyatspi.findAllDescendants(report, lambda a: a.getRole() == pyatspi.ROLE_LABEL)]
        check("... naming it (%s)" % labels,
              any(l.startswith("Ctrl+Alt+P is already used by another program.") for l in labels))
        focus("^Global Hotkeys$")
        key("Return")
        wait_for(lambda: window(app, "Global Hotkeys") is None, 10)
    host_window = window(app, "Hotkey host")
    rows = [r.name for r in pyatspi.findAllDescendants(host_window, lambda a: a.getRole() == pyatspi.ROLE_LIST_ITEM)]
    check("the binding is listed anyway: %s" % rows, rows == ["Ctrl+Alt+P - Play/Pause"])
    saved = open(settings).read()
    check("the binding is saved: %r" % saved, "Count=1" in saved and "Hotkey0=3,80,0" in saved)
finally:
    if grabber is not None:
        grabber.terminate()
        grabber.wait(timeout=30)
    process.terminate()
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
    shutil.rmtree(work, ignore_errors=True)

print("%d passed, %d failed" % (passed, len(failures)))
sys.exit(1 if failures else 0)
