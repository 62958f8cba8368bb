#!/usr/bin/python3
"""End to end: Help > Check for Updates against a release server on 127.0.0.1. An installed
copy is only told the new version and where to get it; a portable copy (a copy of the build in
a temporary folder) downloads the release: Cancel stops a slow download and leaves nothing, a
release whose checksum does not match is refused with the program folder untouched, and a good
one is installed at exit (the user's settings kept) and starts again. The Update Available
and Downloading Update dialogs are walked through the accessibility tree. Runs the real
program under tests/headless.sh --pulse --a11y."""
import hashlib
import http.server
import io
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tarfile
import threading
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import check, controls_of, focus_window, frame, key, mark, name_of, said, text_of, wait_for  # noqa: E402

VERSION = "99.0.0"
ARCHIVE = "Sonavik-%s-linux-%s.tar.gz" % (VERSION, platform.machine())
TOP = "Sonavik-%s-linux" % VERSION

# ---- The release server.

state = {"archive": b"", "sums": b"", "slow": False}


class Releases(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, body, status=200):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not state["slow"] or len(body) < 100000:
            self.wfile.write(body)
            return
        try:
            for at in range(0, len(body), 65536):  # about 640 KiB/s: the dialog stays up
                self.wfile.write(body[at:at + 65536])
                time.sleep(0.1)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        base = "https://github.com/brindlecap/Sonavik/releases"
        if self.path == "/repos/brindlecap/Sonavik/releases":
            release = [{"html_url": base + "/tag/v" + VERSION, "tag_name": "v" + VERSION,
                        "body": "**Version:** %s\nWhat is new: {braces} in the notes" % VERSION,
                        "assets": [{"name": ARCHIVE, "browser_download_url": "%s/download/v%s/%s" % (base, VERSION, ARCHIVE)},
                                   {"name": "SHA256SUMS", "browser_download_url": "%s/download/v%s/SHA256SUMS" % (base, VERSION)}]}]
            self.send(json.dumps(release).encode())
        elif self.path.endswith("/" + ARCHIVE):
            self.send(state["archive"])
        elif self.path.endswith("/SHA256SUMS"):
            self.send(state["sums"])
        else:
            self.send(b"not found", 404)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Releases)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
address = "http://127.0.0.1:%d" % server.server_address[1]

# ---- The portable copy and the release made from the same build.

work = e2e.setup(None)
app = os.path.join(work, "Sonavik")
os.makedirs(os.path.join(app, "docs"))
e2e.copy_program(sys.argv[1], app)
program = os.path.join(app, "sonavik")
settings = ("[Playback]\nCheckForUpdates=0\n[Services]\nAppUpdateApi=%s\nAppUpdateDownload=%s\n" % (address, address))
with open(os.path.join(app, "Sonavik.ini"), "w") as f:
    f.write(settings)
with open(os.path.join(app, "docs", "manual_en.html"), "w") as f:
    f.write("old manual")
tmp = os.path.join(work, "tmp")
os.makedirs(tmp)
e2e.env["TMPDIR"] = tmp


def make_archive():
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w:gz", compresslevel=1) as tar:
        tar.add(sys.argv[1], arcname=TOP + "/sonavik")
        tar.add(os.path.join(os.path.dirname(sys.argv[1]), "sonavik-window.so"), arcname=TOP + "/sonavik-window.so")
        for name, content in (("docs/manual_en.html", b"new manual"), ("docs/update-marker.txt", b"99")):
            info = tarfile.TarInfo(TOP + "/" + name)
            info.size = len(content)
            tar.addfile(info, io.BytesIO(content))
    return data.getvalue()


state["archive"] = make_archive()
good_sums = ("%s  %s\n" % (hashlib.sha256(state["archive"]).hexdigest(), ARCHIVE)).encode()


def snapshot():
    """Every entry of the program folder with its size (but the database, which the running
    program writes), and what lies beside it."""
    files = {}
    for root, dirs, names in os.walk(app):
        for name in dirs + names:
            if name.startswith("Sonavik.db"):
                continue
            path = os.path.join(root, name)
            files[os.path.relpath(path, app)] = os.lstat(path).st_size if name in names else "/"
    return files, sorted(os.listdir(work))


def walk(dialog, title):
    """Every shown control is named, and Tab from the focused one comes round to it through all."""
    focus_window(re.escape(title))
    controls = controls_of(dialog)
    unnamed = e2e.unnamed(controls)
    check("%s: every control is named (unnamed: %s)" % (title, unnamed), controls and not unnamed)

    def focused():
        return next((c for c in controls if c.getState().contains(pyatspi.STATE_FOCUSED)), None)
    visited, _ = e2e.tab_round(focused, 2 * len(controls) + 2)
    check("%s: Tab comes back round" % title, visited is not None and len(visited) > 1 and visited[-1] == visited[0])
    for c in controls:
        check("%s: %r is reachable by Tab" % (title, name_of(c)), visited is not None and any(c == v for v in visited))


def check_for_updates(sonavik):
    """Help > Check for Updates; returns the Update Available window once it is on show."""
    focus_window("Sonavik.*")
    mark()
    key("alt+h")
    key("u")
    dialog = wait_for(lambda: frame(sonavik, "Update Available"), 60)
    check("the check says an update is available", said(r"^Update available\. " + re.escape(VERSION) + "$"))
    return dialog


def answer_yes(title="Update Available"):
    """Enter in the text field answers Yes, the default."""
    focus_window(re.escape(title))
    key("Return")


