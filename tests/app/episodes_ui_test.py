#!/usr/bin/python3
"""End to end: what a listener has heard of podcast episodes, against a local feed server.
The program starts on a database file of the previous version (no episodes, positions without
lengths) holding a subscription and a lecture left part way. The first reading of the feed is
its back catalogue; an episode added later is new and counted beside the subscription; a
streamed episode left part way says how long is left and resumes there after a restart; the
Continue listening dialog (Ctrl+Shift+L) lists the lecture and the episode, resumes each at
its place and forgets one with Delete; an episode left near its end is heard; Ctrl+Shift+Space
marks episodes heard and new; the per-feed download choice is stored at once. Both dialogs are
walked in the accessibility tree. Runs the real program under tests/headless.sh --pulse
--a11y."""
import http.server
import os
import re
import sqlite3
import sys
import threading
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import check, focus_window, frame, key, mark, name_of, rows_of, said, wait_for  # noqa: E402

work = e2e.setup(sys.argv[1])
web = os.path.join(work, "web")
os.makedirs(web)
LONG_SECONDS = 100
port = 0
items = [("long-1", "Long Episode", "Long notes", "Tue, 05 Mar 2024 10:00:00 GMT", "ep-long.wav")]


def feed():
    body = "".join(
        "<item><guid>%s</guid><title>%s</title><description>%s</description><pubDate>%s</pubDate>"
        "<enclosure url='http://127.0.0.1:%d/%s' type='audio/wav'/></item>\n" % (g, t, d, p, port, f)
        for g, t, d, p, f in items)
    return '<?xml version="1.0"?><rss version="2.0"><channel><title>Lab Talk</title>\n%s</channel></rss>' % body


class Server(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, data, content_type, first=None):
        """The whole body, or from byte `first` on as a partial answer (as podcast hosts do)."""
        if first is not None and 0 < first < len(data):
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, len(data) - 1, len(data)))
            data = data[first:]
        else:
            self.send_response(200)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except ConnectionError:
            pass  # the player stopped reading (a seek, or the item left)

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/feed.xml":
            self.answer(feed().encode("utf-8"), "application/rss+xml")
            return
        wanted = re.fullmatch(r"bytes=(\d+)-\d*", self.headers.get("Range", ""))
        try:
            with open(os.path.join(web, os.path.basename(path)), "rb") as f:
                data = f.read()
        except OSError:
            self.send_error(404)
            return
        self.answer(data, "audio/wav", int(wanted.group(1)) if wanted else None)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Server)
port = server.server_address[1]
threading.Thread(target=server.serve_forever, daemon=True).start()
FEED_URL = "http://127.0.0.1:%d/feed.xml" % port
LONG_URL = "http://127.0.0.1:%d/ep-long.wav" % port
e2e.tone("ep-long.wav", 440, LONG_SECONDS, web)
e2e.tone("ep-short.wav", 660, 20, web)
lecture = e2e.tone("Morning Lecture.wav", 550, LONG_SECONDS, work)
with open(os.path.join(work, "Sonavik.ini"), "w") as ini:
    ini.write("[Playback]\nRememberPosMinutes=1\nRememberState=0\n")

# The previous version's file: positions without a length, subscriptions without the
# download choice, no episode tables.
database = os.path.join(work, "Sonavik.db")
with sqlite3.connect(database) as db:
    db.executescript(
        "CREATE TABLE file_positions (path TEXT PRIMARY KEY, position REAL, last_updated INTEGER);"
        "CREATE TABLE podcast_subscriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
        " feed_url TEXT NOT NULL UNIQUE, image_url TEXT, last_updated INTEGER NOT NULL, sort_order INTEGER DEFAULT 0);"
        "CREATE TABLE feed_speeds (feed_url TEXT PRIMARY KEY, tempo REAL NOT NULL, engine INTEGER NOT NULL,"
        " last_updated INTEGER);")
    db.execute("INSERT INTO file_positions VALUES (?, 50.0, 1700000000)", (lecture,))
    db.execute("INSERT INTO podcast_subscriptions (name, feed_url, image_url, last_updated) VALUES (?, ?, '', 0)",
               ("Lab Talk", FEED_URL))


def query(sql, *args):
    with sqlite3.connect(database, timeout=30) as db:
        return db.execute(sql, args).fetchall()


def grab(accessible):
    accessible.queryComponent().grabFocus()
    time.sleep(0.3)


def list_named(dialog, label):
    return pyatspi.findDescendant(dialog, lambda a: a.getRole() in e2e.LIST_ROLES and name_of(a) == label)


def control_named(dialog, roles, name):
    return wait_for(lambda: pyatspi.findDescendant(dialog, lambda a: a.getRole() in roles and name_of(a) == name), 10)


def rows_match(dialog, patterns, label, seconds=15):
    """Waits until the list's lines match `patterns`, one regular expression a line."""
    def matching():
        rows = rows_of(dialog, label) or []
        return len(rows) == len(patterns) and all(re.fullmatch(p, r) for p, r in zip(patterns, rows))
    ok = wait_for(matching, seconds)
    if not ok:
        print("  lines of %s: %s" % (label, rows_of(dialog, label)))
    return ok


