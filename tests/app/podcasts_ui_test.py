#!/usr/bin/python3
"""End to end: the Podcasts dialog against a local server standing in for the podcast directory
and the feeds (a public feed with two episodes and a chapters file, a feed behind a login):
directory search, preview and subscribe, Add URL with a login used for that fetch only, loading
episodes, caret moves and selection toggles with Ctrl, downloading two episodes, the diagnostics
window of a failed load, playing with the feed's chapters, unsubscribe and reorder, and the
opening time with 200 subscriptions. Runs the real program under tests/headless.sh --pulse
--a11y; what the program says is read from its speech transcript, what it shows from the
accessibility tree."""
import base64
import http.server
import json
import os
import re
import sqlite3
import sys
import threading
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import check, controls_of, focus_window, frame, key, mark, name_of, rows_are, rows_of, said, type_text, wait_for  # noqa: E402

work = e2e.setup(sys.argv[1])
web = os.path.join(work, "web")
downloads = os.path.join(work, "downloads")
os.makedirs(web)
os.makedirs(downloads)
USER, PASSWORD = "listener", "s3cret-pass"

port = 0
requests = []  # (path, had an Authorization header)


def feed(title, items):
    body = "".join(
        "<item><title>%s</title><description><![CDATA[%s]]></description><pubDate>%s</pubDate>"
        "<enclosure url='http://127.0.0.1:%d/%s' type='audio/wav'/>%s</item>\n"
        % (t, d, p, port, f, ('<podcast:chapters url="http://127.0.0.1:%d/%s" type="application/json+chapters"/>'
                             % (port, c)) if c else "")
        for t, d, p, f, c in items)
    return ('<?xml version="1.0"?><rss version="2.0" xmlns:podcast="https://podcastindex.org/namespace/1.0">'
            "<channel><title>%s</title>\n%s</channel></rss>" % (title, body))


def feeds():
    return {
        "/feed.xml": feed("Test Cast", [
            ("Episode One", "<p>First <b>episode</b> notes</p>", "Tue, 05 Mar 2024 10:00:00 GMT", "ep1.wav", "chapters.json"),
            ("Episode Two", "Second episode notes", "Wed, 06 Mar 2024 10:00:00 GMT", "ep2.wav", None)]),
        "/dir.xml": feed("Directory Cast", [("Dir Episode", "", "", "ep2.wav", None)]),
        "/private.xml": feed("Private Cast", [("Secret Episode", "", "", "ep1.wav", None)]),
    }


CHAPTERS = json.dumps({"version": "1.2.0", "chapters": [{"startTime": 0, "title": "Intro"},
                                                         {"startTime": 20, "title": "Main Part"}]})
SEARCH = json.dumps({"resultCount": 1, "results": [
    {"wrapperType": "track", "artistName": "Dir Host", "collectionName": "Directory Cast",
     "feedUrl": "http://127.0.0.1:%d/dir.xml"}]})


class Server(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=web, **kwargs)

    def log_message(self, *args):
        pass

    def answer(self, body, content_type="application/xml", status=200, headers=()):
        data = body.encode("utf-8")
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        authorization = self.headers.get("Authorization")
        requests.append((self.path, authorization is not None))
        path = self.path.split("?")[0]
        if path == "/search":
            self.answer(SEARCH % port, "application/json")
        elif path == "/chapters.json":
            self.answer(CHAPTERS, "application/json")
        elif path == "/private.xml":
            expected = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
            if authorization != expected:
                self.answer("login needed", "text/plain", 401, [("WWW-Authenticate", 'Basic realm="podcast"')])
            else:
                self.answer(feeds()[path])
        elif path in feeds():
            self.answer(feeds()[path])
        else:
            super().do_GET()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Server)
