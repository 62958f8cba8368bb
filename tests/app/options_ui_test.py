#!/usr/bin/python3
"""End to end: the Options dialog. Every one of its thirteen pages is walked through the
accessibility tree (every control named and reachable by Tab); values are changed on several
pages and OK writes them, with the field rules applied and the volume ceiling enforced at once;
Cancel writes nothing; the output device row moves a playing sound to another sink; the language
row switches the menus to French and says that the rest follows at the next start. Runs the real
program under tests/headless.sh --pulse --a11y."""
import os
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import check, wait_for, key, focus_window, frame  # noqa: E402

work = e2e.setup(sys.argv[1], settings="[Playback]\nAllowAmplify=1\nVolume=250\n"
                 "[Movement]\nSeek1s=1\nSeek5s=1\nCurrentSeek=0\n")
ini_path = os.path.join(work, "Sonavik.ini")
PAGES = ["Playback", "Recording", "Downloads", "Speech", "Movement", "Global Hotkeys", "Effects", "Advanced",
         "YouTube", "SoundTouch", "Speedy", "Signalsmith", "MIDI"]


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


def name_of(control):
    # A check box or button is named by its own text (GTK may also link a note placed before a
    # check box as its label); a field or combo box by its label.
    if control.getRole() in (pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_PUSH_BUTTON):
        return control.name
    return e2e.name_of(control)


def same(name, text):  # accessible names carry no "&" markers
    return name.replace("&", "") == text.replace("&", "")


def page_controls(dialog):
    # The page tabs are walked on their own: the strip is where a user starts on a page.
    return [c for c in e2e.controls_of(dialog) if c.getRole() != pyatspi.ROLE_PAGE_TAB]


def focused_among(controls, tabs):
    for c in controls + tabs:
        if c.getState().contains(pyatspi.STATE_FOCUSED) or e2e.focused(c) is not None:
            return c
    return None


def tab_through(controls, tabs, needed, visited, patience):
    """Presses Tab from the tab strip until every control in `needed` had the focus, adding each
    focused control to `visited`. `patience` is how long one Tab may take to move the focus."""
    tabs[0].queryComponent().grabFocus()
    start = wait_for(lambda: (lambda f: f if f == tabs[0] else None)(focused_among(controls, tabs)), 5) or \
        wait_for(lambda: focused_among(controls, tabs), 5)
    last = start
    for _ in range(3 * len(controls) + 4):
        if all(any(c == v for v in visited) for c in needed):
            return
        subprocess.run(["xdotool", "key", "Tab"], check=False)
        # A combo box's inner button is not in the tree, so no change shows there: `patience`
        # is lost on each combo box.
        now = wait_for(lambda: (lambda f: f if f is not None and f != last else None)(
            focused_among(controls, tabs)), patience)
        if now is not None:
            visited.append(now)
            last = now


def tab_from_previous(controls, tabs, target):
    """A control both rounds missed, checked on its own: the focus is put on the control before
    it (in the order of the tree, which is the page's Tab order) and one Tab must bring it to
    `target`. Under heavy load a focus change can outlast both rounds' patience."""
    index = next((i for i, c in enumerate(controls) if c == target), -1)
    if index <= 0:
        return False
    before = controls[index - 1]
    try:
        before.queryComponent().grabFocus()
    except Exception:
        return False
    if wait_for(lambda: focused_among(controls, tabs) == before, 20) is None:
        return False
    subprocess.run(["xdotool", "key", "Tab"], check=False)
    return wait_for(lambda: focused_among(controls, tabs) == target, 30) is not None


def walk_page(dialog, page):
    focus_window("Options")
    controls = page_controls(dialog)
    unnamed = e2e.unnamed(controls)
    check("%s: every control is named (unnamed: %s)" % (page, unnamed), controls and not unnamed)
    tabs = [pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_PAGE_TAB_LIST)]
    needed = [c for c in controls if c.getRole() != pyatspi.ROLE_COMBO_BOX
              and c.getState().contains(pyatspi.STATE_SENSITIVE)]
    visited = []
    # Start from the tab strip, as a user does after choosing a page. On a loaded machine a
    # focus change can take longer than one look allows, and a control passed over while the
    # next Tab was already on its way goes unseen: a second, slower round settles it.
    tab_through(controls, tabs, needed, visited, 5)
    tab_through(controls, tabs, needed, visited, 20)
    for c in needed:
        if not any(c == v for v in visited) and tab_from_previous(controls, tabs, c):
            visited.append(c)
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


def choose(dialog, label, row_name):
    """Picks the row named `row_name` of the combo box labelled `label`."""
    combo = control(dialog, pyatspi.ROLE_COMBO_BOX, label)
    check("combo box %r exists" % label, combo is not None)
    if combo is None:
        return False
    rows = pyatspi.findAllDescendants(combo, lambda a: a.getRole() == pyatspi.ROLE_MENU_ITEM)
    names = [r.name for r in rows]
    if not check("%r offers %r (rows: %s)" % (label, row_name, names), row_name in names):
        return False
    combo.querySelection().selectChild(names.index(row_name))
    return check("%r shows %r" % (label, row_name), wait_for(lambda: combo.name == row_name, 10))


def click(accessible):
    accessible.queryAction().doAction(0)


def open_options(app):
    focus_window("Sonavik.*")
    key("ctrl+comma")
    return wait_for(lambda: frame(app, "Options"), 30)