def walk(dialog, what):
    controls, visited, _ = e2e.names_and_tab_round(dialog, what)
    if visited is None:
        return
    missed = [name_of(c) for c in controls if not e2e.tab_reached(c, visited)
              and not (c.getRole() == pyatspi.ROLE_PAGE_TAB and not c.getState().contains(pyatspi.STATE_SELECTED))]
    check("%s: Tab reaches every control (missed: %s)" % (what, missed), not missed)


def elapsed():
    """Pauses and returns the elapsed time the program speaks, in seconds (-1 when none)."""
    focus_window("Sonavik.*")
    key("c")
    mark()
    key("ctrl+shift+e")
    if not said(r"^[0-9]+:[0-9]{2}$"):
        return -1
    spoken = [line for line in e2e.transcript()[-5:] if re.fullmatch(r"[0-9]+:[0-9]{2}", line)]
    minutes, seconds = spoken[-1].split(":")
    return int(minutes) * 60 + int(seconds)


def jump_to(app, typed):
    """Jump to Time: types the time (again when a key got lost on a loaded machine) and seeks."""
    focus_window("Sonavik.*")
    key("j")
    dialog = wait_for(lambda: frame(app, "Jump to Time"), 20)
    if not check("Jump to Time opens for %s" % typed, dialog is not None):
        return
    focus_window("Jump to Time")
    check("the field holds %s" % typed, e2e.type_into_dialog(dialog, typed))
    key("Return")
    wait_for(lambda: frame(app, "Jump to Time") is None, 10)


def near(actual, expected, slack=6):
    return expected - 1 <= actual <= expected + slack


def open_podcasts(app):
    focus_window("Sonavik.*")
    key("ctrl+shift+p")
    dialog = wait_for(lambda: frame(app, "Podcasts"))
    if dialog is not None:
        focus_window("Podcasts")
    return dialog


def load_feed(dialog, count):
    grab(list_named(dialog, "Subscriptions:"))
    key("Home")
    mark()
    key("Return")
    return said(r"^%d episodes$" % count)


def play_row(dialog, row):
    episodes = list_named(dialog, "Episodes:")
    grab(episodes)
    key("Home")
    for _ in range(row):
        key("Down")
    mark()
    key("Return")
    return said(r"^Playing$")


def close(app, title):
    focus_window(title)
    key("Escape")
    return wait_for(lambda: frame(app, title) is None, 15)


def start():
    mark()
    process = e2e.start(cwd=work)
    app = wait_for(e2e.find_app, 60)
    check("the program is on the accessibility bus", app is not None)
    if app is None:
        raise SystemExit(1)
    focus_window("Sonavik")
    return process, app