port = server.server_address[1]
threading.Thread(target=server.serve_forever, daemon=True).start()
e2e.tone("ep1.wav", 440, 60, web)
e2e.tone("ep2.wav", 660, 20, web)
with open(os.path.join(work, "Sonavik.ini"), "w") as ini:
    ini.write("[Services]\nITunesSearch=http://127.0.0.1:%d\n[Downloads]\nPath=%s\n" % (port, downloads))


def walk(dialog, what):
    """No unnamed control anywhere in the dialog (hidden pages included), and Tab reaches every
    control on show, coming back to where it started."""
    controls, visited, _ = e2e.names_and_tab_round(dialog, what)
    if visited is None:
        return
    missed = [name_of(c) for c in controls if not e2e.tab_reached(c, visited)
              and not (c.getRole() == pyatspi.ROLE_PAGE_TAB and not c.getState().contains(pyatspi.STATE_SELECTED))]
    check("%s: Tab reaches every control (missed: %s; visited: %s)" % (what, missed, [name_of(v) for v in visited]),
          not missed)


def page_tab(dialog, name):
    return pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_PAGE_TAB and a.name == name)


def show_page(dialog, name, keys):
    """Switches pages from the tab strip, as a keyboard user does: Shift+Tab reaches the strip
    when asking the toolkit to focus the tab does not."""
    focus_window("Podcasts")
    shown = page_tab(dialog, "Search" if name == "Subscriptions" else "Subscriptions")
    grab(shown)
    for _ in range(12):
        current = e2e.focused(dialog)
        if current is not None and current.getRole() in (pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_PAGE_TAB_LIST):
            break
        key("shift+Tab")
    key(keys)
    if not wait_for(lambda: page_tab(dialog, name).getState().contains(pyatspi.STATE_SELECTED), 5):
        key("Left" if name == "Subscriptions" else "Right")
    return check("the %s page can be chosen from the keyboard" % name,
                 wait_for(lambda: page_tab(dialog, name).getState().contains(pyatspi.STATE_SELECTED), 10))


def grab(accessible):
    accessible.queryComponent().grabFocus()
    time.sleep(0.3)


def list_named(dialog, label):
    return pyatspi.findDescendant(dialog, lambda a: a.getRole() in e2e.LIST_ROLES and name_of(a) == label)


def cells(table):
    return [c for c in pyatspi.findAllDescendants(table, lambda a: a.getRole() in e2e.CELL_ROLES)]


def selected_rows(table):
    return [i for i, c in enumerate(cells(table)) if c.getState().contains(pyatspi.STATE_SELECTED)]


def text_field(dialog, label):
    """The field `label` names; the toolkit links labels to their fields after the window shows."""
    return wait_for(lambda: pyatspi.findDescendant(
        dialog, lambda a: a.getRole() in e2e.TEXT_ROLES and e2e.labelled_by(a) == label), 10)


def type_into(field, typed):
    """Types into the focused `field` and checks it holds exactly that, typing again when a key
    got lost on a loaded machine."""
    for attempt in range(3):
        if attempt:
            key("ctrl+a")
            key("BackSpace")
        type_text(typed, 40)
        if field is None or wait_for(lambda: e2e.text_of(field) == typed, 5):
            return True
    return False


def choose_subscription(dialog, row):
    grab(list_named(dialog, "Subscriptions:"))
    key("Home")
    for _ in range(row):
        key("Down")


def message_box(app, text):
    for window in app:
        if window is not None and pyatspi.findDescendant(window, lambda a: a.name == text) is not None:
            return window
    return None


