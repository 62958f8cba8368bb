#!/usr/bin/python3
"""End to end: the playlist manager (its accessibility tree, keys, saving), paste of file lists
copied in a file manager and of text, the recent files submenu, and stream addresses given on
the command line or handed over by a second start (a station's .pls fetched from a local HTTP
server). Runs the real program under tests/headless.sh --pulse --a11y; what the program says
is read from its speech transcript."""
import functools
import http.server
import os
import subprocess
import sys
import threading
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import check, focus_window, frame, key, mark, rows_are, said, start, stop, tone, wait_for  # noqa: E402

work = e2e.setup(sys.argv[1], settings="[Speech]\nTrackChange=1\n")
media = e2e.media
web = os.path.join(work, "web")
os.makedirs(web)


def copy_to_clipboard(target, data):
    # xclip keeps serving the selection from the background until another owner takes it.
    subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-i"], input=data.encode(), check=True,
                   timeout=30)


def uri(path):
    from urllib.parse import quote
    return "file://" + quote(path)


# A local web server for the stream tests.
tone("live.wav", 500, 30, web)
tone("station.wav", 600, 30, web)
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=web)
handler.log_message = lambda *args: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
port = server.server_address[1]
threading.Thread(target=server.serve_forever, daemon=True).start()
with open(os.path.join(web, "station.pls"), "w") as f:
    f.write("[playlist]\nNumberOfEntries=1\nFile1=http://127.0.0.1:%d/station.wav\nTitle1=Station\n" % port)

one = tone("one.wav", 440)
two = tone("two.wav", 550)
three = tone("three.wav", 660)
tom = tone("Tom & Jerry.wav", 330)
with open(os.path.join(media, "notes.pdf"), "w") as f:
    f.write("not media")

