#!/usr/bin/python3
"""The accessibility tree a screen reader sees: the main window's title and menu bar, the
Open URL dialog with its labelled edit field, and every dialog presented as a dialog whose
controls are read by their own labels. Runs the real program on a virtual display
with an accessibility bus (tests/headless.sh --a11y)."""
import os
import re
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import check, frame, labelled_by, wait_for  # noqa: E402

e2e.setup(sys.argv[1])

# The dialogs a key opens from the main window: the key, the title, and the keys inside that
# open a dialog of its own with that dialog's title (None: none).
DIALOGS = [
    ("ctrl+comma", "Options", None),
    ("ctrl+p", "Playlist Manager", None),
    ("ctrl+u", "Open URL", None),
    ("ctrl+r", "Internet Radio", (("alt+a",), "Add Radio Station")),
    ("ctrl+shift+p", "Podcasts", (("ctrl+Next", "alt+a"), "Add Podcast")),
    ("ctrl+y", "YouTube", None),
    ("ctrl+s", "Scheduler", (("alt+a",), "Add Scheduled Event")),
    ("ctrl+shift+h", "Song History", None),
    ("ctrl+t", "Sleep Timer", None),
    ("j", "Jump to Time", None),
    ("ctrl+m", "Bookmarks", None),
    ("ctrl+shift+l", "Continue listening", None),
]

# The lists with a short name and their key hint as the description: the dialog, the name and
# a piece of the hint.
HINTED_LISTS = {
    "Playlist Manager": ("Playlist", "Enter: Play"),
    "Scheduler": ("Scheduled events", "Enter = toggle"),
    "Internet Radio": ("Favorite stations", "Enter = play, Delete = remove"),
    "Bookmarks": ("Bookmarks", "Enter = jump"),
    "Continue listening": ("Items in progress", "Enter = resume, Delete = remove"),
    "Song History": ("Recent songs", "Ctrl+C = copy"),
}


def read_right(app, title, what):
    """Checks that the window titled `title` is a dialog and that none of its controls is read
    by another control's label; returns the window (None when it did not open)."""
    window = wait_for(lambda: frame(app, title), 30)
    if not check("%s opens %s" % (what, title), window is not None):
        return None
    check("%s is presented as a dialog (%s)" % (title, window.getRoleName()), window.getRole() == pyatspi.ROLE_DIALOG)
    wrong = e2e.misread_labels(window)
    check("%s: no control is read by another's label: %s" % (title, wrong), not wrong)
    if title in HINTED_LISTS:
        name, hint = HINTED_LISTS[title]
        lists = [(a.name, a.description) for a in pyatspi.findAllDescendants(window, lambda a: a.getRole() in e2e.LIST_ROLES)]
        check("%s: a list named %r with its key hint as description: %s" % (title, name, lists),
              any(n == name and hint in d for n, d in lists))
    return window


def walk_dialogs(app):
    for keys, title, inner in DIALOGS:
        e2e.focus_window("Sonavik.*")
        e2e.key(keys)
        window = read_right(app, title, keys)
        if window is None:
            continue
        if title == "Options":
            # GTK reports no focus while a combo box without a text field has it: then nothing is
            # focused in the tree, but an unnamed panel must never be.
            first = wait_for(lambda: e2e.focused(window), 5)
            check("Options opens on a named control, not a panel (%s %r)" % (
                first.getRoleName() if first else None, e2e.name_of(first) if first else None),
                first is None or (first.getRole() != pyatspi.ROLE_PANEL and e2e.name_of(first)))
        if inner is not None:
            e2e.focus_window(title)
            e2e.key(*inner[0])
            if read_right(app, inner[1], "+".join(inner[0])) is not None:
                e2e.focus_window(inner[1])
                e2e.key("Escape")
                wait_for(lambda: frame(app, inner[1]) is None, 10)
        e2e.focus_window(title)
        e2e.key("Escape")
        check("Escape closes %s" % title, wait_for(lambda: frame(app, title) is None, 15) is not None)


def status_bar(main):
    return pyatspi.findDescendant(main, lambda a: a.getRole() == pyatspi.ROLE_STATUS_BAR)


def volume_shown(main):
    bar = status_bar(main)
    found = re.search(r"Vol: \d+%", bar.name) if bar is not None else None
    return found.group(0) if found else None


def main_window(app):
    return next((w for w in app if w is not None and w.getRole() == pyatspi.ROLE_FRAME
                 and w.name.startswith("Sonavik")), None)


def walk_main_window(app, main):
    """The status a screen reader finds, and the keys while the menu bar has the keyboard."""
    bar = wait_for(lambda: status_bar(main), 15)
    check("the main window has a status bar", bar is not None)
    shown = wait_for(lambda: (lambda n: n if "/" in n and "Vol: " in n and "Playing" in n else None)(bar.name), 15) \
        if bar is not None else None
    check("the status bar reads the time, volume and state: %r" % (bar.name if bar else None), shown)
    panel = pyatspi.findDescendant(main, lambda a: a.getRole() == pyatspi.ROLE_PANEL and a.name == "Player")
    check("the main panel is named Player", panel is not None)
    if panel is not None:
        check("the panel's description carries the state: %r" % panel.description,
              wait_for(lambda: "Playing" in panel.description, 10))

    # F10 gives the keyboard to the menu bar: Down opens or walks the menu, the volume stays.
    before = volume_shown(main)
    e2e.focus_window("Sonavik.*")
    e2e.key("F10")
    e2e.key("Down")
    e2e.key("Escape")
    e2e.key("Escape")
    e2e.key("Escape")
    e2e.mark()
    e2e.focus_window("Sonavik.*")
    e2e.key("ctrl+shift+t")  # said once the keys before it were handled
    check("the player takes keys again after the menu closes", e2e.said(r"\d+:\d\d"))
    check("F10 then Down leaves the volume alone (%s, then %s)" % (before, volume_shown(main)),
          before is not None and volume_shown(main) == before)