process = None
try:
    process, app = start()
    dialog = open_podcasts(app)
    if not check("the Podcasts dialog opens", dialog is not None):
        raise SystemExit(1)
    walk(dialog, "subscriptions page")

    # The download choice of the selected subscription is stored at once.
    grab(list_named(dialog, "Subscriptions:"))
    key("Home")
    box = control_named(dialog, (pyatspi.ROLE_CHECK_BOX,), "Download new episodes automatically")
    spin = control_named(dialog, (pyatspi.ROLE_SPIN_BUTTON,), "Keep the last episodes (0 = all):")
    check("the download choice controls are named", box is not None and spin is not None)
    if box is not None and spin is not None:
        grab(box)
        key("space")
        grab(spin)
        key("Up")
        key("Up")
        check("the choice is stored", wait_for(
            lambda: query("SELECT auto_download, keep_last FROM podcast_subscriptions") == [(1, 2)], 10))

    # The first reading is the back catalogue: nothing new. A later episode is new.
    check("the feed loads", load_feed(dialog, 1))
    check("the back catalogue is not new", rows_match(dialog, [r"Long Episode \(05 Mar 2024\) - Long notes"], "Episodes:"))
    check("the subscription has no new episode", rows_match(dialog, ["Lab Talk"], "Subscriptions:"))
    items.insert(0, ("fresh-1", "Fresh Episode", "Fresh notes", "Thu, 07 Mar 2024 10:00:00 GMT", "ep-short.wav"))
    check("the feed loads again", load_feed(dialog, 2))
    check("the later episode is new", rows_match(dialog, [r"Fresh Episode \(07 Mar 2024\), new - Fresh notes",
                                                          r"Long Episode \(05 Mar 2024\) - Long notes"], "Episodes:"))
    check("the subscription counts it", rows_match(dialog, ["Lab Talk, 1 new"], "Subscriptions:"))

    # Ctrl+Shift+Space marks heard, then new again.
    grab(list_named(dialog, "Episodes:"))
    key("Home")
    mark()
    key("ctrl+shift+space")
    check("Ctrl+Shift+Space marks it heard", said(r"^Marked as heard$"))
    check("the line says heard", rows_match(dialog, [r"Fresh Episode \(07 Mar 2024\), heard - Fresh notes",
                                                     r"Long Episode .*"], "Episodes:"))
    check("the subscription has no new episode left", rows_match(dialog, ["Lab Talk"], "Subscriptions:"))
    mark()
    key("ctrl+shift+space")
    check("again marks it new", said(r"^Marked as new$"))
    check("the line says new again", rows_match(dialog, [r"Fresh Episode .*, new - Fresh notes", r"Long Episode .*"],
                                                "Episodes:"))

    # A streamed episode left part way.
    check("the long episode plays", play_row(dialog, 1))
    check("it is the streamed address", wait_for(lambda: e2e.window_shown("^Sonavik - ep-long.wav"), 30))
    check("the Podcasts dialog closes", close(app, "Podcasts"))
    jump_to(app, "0:40")
    left_at = elapsed()
    check("the episode was moved on (%d s)" % left_at, near(left_at, 40))
    code = e2e.stop(process)
    process = None
    check("the program ends cleanly (%s)" % code, code == 0)
    stored = query("SELECT position, length FROM file_positions WHERE path = ?", LONG_URL)
    check("the place and length are stored under the address: %s" % stored,
          len(stored) == 1 and near(stored[0][0], left_at, 2) and abs(stored[0][1] - LONG_SECONDS) < 1)
    check("the old row kept its place", query("SELECT position FROM file_positions WHERE path = ?", lecture) == [(50.0,)])

    # After a restart: the line says how long is left, and the episode resumes there.
    process, app = start()
    dialog = open_podcasts(app)
    check("the Podcasts dialog opens after the restart", dialog is not None)
    if dialog is not None:
        check("the feed loads", load_feed(dialog, 2))
        check("the episode is in progress with the time left",
              rows_match(dialog, [r"Fresh Episode .*, new - Fresh notes",
                                  r"Long Episode \(05 Mar 2024\), in progress, 1 minute left - Long notes"], "Episodes:"))
        check("the long episode plays again", play_row(dialog, 1))
        check("the Podcasts dialog closes", close(app, "Podcasts"))
        resumed_at = elapsed()
        check("it resumed where it was left (%d s, left at %d s)" % (resumed_at, left_at), near(resumed_at, left_at))

    # Continue listening: newest first, resumes each at its place, Delete forgets one.
    def continue_listening(what):
        focus_window("Sonavik.*")
        key("ctrl+shift+l")
        window = wait_for(lambda: frame(app, "Continue listening"))
        if check("Ctrl+Shift+L opens Continue listening (%s)" % what, window is not None):
            focus_window("Continue listening")
            grab(list_named(window, "Items in progress"))
        return window

    listening = continue_listening("an episode and an old row")
    if listening is not None:
        walk(listening, "continue listening")
        check("the items in progress, newest first; the old row without its time left",
              rows_match(listening, [r"Long Episode, 1 minute left", r"Morning Lecture"], "Items in progress"))
        grab(list_named(listening, "Items in progress"))
        key("End")
        key("Return")
        check("Enter resumes the lecture", wait_for(lambda: e2e.window_shown("^Sonavik - Morning Lecture.wav"), 30))
        lecture_at = elapsed()
        check("at its place (%d s)" % lecture_at, near(lecture_at, 50))
    listening = continue_listening("back to the episode")
    if listening is not None:
        key("Home")
        key("Return")
        check("Enter resumes the episode", wait_for(lambda: e2e.window_shown("^Sonavik - ep-long.wav"), 30))
        episode_at = elapsed()
        check("at its place (%d s, left at %d s)" % (episode_at, left_at), near(episode_at, left_at))
    listening = continue_listening("the lecture left again")
    if listening is not None:
        check("the lecture left now comes first, with its length",
              rows_match(listening, [r"Morning Lecture, 1 minute left", r"Long Episode, 1 minute left"],
                         "Items in progress"))
        key("Home")
        mark()
        key("Delete")
        check("Delete takes the lecture off the list", said(r"^Removed from the list$"))
        check("one item is left", rows_match(listening, [r"Long Episode, 1 minute left"], "Items in progress"))
        check("the lecture's place is forgotten", not query("SELECT 1 FROM file_positions WHERE path = ?", lecture))
        close(app, "Continue listening")

    # Left near its end, the episode is heard and leaves the list of items in progress.
    jump_to(app, "1:35")
    near_end = elapsed()
    check("the episode was moved near its end (%d s)" % near_end, near(near_end, 95))
    dialog = open_podcasts(app)
    if dialog is not None:
        check("the feed loads", load_feed(dialog, 2))
        check("the short episode plays", play_row(dialog, 0))
        check("the episode left near its end is heard",
              rows_match(dialog, [r"Fresh Episode .*, new - Fresh notes", r"Long Episode \(05 Mar 2024\), heard - Long notes"],
                         "Episodes:", 30))
        close(app, "Podcasts")
    check("its place is forgotten", not query("SELECT 1 FROM file_positions WHERE path = ?", LONG_URL))
    focus_window("Sonavik.*")
    key("ctrl+shift+l")
    listening = wait_for(lambda: frame(app, "Continue listening"))
    if listening is not None:
        check("nothing is left in progress", rows_match(listening, [], "Items in progress"))
        close(app, "Continue listening")
finally:
    if process is not None:
        e2e.stop(process)
    server.shutdown()
    e2e.finish()
