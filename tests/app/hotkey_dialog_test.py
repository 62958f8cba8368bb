#!/usr/bin/python3
"""The Assign Global Hotkey dialog as a screen reader meets it: every control named and
reachable by Tab, the capture field read as text ("Ctrl+Alt+P"), the refusals of an empty or
unmodified key, and a combination another program took reported instead of silently doing
nothing. Runs a window holding the Options page's hotkey list and Add button
(hotkey_dialog_host) on a virtual display with an accessibility bus."""
import os
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import check, focus_window, focused, frame, key, labelled_by, wait_for  # noqa: E402

host, holder = sys.argv[1], sys.argv[2]
work = e2e.setup(settings="[Hotkeys]\nCount=0\n")
settings = os.path.join(work, "Sonavik.ini")


def window(app, name):
    return frame(app, name, None)


def alert():
    return e2e.alert(app)


def alert_labels(box):
    return [a.name for a in pyatspi.findAllDescendants(box, lambda a: a.getRole() == pyatspi.ROLE_LABEL)]


def dismiss(title):
    focus_window(title)
    key("Return")
    wait_for(lambda: alert() is None, 10)


CONTROL_ROLES = (pyatspi.ROLE_TEXT, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_PUSH_BUTTON)

process = subprocess.Popen([host, settings], env=e2e.env)
grabber = None
try:
    app = wait_for(lambda: e2e.find_app("hotkey_dialog_host"))
    check("the host is on the accessibility bus", app is not None)
    if app is None:
        raise SystemExit(1)
    wait_for(lambda: window(app, "Hotkey host"))
    focus_window("Hotkey host")
    key("Return")  # the focused Add button
    dialog = wait_for(lambda: window(app, "Add Global Hotkey"))
    check("Add opens a window titled Add Global Hotkey", dialog is not None)
    if dialog is None:
        raise SystemExit(1)
    focus_window("Add Global Hotkey")

    controls = pyatspi.findAllDescendants(dialog, lambda a: a.getRole() in CONTROL_ROLES)
    unnamed = [c.getRoleName() for c in controls if not (c.name or labelled_by(c))]
    check("every control has a name (unnamed: %s)" % unnamed, controls and not unnamed)
    wrong = e2e.misread_labels(dialog)
    check("no control is read by another's label: %s" % wrong, not wrong)
    field = pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT)
    combo = pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_COMBO_BOX)
    check("the capture field is labelled Hotkey: %s" % (field and labelled_by(field)),
          field is not None and labelled_by(field) == "Hotkey:")
    check("the action list is labelled Action: %s" % (combo and labelled_by(combo)),
          combo is not None and labelled_by(combo) == "Action:")
    text = lambda: field.queryText().getText(0, -1)
    check("an empty field reads None (%s)" % text(), text() == "None")

    # Tab visits every control and comes back to the capture field.
    def focused_control():
        for c in controls:
            if c.getState().contains(pyatspi.STATE_FOCUSED) or focused(c) is not None:
                return (c.getRoleName(), c.name or labelled_by(c))
        return None

    def popup_open():
        return any(w is not None and w.getRoleName() == "window" for w in app)

    # GTK does not expose the focus of a combo box (its inner button has it): a stop where no
    # control reports the focus must be the action list, whose list then opens with Space.
    wanted = set((c.getRoleName(), c.name or labelled_by(c)) for c in controls if c.getRole() != pyatspi.ROLE_COMBO_BOX)
    first = wait_for(focused_control, 10)
    reached = [first]
    combo_reached = False
    for _ in range(len(controls)):
        before = reached[-1]
        key("Tab")
        # The focus moves when GTK has handled the key: wait for the change, not a first look.
        wait_for(lambda: focused_control() != before, 5)
        now = focused_control()
        if now is None and not combo_reached:
            key("space")
            combo_reached = wait_for(popup_open, 10) is not None
            key("Escape")
            wait_for(lambda: not popup_open(), 10)
        reached.append(now)
    check("the capture field has the focus first: %s" % (first,), first == ("text", "Hotkey:"))
    check("Tab reaches every control: %s" % reached, wanted <= set(reached) and combo_reached)
    check("Tab goes round to the capture field", reached[-1] == first)

    # Back on the capture field (it has the focus first): a combination becomes its text.
    wait_for(lambda: (focused(dialog) or field).getRole() == pyatspi.ROLE_TEXT, 10)
    key("ctrl+alt+p")
    check("the field reads Ctrl+Alt+P", wait_for(lambda: text() == "Ctrl+Alt+P", 10) is not None)
    key("BackSpace")
    check("Backspace clears the field", wait_for(lambda: text() == "None", 10) is not None)
    key("Return")
    box = wait_for(alert, 10)
    check("OK without a key is refused", box is not None)
    if box is not None:
        check("... with Please enter a hotkey. (%s)" % alert_labels(box), "Please enter a hotkey." in alert_labels(box))
        check("... in a box titled Error", e2e.window_shown("^Error$"))
        dismiss("Error")
    focus_window("Add Global Hotkey")
    key("p")
    check("a key without a modifier is shown", wait_for(lambda: text() == "P", 10) is not None)
    key("Return")
    box = wait_for(alert, 10)
    check("a key without a modifier is refused (%s)" % (box and alert_labels(box)),
          box is not None and any(l.startswith("Global hotkeys require at least one modifier") for l in alert_labels(box)))
    if box is not None:
        dismiss("Error")

    # Ctrl+Alt+P is entered, then another program takes it before OK.
    focus_window("Add Global Hotkey")
    key("ctrl+alt+p")
    check("the field reads Ctrl+Alt+P again", wait_for(lambda: text() == "Ctrl+Alt+P", 10) is not None)
    grabber = subprocess.Popen([holder, "3", "p"], stdout=subprocess.PIPE, text=True)
    check("the other program holds Ctrl+Alt+P", grabber.stdout.readline().strip() == "held")
    ok = pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == "OK")
    ok.queryAction().doAction(0)
    box = wait_for(alert, 15)
    check("a combination another program holds is reported", box is not None)
    if box is not None:
        check("... naming it (%s)" % alert_labels(box),
              any(l.startswith("Ctrl+Alt+P is already used by another program.") for l in alert_labels(box)))
        dismiss("Global Hotkeys")
    check("the dialog closed", wait_for(lambda: window(app, "Add Global Hotkey") is None, 10) is not None)
    host_window = window(app, "Hotkey host")
    rows = [r.name for r in pyatspi.findAllDescendants(host_window, lambda a: a.getRole() in (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL))]
    check("the binding is listed anyway: %s" % rows, rows == ["Ctrl+Alt+P - Play/Pause"])
    saved = open(settings).read()
    check("the binding is saved: %r" % saved, "Count=1" in saved and "Hotkey0=3,80,0" in saved)
finally:
    if grabber is not None:
        grabber.terminate()
        grabber.wait(timeout=30)
    e2e.stop(process)
    e2e.cleanup()

e2e.finish()