def shown_menu(app):
    """The popup menu on show, if any."""
    for window in app:
        if window is None:
            continue
        menu = pyatspi.findDescendant(window, lambda a: a.getRole() == pyatspi.ROLE_MENU and e2e.showing(a)
                                      and (a.parent is None or a.parent.getRole() != pyatspi.ROLE_MENU_BAR))
        if menu is not None:
            return menu
    return None


def walk_popups_and_open(app, main):
    """The P and A popup menus have names; File > Open starts in the folder of the last file."""
    for keys, name in (("p", "Effect presets"), ("a", "Audio devices")):
        e2e.focus_window("Sonavik.*")
        e2e.key(keys)
        menu = wait_for(lambda: shown_menu(app), 15)
        check("%s opens a menu named %s (%r)" % (keys, name, menu.name if menu else None),
              menu is not None and menu.name == name)
        e2e.key("Escape")
        wait_for(lambda: shown_menu(app) is None, 10)
    e2e.focus_window("Sonavik.*")
    e2e.key("ctrl+o")
    chooser = wait_for(lambda: frame(app, "Open file"), 30)
    check("Ctrl+O opens the file chooser", chooser is not None)
    if chooser is not None:
        # The path bar's button of the folder shown is the pressed one.
        def folder_shown():
            pressed = pyatspi.findAllDescendants(chooser, lambda a: a.getRole() == pyatspi.ROLE_TOGGLE_BUTTON
                                                 and a.getState().contains(pyatspi.STATE_CHECKED))
            return [b.name for b in pressed]
        check("the chooser starts in the folder of the last file, not the working folder (%s)" % folder_shown(),
              wait_for(lambda: "media" in folder_shown(), 15))
        e2e.focus_window("Open file")
        e2e.key("Escape")
        wait_for(lambda: frame(app, "Open file") is None, 15)


def walk_failed_open(app, main):
    """A damaged file fails to open: the title names no item, and the keys that tell the time
    say that nothing plays; Next at the end of the list says so."""
    e2e.mark()
    e2e.focus_window("Sonavik.*")
    e2e.key("b")  # the damaged file after the song
    check("the title names no item after the failed open (%r)" % main.name,
          wait_for(lambda: main.name == "Sonavik", 20))
    e2e.focus_window(".*")
    if e2e.alert(app) is not None:
        e2e.key("Return")
    for keys in ("ctrl+shift+e", "ctrl+shift+r", "ctrl+shift+t"):
        e2e.focus_window("Sonavik.*")
        e2e.key(keys)
        check("%s with nothing loaded says so" % keys,
              e2e.said_next(lambda line: "Nothing playing" in line, 15))
    e2e.focus_window("Sonavik.*")
    e2e.key("b")
    check("Next at the end of the list says so", e2e.said_next(lambda line: "End of playlist" in line, 15))


song = e2e.tone("song.wav", 440, seconds=120)
with open(os.path.join(e2e.media, "damaged.mp3"), "wb") as damaged:
    damaged.write(b"\xff\xfb\x90\x00" + b"not audio at all" * 64)
# Started outside the media folder, so the working folder is not where Open should start.
process = e2e.start(song, os.path.join(e2e.media, "damaged.mp3"), cwd=e2e.work)
try:
    app = wait_for(e2e.find_app)
    check("the program is on the accessibility bus", app is not None)
    if app is None:
        raise SystemExit(1)
    main = wait_for(lambda: main_window(app))
    check("the main window is a frame titled Sonavik", main is not None)
    menubar = pyatspi.findDescendant(main, lambda a: a.getRole() == pyatspi.ROLE_MENU_BAR)
    check("the main window has a menu bar", menubar is not None)
    if menubar is not None:
        names = [child.name for child in menubar]
        check("menus File, Playback, Video, Help: %s" % names, names == ["File", "Playback", "Video", "Help"])
        file_menu = menubar[0]
        items = [child.name for child in file_menu if child.getRole() != pyatspi.ROLE_SEPARATOR]
        check("File menu items: %s" % items[:3], items[:3] == ["Open...", "Add Folder...", "Playlist..."])

    e2e.focus_window("Sonavik.*")
    e2e.key("ctrl+u")
    dialog = wait_for(lambda: frame(app, "Open URL"))
    check("Ctrl+U opens a window titled Open URL", dialog is not None)
    if dialog is not None:
        entry = pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT)
        check("the dialog has an edit field", entry is not None)
        if entry is not None:
            label = wait_for(lambda: labelled_by(entry), 10)
            check("the edit field is labelled: %s" % label, label == "Enter stream URL (http/https):")
            # Without a window manager GTK reports no focused state: type and read back.
            e2e.type_text("http://radio.test/", 20)
            typed = wait_for(lambda: e2e.text_of(entry) == "http://radio.test/", 10)
            check("typing goes into the edit field", typed is not None)
        buttons = [b.name for b in pyatspi.findAllDescendants(dialog, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON)]
        check("OK and Cancel buttons: %s" % buttons, "OK" in buttons and "Cancel" in buttons)
        e2e.key("Escape")
        check("Escape closes the dialog",
              wait_for(lambda: frame(app, "Open URL") is None, 10) is not None)

    walk_dialogs(app)
    if main is not None:
        walk_main_window(app, main)
        walk_popups_and_open(app, main)
        walk_failed_open(app, main)
finally:
    code = e2e.stop(process)
    check("the program exits cleanly on SIGTERM (code %s)" % code, code == 0)
    e2e.cleanup()

e2e.finish()