def the_alert(sonavik, text, seconds=120):
    box = wait_for(lambda: e2e.alert(sonavik), seconds)
    found = box is not None and wait_for(
        lambda: any(text in (a.name or "") for a in pyatspi.findAllDescendants(box, lambda a: True)), 10)
    if not found:
        print("alert:", box and [a.name for a in pyatspi.findAllDescendants(box, lambda a: True)], flush=True)
    return box if found else None


# ---- The run.

try:
    proc = subprocess.Popen([program], env=e2e.env, cwd=e2e.media)
    sonavik = wait_for(lambda: e2e.find_app(), 60)
    check("the program is on the accessibility bus", sonavik is not None)
    check("the main window shows", wait_for(lambda: e2e.window_shown("^Sonavik"), 60))
    before = snapshot()

    # An installed copy is only told.
    open(os.path.join(app, "installed.txt"), "w").close()
    dialog = check_for_updates(sonavik)
    if check("installed: the Update Available dialog opens", dialog is not None):
        field = wait_for(lambda: pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT), 10)
        text = text_of(field) if field else ""
        check("installed: the text names both versions", "Current version: " in text and "Latest version: " + VERSION in text)
        check("installed: the text says where to get it",
              "Get the new version from:\n%s/brindlecap/Sonavik/releases/tag/v%s" % (address, VERSION) in text)
        check("installed: the text field is labelled", name_of(field) == "Update details:")
        buttons = [name_of(c) for c in controls_of(dialog) if c.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        check("installed: only Close (%s)" % buttons, buttons == ["Close"])
        walk(dialog, "Update Available")
        key("Escape")
        check("installed: Escape closes it", wait_for(lambda: frame(sonavik, "Update Available") is None, 20))
    os.remove(os.path.join(app, "installed.txt"))

    # A portable copy: a slow download, cancelled.
    state["sums"] = good_sums
    state["slow"] = True
    dialog = check_for_updates(sonavik)
    if check("portable: the Update Available dialog opens", dialog is not None):
        field = pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT)
        check("portable: the question is asked", field is not None and
              text_of(field).endswith("Do you want to download and install the update?"))
        buttons = [name_of(c) for c in controls_of(dialog) if c.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        check("portable: Yes and No (%s)" % buttons, buttons == ["Yes", "No"])
        walk(dialog, "Update Available")
        answer_yes()
        progress = wait_for(lambda: frame(sonavik, "Downloading Update"), 30)
        if check("the Downloading Update dialog opens", progress is not None):
            check("its progress is spoken", said(r"^Update download 25%$", 120))
            bar = pyatspi.findDescendant(progress, lambda a: a.getRole() == pyatspi.ROLE_PROGRESS_BAR)
            check("the progress bar is named", bar is not None and bar.name == "Download progress")
            focus_window("Downloading Update")
            cancel = controls_of(progress)
            check("Cancel is its one control, named (%s)" % [name_of(c) for c in cancel],
                  [name_of(c) for c in cancel] == ["Cancel"])
            check("Cancel has the focus", cancel and wait_for(
                lambda: cancel[0].getState().contains(pyatspi.STATE_FOCUSED), 10))
            key("Escape")
            check("Escape cancels and the dialog closes", wait_for(lambda: frame(sonavik, "Downloading Update") is None, 60))
            check("the cancelled download left no file", wait_for(lambda: os.listdir(tmp) == [], 30))
            check("the program folder is untouched after Cancel", snapshot() == before)
    state["slow"] = False

    # A release whose checksum does not match.
    state["sums"] = ("%s  %s\n" % ("0" * 64, ARCHIVE)).encode()
    dialog = check_for_updates(sonavik)
    if check("bad checksum: the dialog opens", dialog is not None):
        answer_yes()
        box = the_alert(sonavik, "Failed to download update.")
        check("bad checksum: the failure is said", box is not None)
        check("bad checksum: the program folder is untouched", snapshot() == before)
        check("bad checksum: nothing left in the temporary folder", os.listdir(tmp) == [])
        if box is not None:
            key("Return")
            wait_for(lambda: e2e.alert(sonavik) is None, 20)

    # The good release: installed at exit, and the new program starts.
    state["sums"] = good_sums
    dialog = check_for_updates(sonavik)
    if check("good release: the dialog opens", dialog is not None):
        answer_yes()
        check("the new build is in place", wait_for(
            lambda: os.path.exists(os.path.join(app, "docs", "update-marker.txt")), 180))
        check("the program restarts (its window shows again)", wait_for(
            lambda: proc.poll() is None and e2e.find_app() is not None and e2e.window_shown("^Sonavik"), 120))
        with open(os.path.join(app, "docs", "manual_en.html")) as f:
            check("the release's files replace the old ones", f.read() == "new manual")
        with open(os.path.join(app, "Sonavik.ini")) as f:
            check("the user's settings are kept", "AppUpdateApi=%s" % address in f.read())
        check("nothing is left beside the program folder", sorted(os.listdir(work)) == before[1])
        check("the running program is the new one", os.readlink("/proc/%d/exe" % proc.pid) == program)
    check("the program ends cleanly", e2e.stop(proc) == 0)

    # Started again after an update that could not be installed: the user is told.
    proc = subprocess.Popen([program, "--update-failed"], env=e2e.env, cwd=e2e.media)
    sonavik = wait_for(lambda: e2e.find_app(), 60)
    box = sonavik and the_alert(sonavik, "The update could not be installed. Sonavik was not changed.")
    check("a failed installation is said at the next start", box is not None)
    if box is not None:
        key("Return")
        check("the message closes", wait_for(lambda: e2e.alert(sonavik) is None, 20))
    check("that program ends cleanly too", e2e.stop(proc) == 0)
finally:
    if 'proc' in globals() and proc.poll() is None:
        proc.kill()
    server.shutdown()
    e2e.cleanup()
e2e.finish()