process = None
try:
    mark()
    process = start("one.wav", "two.wav")
    app = wait_for(e2e.find_app, 60)
    check("the program is on the accessibility bus", app is not None)
    if app is None:
        raise SystemExit(1)
    check("the first file plays", said(r"^one\.wav$"))
    focus_window(r"Sonavik - one\.wav")

    # The playlist manager: named controls, rows as "n. name", the list's keys.
    key("ctrl+p")
    dialog = wait_for(lambda: frame(app, "Playlist Manager"))
    check("Ctrl+P opens the Playlist Manager", dialog is not None)
    if dialog is not None:
        controls = pyatspi.findAllDescendants(dialog, lambda a: a.getRole() in e2e.CONTROLS)
        unnamed = e2e.unnamed(controls)
        check("every control of the dialog is named (unnamed: %s)" % unnamed, controls and not unnamed)
        roles = sorted(a.getRoleName() for a in controls)
        check("a list and the Save button: %s" % roles, len(controls) == 2)
        button = pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON)
        check("the button reads Save...", button is not None and button.name == "Save...")
        check("the rows are numbered", rows_are(dialog, ["1. one.wav", "2. two.wav"]))
        focus_window("Playlist Manager")
        key("Down")
        key("alt+Up")
        check("Alt+Up moves the second row up", rows_are(dialog, ["1. two.wav", "2. one.wav"]))
        mark()
        key("Delete")
        check("Delete removes the selected row", said(r"^1 removed$"))
        check("one row is left", rows_are(dialog, ["1. one.wav"]))

        # Tab reaches the Save button; saving writes the playlist.
        saved = os.path.join(work, "saved list.m3u")
        key("Tab")
        key("space")
        chooser = wait_for(lambda: frame(app, "Save Playlist"))
        check("Tab then Space on Save opens the save dialog", chooser is not None)
        if chooser is not None:
            focus_window("Save Playlist")
            key("ctrl+a")
            e2e.type_text(saved, 20)
            mark()
            key("Return")
            check("Playlist saved is said", said(r"^Playlist saved$"))
            content = wait_for(lambda: open(saved, "rb").read() if os.path.exists(saved) else None, 10)
            check("the file holds the playlist: %r" % content,
                  content == ("\ufeff#EXTM3U\n%s\n" % one).encode("utf-8"))
        # Back in the list (Shift+Tab), Ctrl+V pastes copied files after the focused row.
        focus_window("Playlist Manager")
        key("shift+Tab")
        copy_to_clipboard("x-special/gnome-copied-files", "copy\n%s\n%s" % (uri(three), uri(os.path.join(media, "notes.pdf"))))
        mark()
        key("ctrl+v")
        check("Ctrl+V in the list pastes the audio file", said(r"^1 files pasted$"))
        check("the pasted file follows the focused row", rows_are(dialog, ["1. one.wav", "2. three.wav"]))
        key("Escape")
        check("Escape closes the dialog", wait_for(lambda: frame(app, "Playlist Manager") is None, 15) is not None)

    # Paste in the main window: a file list (a PDF left out), then text with an address.
    focus_window("Sonavik.*")
    copy_to_clipboard("text/uri-list", "%s\r\n%s\r\n%s\r\n" % (uri(tom), uri(os.path.join(media, "notes.pdf")), uri(two)))
    mark()
    key("ctrl+v")
    check("Ctrl+V pastes the copied file list", said(r"(^|, )2 items pasted$"))
    check("the first pasted file plays", said(r"^Tom & Jerry\.wav(,|$)"))
    copy_to_clipboard("UTF8_STRING", "\n  http://127.0.0.1:%d/live.wav  \n\n" % port)
    mark()
    key("ctrl+v")
    check("Ctrl+V pastes an address from text", said(r"(^|, )Pasted 1 item$"))
    check("the pasted address plays", said(r"^live\.wav(,|$)"))

    # The recent files submenu: newest first, "&" shown as itself, access keys 1, 2, ...;
    # addresses are never listed.
    main = next((c for c in app if c is not None and c.getRole() == pyatspi.ROLE_FRAME and c.name.startswith("Sonavik")), None)
    menubar = pyatspi.findDescendant(main, lambda a: a.getRole() == pyatspi.ROLE_MENU_BAR) if main else None
    recent = None
    if menubar is not None:
        recent = pyatspi.findDescendant(menubar[0], lambda a: a.getRole() == pyatspi.ROLE_MENU and a.name == "Recent Files")
    check("the File menu has Recent Files", recent is not None)
    if recent is not None:
        names = wait_for(lambda: [c.name for c in recent if c is not None]== ["1 Tom & Jerry.wav", "2 one.wav"] and [c.name for c in recent], 15)
        check("recent files, newest first: %s" % [c.name for c in recent], names is not None)
        # File, End (Exit), up past Options and Hide to Tray to Recent Files, into it, key 2.
        focus_window("Sonavik.*")
        mark()
        key("alt+f")
        key("End")
        key("Up", "Up", "Up")
        key("Right")
        key("2")
        check("a recent file reopens", said(r"^one\.wav$"))

    # The open dialog: a path typed into the file chooser replaces the playlist and plays.
    focus_window("Sonavik.*")
    key("ctrl+o")
    chooser = wait_for(lambda: frame(app, "Open file"))
    check("Ctrl+O opens the file chooser", chooser is not None)
    if chooser is not None:
        focus_window("Open file")
        mark()
        e2e.type_text(three, 20)
        time.sleep(0.2)
        key("Return")
        check("the chosen file plays", said(r"^three\.wav$"))

    # A station's playlist address handed over by a second start, which the launcher gave an
    # activation token: the window is presented with it.
    mark()
    second = subprocess.run([e2e.program, "http://127.0.0.1:%d/station.pls" % port],
                            env=dict(e2e.env, DESKTOP_STARTUP_ID="launcher-7_TIME4242"), cwd=media, timeout=60)
    check("the second start exits with 0", second.returncode == 0)
    check("the station listed in the .pls plays", said(r"^station\.wav$"))
    log = os.path.join(work, "state", "Sonavik", "sonavik.log")

    def presented():
        with open(log, encoding="utf-8", errors="replace") as f:
            return "presented with the launcher's activation token launcher-7_TIME4242" in f.read()
    check("the window is presented with the second start's activation token", wait_for(presented, 30))
    code = stop(process)
    process = None
    check("the program exits cleanly (code %s)" % code, code == 0)
    with open(os.path.join(work, "Sonavik.ini"), encoding="utf-8") as f:
        settings = f.read()
    check("recent files are saved without addresses",
          "File0=%s\n" % three in settings and "http://" not in settings.split("[RecentFiles]")[1].split("[")[0])

    # An address on the command line of a fresh start.
    mark()
    process = start("http://127.0.0.1:%d/live.wav" % port)
    check("an address on the command line plays", said(r"^live\.wav$", 60))
finally:
    if process is not None:
        stop(process)
    server.shutdown()
    e2e.cleanup()

e2e.finish()