process = None
try:
    mark()
    process = e2e.start(cwd=work)
    app = wait_for(e2e.find_app, 60)
    check("the program is on the accessibility bus", app is not None)
    if app is None:
        raise SystemExit(1)
    focus_window("Sonavik")
    key("ctrl+shift+p")
    dialog = wait_for(lambda: frame(app, "Podcasts"))
    check("Ctrl+Shift+P opens the Podcasts dialog", dialog is not None)
    if dialog is None:
        raise SystemExit(1)
    focus_window("Podcasts")
    tabs = [a.name for a in pyatspi.findAllDescendants(dialog, lambda a: a.getRole() == pyatspi.ROLE_PAGE_TAB)]
    check("the pages are Subscriptions and Search: %s" % tabs, tabs == ["Subscriptions", "Search"])
    walk(dialog, "subscriptions page")

    # The directory search: the result line, preview, subscribe twice.
    show_page(dialog, "Search", "ctrl+Next")
    key("alt+s")
    walk(dialog, "search page")
    focus_window("Podcasts")
    query = text_field(dialog, "Search iTunes:")
    grab(query)
    mark()
    type_into(query, "caf\u00e9 talk")
    key("Return")
    check("the search is announced", said(r"^Searching$"))
    check("the result count is announced", said(r"^1 results$"))
    searches = [p for p, _ in requests if p.startswith("/search")]
    check("the query is sent encoded: %s" % searches,
          searches and searches[-1] == "/search?term=caf%C3%A9+talk&media=podcast&limit=25")
    check("the result shows name and artist", rows_are(dialog, ["Directory Cast - Dir Host"], "Results:"))
    mark()
    key("Return")
    check("Enter on a result previews it", said(r"^Loading preview$") and said(r"^Playing$"))
    mark()
    key("alt+u")
    check("Subscribe subscribes", said(r"^Subscribed$"))
    mark()
    key("alt+u")
    check("a second Subscribe is refused", said(r"^Already subscribed or failed$"))

    # Add URL: the dialog, an empty address refused, a feed behind a login.
    def add_url(url, user="", password=""):
        focus_window("Podcasts")
        key("alt+a")
        add = wait_for(lambda: frame(app, "Add Podcast"))
        if not check("Add URL opens the Add Podcast dialog", add is not None):
            return None
        focus_window("Add Podcast")
        field = text_field(add, "Feed URL:")
        grab(field)
        type_into(field, url)
        if user:
            field = text_field(add, "Username:")
            grab(field)
            type_into(field, user)
            grab(pyatspi.findDescendant(add, lambda a: a.getRole() == pyatspi.ROLE_PASSWORD_TEXT
                                        or (a.getRole() in e2e.TEXT_ROLES and e2e.labelled_by(a) == "Password:")))
            type_text(password, 40)
        mark()
        key("Return")
        return add

    key("alt+a")
    add = wait_for(lambda: frame(app, "Add Podcast"))
    check("Add URL opens the Add Podcast dialog", add is not None)
    if add is not None:
        focus_window("Add Podcast")
        walk(add, "add podcast dialog")
        grab(text_field(add, "Feed URL:"))
        key("Return")
        warning = wait_for(lambda: message_box(app, "Please enter a feed URL."), 15)
        check("OK without an address is refused with a message", warning is not None)
        if warning is not None:
            key("Return")
            check("the message closes", wait_for(lambda: message_box(app, "Please enter a feed URL.") is None, 10))
        focus_window("Add Podcast")
        key("Escape")
        check("Escape closes the Add Podcast dialog", wait_for(lambda: frame(app, "Add Podcast") is None, 10))

    private_url = "http://127.0.0.1:%d/private.xml" % port
    add_url(private_url, USER, PASSWORD)
    check("a feed behind a login is fetched and added", said(r"^Fetching feed$") and said(r"^Podcast added$"))
    private = [auth for p, auth in requests if p == "/private.xml"]
    check("the login is sent only after the server asked for it: %s" % private, private[:2] == [False, True])
    add_url("http://127.0.0.1:%d/feed.xml" % port)
    check("a feed is subscribed by its address", said(r"^Podcast added$"))

    # Loading episodes: the lines, the first one selected, its description shown.
    show_page(dialog, "Subscriptions", "ctrl+Prior")
    check("the subscriptions are listed",
          rows_are(dialog, ["Directory Cast", "Private Cast", "Test Cast"], "Subscriptions:"))
    choose_subscription(dialog, 2)
    mark()
    key("Return")
    check("loading is announced", said(r"^Loading episodes$"))
    check("the episode count is announced", said(r"^2 episodes$"))
    episodes = list_named(dialog, "Episodes:")
    check("the episode lines show date and description",
          rows_are(dialog, ["Episode One (05 Mar 2024) - First episode notes",
                            "Episode Two (06 Mar 2024) - Second episode notes"], "Episodes:"))
    check("the first episode is selected", wait_for(lambda: selected_rows(episodes) == [0], 10))
    description = text_field(dialog, "Description:")
    check("the description box shows the first description",
          description is not None and wait_for(lambda: e2e.text_of(description) == "First episode notes\n\n", 10))

    # Ctrl+Down moves the caret alone; Ctrl+Space toggles the line under it.
    focus_window("Podcasts")
    mark()
    key("ctrl+Down")
    check("Ctrl+Down says the next line", said(r"^Episode Two \(06 Mar 2024\) - Second episode notes$"))
    check("the selection is unchanged", wait_for(lambda: selected_rows(episodes) == [0], 5))
    check("the description follows the caret",
          wait_for(lambda: e2e.text_of(description) == "Second episode notes", 10))
    mark()
    key("ctrl+Down")
    check("Ctrl+Down on the last line stays there", said(r"^Episode Two "))
    mark()
    key("ctrl+space")
    check("Ctrl+Space selects the caret line", said(r"^selected$"))
    check("both lines are selected", wait_for(lambda: selected_rows(episodes) == [0, 1], 5))
    mark()
    key("ctrl+space")
    check("Ctrl+Space again unselects it", said(r"^not selected$"))
    check("only the first line is selected", wait_for(lambda: selected_rows(episodes) == [0], 5))
    key("ctrl+space")

    # Download the two selected episodes.
    mark()
    key("alt+d")
    check("the download is announced", said(r"^Downloading 2 episodes$"))
    check("the batch end is announced", said(r"^2 downloads complete$", 60))
    names = sorted(os.listdir(downloads))
    check("both files are there and nothing else: %s" % names, names == ["Episode One.wav", "Episode Two.wav"])
    check("the files are whole",
          os.path.getsize(os.path.join(downloads, "Episode One.wav")) == os.path.getsize(os.path.join(web, "ep1.wav")))
    mark()
    focus_window("Podcasts")
    grab(episodes)
    key("alt+d")
    check("downloading them again says they are there", said(r"^All selected episodes already downloaded$"))

    # A feed that needs the login fails later: the diagnostics window shows the status.
    choose_subscription(dialog, 1)
    mark()
    key("Return")
    check("the failed load is announced", said(r"^Failed to load episodes$"))
    failed = wait_for(lambda: frame(app, "Podcast Load Failed"))
    check("the diagnostics window opens", failed is not None)
    if failed is not None:
        focus_window("Podcast Load Failed")
        report = pyatspi.findDescendant(failed, lambda a: a.getRole() in e2e.TEXT_ROLES)
        text = e2e.text_of(report) if report is not None else ""
        check("it shows the address and the status: %r" % text,
              ("Feed URL:\n%s\n" % private_url) in text and "HTTP status: 401" in text)
        walk(failed, "diagnostics window")
        key("Escape")
        check("Escape closes it", wait_for(lambda: frame(app, "Podcast Load Failed") is None, 10))
    check("the password was sent with one request only",
          sum(1 for p, auth in requests if p == "/private.xml" and auth) == 1)

    # Play the first episode with its chapters, then cross into the second chapter.
    focus_window("Podcasts")
    choose_subscription(dialog, 2)
    mark()
    key("Return")
    check("the episodes load again", said(r"^2 episodes$"))
    grab(episodes)
    mark()
    key("Return")
    check("Enter plays the selected episode", said(r"^Playing$"))
    check("the chapter file was fetched", wait_for(lambda: any(p == "/chapters.json" for p, _ in requests), 10))
    check("the episode is playing", wait_for(lambda: e2e.window_shown("^Sonavik - ep1.wav"), 30))

    # Unsubscribe asks first; reordering says where the subscription went.
    choose_subscription(dialog, 0)
    key("Delete")
    question = wait_for(lambda: message_box(app, 'Unsubscribe from "Directory Cast"?'), 15)
    check("Delete asks first", question is not None)
    if question is not None:
        key("alt+n")
        check("No keeps it", rows_are(dialog, ["Directory Cast", "Private Cast", "Test Cast"], "Subscriptions:"))
    focus_window("Podcasts")
    choose_subscription(dialog, 0)
    key("Delete")
    if wait_for(lambda: message_box(app, 'Unsubscribe from "Directory Cast"?'), 15):
        mark()
        key("alt+y")
        check("Yes unsubscribes", said(r"^Unsubscribed$"))
    check("the list lost it", rows_are(dialog, ["Private Cast", "Test Cast"], "Subscriptions:"))
    focus_window("Podcasts")
    choose_subscription(dialog, 1)
    mark()
    key("ctrl+Up")
    check("Ctrl+Up moves it to the top", said(r"^Test Cast moved to top$"))
    check("the new order is shown", rows_are(dialog, ["Test Cast", "Private Cast"], "Subscriptions:"))

    focus_window("Podcasts")
    key("Escape")
    check("Escape closes the dialog", wait_for(lambda: frame(app, "Podcasts") is None, 15))
    focus_window("Sonavik.*")
    mark()
    key("period")
    key("Right")
    check("the feed's chapters are the episode's: Right goes to chapter 2", said(r"^Chapter 2: Main Part$"))

    # Opening with 200 subscriptions.
    with sqlite3.connect(os.path.join(work, "Sonavik.db"), timeout=30) as db:
        for n in range(198):
            db.execute("INSERT INTO podcast_subscriptions (name, feed_url, image_url, last_updated, sort_order) "
                       "VALUES (?, ?, '', 0, 0)", ("Show %03d" % n, "http://127.0.0.1:%d/s%d.xml" % (port, n)))
    key("ctrl+shift+p")
    dialog = wait_for(lambda: frame(app, "Podcasts"))
    check("the dialog opens again", dialog is not None)
    if dialog is not None:
        rows = wait_for(lambda: (lambda r: r if r and len(r) == 200 else None)(rows_of(dialog, "Subscriptions:")), 30)
        check("it lists the 200 subscriptions", rows is not None)
        log = os.path.join(work, "state", "Sonavik", "sonavik.log")
        ready = wait_for(lambda: (lambda r: r if len(r) >= 2 else None)(
            re.findall(r"Podcasts dialog ready in ([0-9.]+) ms", open(log).read())), 15)
        if ready:
            print("BENCH podcasts dialog with 200 subscriptions ready in %s ms (3 subscriptions: %s ms)"
                  % (ready[-1], ready[0]))
        # The program is ended (below) with the Add Podcast dialog open over this one: both
        # modal loops have to unwind.
        if show_page(dialog, "Search", "ctrl+Next"):
            key("alt+a")
            check("Add URL opens over the dialog", wait_for(lambda: frame(app, "Add Podcast"), 15) is not None)
finally:
    if e2e.failures:
        print("--- the whole transcript:\n" + "\n".join(e2e.transcript()) + "\n---", flush=True)
    if process is not None:
        code = e2e.stop(process)
        check("the program exits cleanly (code %s)" % code, code == 0)
        # The login served one fetch: it is in no file the program keeps.
        for secret_file in ("Sonavik.ini", "Sonavik.db", os.path.join("state", "Sonavik", "sonavik.log")):
            path = os.path.join(work, secret_file)
            content = open(path, "rb").read() if os.path.exists(path) else b""
            check("the password is not in %s" % secret_file, PASSWORD.encode() not in content)
    server.shutdown()
    e2e.cleanup()

e2e.finish()