def press_ok(app, dialog):
    click(control(dialog, pyatspi.ROLE_PUSH_BUTTON, "OK"))
    return wait_for(lambda: frame(app, "Options") is None, 15)


def sink_of_our_stream():
    """The name of the sink our playing stream is on, from the sound server's own list."""
    sinks = {}
    for line in subprocess.run(["pactl", "list", "short", "sinks"], capture_output=True, text=True).stdout.splitlines():
        fields = line.split("\t")
        if len(fields) > 1:
            sinks[fields[0]] = fields[1]
    inputs = subprocess.run(["pactl", "list", "short", "sink-inputs"], capture_output=True, text=True).stdout
    for line in inputs.splitlines():
        fields = line.split("\t")
        if len(fields) > 1:
            return sinks.get(fields[1])
    return None


process = None
module = None
try:
    # A second output for the device row to move the sound to.
    loaded = subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=second_sink",
                             "sink_properties=device.description=Second"], capture_output=True, text=True)
    module = loaded.stdout.strip() or None
    check("a second sink is loaded", loaded.returncode == 0)
    song = e2e.tone("song.wav", 440, seconds=120)
    process = e2e.start(song, cwd=work)
    app = wait_for(e2e.find_app, 60)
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
    # The feed check's controls, each found by its own name (a field by its label).
    select_page(dialog, PAGES.index("Downloads"))
    for text in ("&Check subscribed feeds for new episodes", "&Remove downloaded episodes once heard"):
        box = control(dialog, pyatspi.ROLE_CHECK_BOX, text)
        check("check box %r exists" % text, box is not None)
        if box is not None:
            click(box)
    check("the wait box is named by its own text", control(
        dialog, pyatspi.ROLE_CHECK_BOX, "&Wait until playback stops or pauses to announce new episodes") is not None)
    set_text(dialog, "Check &every (hours, 1-168):", "200")  # out of range: kept
    set_text(dialog, "Remove heard downloads a&fter (days):", "14")
    check("OK closes the dialog", press_ok(app, dialog))
    values = wait_for(lambda: (lambda v: v if v.get("MIDI.MaxVoices") == "64" else None)(ini_values()), 15) or {}
    expected = {"Playback.AllowAmplify": "0", "Playback.Volume": "100", "Playback.RewindOnPauseMs": "0",
                "Movement.Seek1s": "0", "Movement.CurrentSeek": "1", "Advanced.EQBassFreq": "50",
                "Advanced.EQMidFreq": "800", "SoundTouch.SequenceMs": "82", "SoundTouch.SeekWindowMs": "40",
                "Podcasts.CheckFeeds": "1", "Podcasts.CheckHours": "6", "Podcasts.QuietWhilePlaying": "1",
                "Podcasts.CleanHeardDownloads": "1", "Podcasts.CleanAfterDays": "14"}
    for k, v in expected.items():
        got = values.get(k)
        equal = got == v or (k.startswith("Advanced.EQ") and got is not None and float(got) == float(v))
        check("%s is %s (file has %r)" % (k, v, got), equal)

    # The output device row moves the sound that plays now.
    check("the song plays on the first sink", wait_for(lambda: sink_of_our_stream() == "ci_sink", 30))
    dialog = open_options(app)
    select_page(dialog, PAGES.index("Playback"))
    choose(dialog, "&Output device:", "Second")
    check("OK after the device change closes the dialog", press_ok(app, dialog))
    check("the song moved to the second sink", wait_for(lambda: sink_of_our_stream() == "second_sink", 30))
    check("the device is stored by its name",
          wait_for(lambda: ini_values().get("Playback.DeviceName") == "Second", 15))

    # The language row: the menus follow at once, the rest after a restart, and the user is told.
    dialog = open_options(app)
    select_page(dialog, PAGES.index("Playback"))
    choose(dialog, "Lan&guage:", "Français")
    click(control(dialog, pyatspi.ROLE_PUSH_BUTTON, "OK"))
    notice = wait_for(lambda: e2e.alert(app), 30)
    check("a notice follows the language change", notice is not None)
    if notice is not None:
        labels = pyatspi.findAllDescendants(notice, lambda a: a.getRole() == pyatspi.ROLE_LABEL)
        texts = " ".join(label.name for label in labels)
        check("the notice says the change applies fully after a restart, in French (%r)" % texts,
              "redémarrage" in texts)
        focus_window(".*")
        click(wait_for(lambda: pyatspi.findDescendant(
            notice, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON), 10))
    main = wait_for(lambda: next((w for w in app if w is not None and w.getRole() == pyatspi.ROLE_FRAME
                                  and w.name.startswith("Sonavik")), None), 15)
    menu_bar = main and pyatspi.findDescendant(main, lambda a: a.getRole() == pyatspi.ROLE_MENU_BAR)

    def menus():
        return [m.name.replace("_", "").replace("&", "") for m in menu_bar] if menu_bar is not None else []
    check("the menu bar is in French", wait_for(lambda: "Fichier" in menus(), 15) or print("menus:", menus()))
    check("the language is stored", wait_for(lambda: ini_values().get("General.Language") == "fr", 15))

    focus_window("Sonavik.*")
    key("alt+F4")
    process.wait(timeout=60)
    process = None
finally:
    if process is not None:
        process.kill()
        process.wait()
    if module is not None:
        subprocess.run(["pactl", "unload-module", module], check=False)
    e2e.cleanup()

e2e.finish()
