#!/usr/bin/python3
"""End to end: the playlist manager (its accessibility tree, keys, saving), paste of file lists
copied in a file manager and of text, the recent files submenu, and stream addresses given on
the command line or handed over by a second start (a station's .pls fetched from a local HTTP
server). Runs the real program under tests/headless.sh --pulse --a11y; what the program says
is read from its speech transcript."""
import functools
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi

program = sys.argv[1]
work = tempfile.mkdtemp()
shutil.copy(program, os.path.join(work, "sonavik"))
media = os.path.join(work, "media")
web = os.path.join(work, "web")
os.makedirs(media)
os.makedirs(web)
os.makedirs(work + "/run", mode=0o700)
speech_log = os.path.join(work, "speech.log")
open(speech_log, "w").close()
env = dict(os.environ, HOME=work + "/home", XDG_CONFIG_HOME=work + "/config", XDG_STATE_HOME=work + "/state",
           XDG_DATA_HOME=work + "/data", XDG_CACHE_HOME=work + "/cache", XDG_RUNTIME_DIR=work + "/run",
           SONAVIK_SPEECHD="0", SONAVIK_SPEECH_LOG=speech_log)
with open(os.path.join(work, "Sonavik.ini"), "w") as ini:
    ini.write("[Speech]\nTrackChange=1\n")
failures = []
passed = 0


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
        time.sleep(0.2)
    return None


def tone(name, frequency, seconds=30, folder=media):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=%d:sample_rate=44100:duration=%d" % (frequency, seconds), "-ac", "2",
                    os.path.join(folder, name)], check=True)
    return os.path.join(folder, name)


# Transcript lines said from now on.
said_mark = 0


def mark():
    global said_mark
    with open(speech_log, encoding="utf-8") as f:
        said_mark = len(f.read().splitlines())


def said(pattern, seconds=30):
    regex = re.compile(pattern)

    def look():
        with open(speech_log, encoding="utf-8") as f:
            return any(regex.search(line) for line in f.read().splitlines()[said_mark:])
    if wait_for(look, seconds):
        return True
    with open(speech_log, encoding="utf-8") as f:
        print("--- transcript since the mark:\n" + "\n".join(f.read().splitlines()[said_mark:]) + "\n---")
    return False


def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "sonavik":
            return app
    return None


def frame(app, title):
    return next((c for c in app if c is not None and c.getRole() in (pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_FILE_CHOOSER)
                 and c.name == title), None)


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), check=False)
    time.sleep(0.3)


def focus_window(title):  # title: a regular expression
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^%s$" % title,
                    "windowfocus", "--sync"], check=False, timeout=30)


def copy_to_clipboard(target, data):
    # xclip keeps serving the selection from the background until another owner takes it.
    subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-i"], input=data.encode(), check=True,
                   timeout=30)


def uri(path):
    from urllib.parse import quote
    return "file://" + quote(path)


def labelled_by(accessible):
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return relation.getTarget(0).name
    return ""


INTERACTIVE = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_LIST,
               pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_COMBO_BOX,
               pyatspi.ROLE_TREE, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_RADIO_BUTTON}


def rows_of(dialog):
    table = pyatspi.findDescendant(dialog, lambda a: a.getRole() in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE))
    if table is None:
        return None
    return [cell.name for cell in table if cell is not None and cell.getRole() == pyatspi.ROLE_TABLE_CELL]


def rows_are(dialog, expected):
    return wait_for(lambda: rows_of(dialog) == expected, 15) is not None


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


def start(*args):
    return subprocess.Popen([os.path.join(work, "sonavik")] + list(args), env=env, cwd=media)


def stop(proc):
    proc.terminate()
    try:
        return proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        return -9


try:
    mark()
    process = start("one.wav", "two.wav")
    app = wait_for(find_app, 60)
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
        controls = pyatspi.findAllDescendants(dialog, lambda a: a.getRole() in INTERACTIVE)
        unnamed = [a.getRoleName() for a in controls if not (a.name or labelled_by(a))]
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
            subprocess.run(["xdotool", "type", "--delay", "20", saved], check=False)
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
        subprocess.run(["xdotool", "type", "--delay", "20", three], check=False)
        time.sleep(0.5)
        key("Return")
        check("the chosen file plays", said(r"^three\.wav$"))

    # A station's playlist address handed over by a second start.
    mark()
    second = subprocess.run([os.path.join(work, "sonavik"), "http://127.0.0.1:%d/station.pls" % port], env=env,
                            cwd=media, timeout=60)
    check("the second start exits with 0", second.returncode == 0)
    check("the station listed in the .pls plays", said(r"^station\.wav$"))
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
    shutil.rmtree(work, ignore_errors=True)

print("%d passed, %d failed" % (passed, len(failures)))
sys.exit(1 if failures else 0)
