#!/usr/bin/python3
"""End to end: the Internet Radio dialog against a local server standing in for the Radio Browser
directory (countries, a search answer and short streams), the Add and Edit Station dialogs,
export and import of the favourites, Ctrl+D, and the Song History dialog. Runs the real program
under tests/headless.sh --pulse --a11y; what the program says is read from its speech
transcript, what it shows from the accessibility tree."""
import http.server
import json
import os
import re
import sqlite3
import subprocess
import sys
import threading
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import (check, controls_of, focus_window, frame, key, labelled_by, mark, name_of, rows_are,  # noqa: E402
                 rows_of, said, showing, type_text, wait_for)

work = e2e.setup(sys.argv[1], extra_env={"TZ": "CET-1"})
web = os.path.join(work, "web")
os.makedirs(web)


def clipboard():
    result = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, timeout=30)
    return result.stdout.decode("utf-8", "replace")


def message_box(app, text):
    """The top-level window that shows `text` (GTK message boxes: an alert named by its caption)."""
    for window in app:
        if window is not None and pyatspi.findDescendant(window, lambda a: a.name == text) is not None:
            return window
    return None


def walk(dialog, what):
    """No unnamed control anywhere in the dialog (hidden pages included), and Tab reaches every
    control on show, coming back to where it started."""
    controls, visited, unreported = e2e.names_and_tab_round(dialog, what)
    if visited is None:
        return

    def reached(control):
        return e2e.tab_reached(control, visited)
    plain_combos = [c for c in controls if c.getRole() == pyatspi.ROLE_COMBO_BOX and not reached(c)
                    and pyatspi.findDescendant(c, lambda a: a.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY)) is None]
    missed = [name_of(c) for c in controls if not reached(c) and c not in plain_combos
              and not (c.getRole() == pyatspi.ROLE_PAGE_TAB and not c.getState().contains(pyatspi.STATE_SELECTED))]
    if len(plain_combos) > unreported:
        missed += [name_of(c) for c in plain_combos]
    check("%s: Tab reaches every control (missed: %s; visited: %s)" % (what, missed, [name_of(v) for v in visited]),
          not missed)


def page_tab(dialog, name):
    return pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_PAGE_TAB and a.name == name)


def grab(accessible):
    accessible.queryComponent().grabFocus()
    time.sleep(0.3)


# The directory stand-in.
requests = []
port = 0


def station_json():
    return json.dumps([
        {"name": "Zeta Jazz", "url": "http://127.0.0.1:%d/zeta.wav" % port, "url_resolved": "",
         "country": "France", "codec": "MP3", "bitrate": 128},
        {"name": "Alpha Jazz", "url": "http://127.0.0.1:%d/unused.wav" % port,
         "url_resolved": "http://127.0.0.1:%d/alpha.wav" % port, "country": "Germany", "codec": "MP3", "bitrate": 0},
        {"name": "No Address", "url": "", "url_resolved": "", "country": "", "codec": "", "bitrate": 0},
    ], separators=(",", ":"))  # as compact as the directory writes it


class Directory(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=web, **kwargs)

    def log_message(self, *args):
        pass

    def answer(self, body):
        data = body.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        requests.append(self.path)
        if self.path.startswith("/json/countries"):
            self.answer(json.dumps([{"name": "Germany", "stationcount": 900}, {"name": "France", "stationcount": 800}], separators=(",", ":")))
        elif self.path.startswith("/json/stations/search"):
            self.answer(station_json())
        else:
            super().do_GET()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Directory)
port = server.server_address[1]
threading.Thread(target=server.serve_forever, daemon=True).start()
for name, frequency in (("zeta.wav", 500), ("alpha.wav", 700)):
    e2e.tone(name, frequency, 60, web)
with open(os.path.join(work, "Sonavik.ini"), "w") as ini:
    ini.write("[Speech]\nTrackChange=1\n[Services]\nRadioBrowser=http://127.0.0.1:%d\n" % port)
many = os.path.join(work, "many stations.m3u")
with open(many, "w", encoding="utf-8") as f:
    f.write("#EXTM3U\n")
    for n in range(1000):
        f.write("#EXTINF:-1,Imported %04d\nhttp://127.0.0.1:%d/s%d.mp3\n" % (n, port, n))

process = None
try:
    mark()
    process = e2e.start(cwd=work)
    app = wait_for(e2e.find_app, 60)
    check("the program is on the accessibility bus", app is not None)
    if app is None:
        raise SystemExit(1)
    focus_window("Sonavik")

    # Ctrl+D with nothing playing.
    key("ctrl+d")
    check("Ctrl+D with nothing playing says so", said(r"^No stream playing$"))

    # The dialog: two announced pages, the favourites page first with the (empty) list focused.
    key("ctrl+r")
    dialog = wait_for(lambda: frame(app, "Internet Radio"))
    check("Ctrl+R opens the Internet Radio dialog", dialog is not None)
    if dialog is None:
        raise SystemExit(1)
    focus_window("Internet Radio")
    tabs = [a.name for a in pyatspi.findAllDescendants(dialog, lambda a: a.getRole() == pyatspi.ROLE_PAGE_TAB)]
    check("the pages are Favorites and Search: %s" % tabs, tabs == ["Favorites", "Search"])
    walk(dialog, "favorites page")

    # The search page: the country list arrived from the directory; the search is announced.
    focus_window("Internet Radio")
    grab(page_tab(dialog, "Favorites"))
    key("ctrl+Next")
    if not wait_for(lambda: page_tab(dialog, "Search").getState().contains(pyatspi.STATE_SELECTED), 5):
        key("Right")
    check("the Search page can be chosen from the keyboard",
          wait_for(lambda: page_tab(dialog, "Search").getState().contains(pyatspi.STATE_SELECTED), 10))
    country = pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_COMBO_BOX and labelled_by(a) == "Country:")
    check("the country combo is shown for RadioBrowser", country is not None and wait_for(lambda: showing(country), 10))
    check("the country list was fetched from the directory",
          wait_for(lambda: any(r.startswith("/json/countries?hidebroken=true&order=stationcount&reverse=true")
                               for r in requests), 30))
    key("alt+q")
    walk(dialog, "search page")
    key("alt+q")
    mark()
    # xdotool types a letter the keyboard map lacks by remapping a key on the fly, which a
    # loaded machine can lose ("jazz caf"): the query is set through the accessibility interface.
    query = wait_for(lambda: e2e.focused(dialog), 10)
    if query is not None:
        query.queryEditableText().setTextContents("jazz caf\u00e9")
    check("the query field holds the text", wait_for(lambda: query and e2e.text_of(query) == "jazz caf\u00e9", 10))
    key("Return")
    check("the search is announced", said(r"^Searching$"))
    check("the result count is announced", said(r"^Found 2 stations$"))
    searches = [r for r in requests if r.startswith("/json/stations/search")]
    check("the query is sent encoded: %s" % searches,
          searches and searches[-1] == "/json/stations/search?limit=100&hidebroken=true&name=jazz+caf%C3%A9")
    check("the results are listed with country and bitrate",
          rows_are(dialog, ["Zeta Jazz (France) [128k]", "Alpha Jazz (Germany)"], "Stations:"))

    # Enter plays the selected result (its "url", as "url_resolved" is empty).
    mark()
    key("Return")
    check("Enter plays the result", said(r"^zeta\.wav$"))
    mark()
    key("alt+f")
    check("Add to Favorites adds the first result", said(r"^Added to favorites$"))
    key("Down")
    mark()
    key("ctrl+c")
    check("Ctrl+C on a result copies its stream address", said(r"^URL copied$"))
    check("the clipboard holds the resolved address",
          wait_for(lambda: clipboard() == "http://127.0.0.1:%d/alpha.wav" % port, 10))
    mark()
    key("alt+f")
    check("Add to Favorites adds the second result", said(r"^Added to favorites$"))

    # A search without a term or country.
    key("alt+q")
    key("ctrl+a")
    key("BackSpace")
    mark()
    key("Return")
    check("an empty search asks for a term", said(r"^Enter a search term$"))

    # Back on the favourites: alphabetical until moved; Ctrl+Up reorders and says so.
    focus_window("Internet Radio")
    grab(page_tab(dialog, "Search"))
    key("ctrl+Prior")
    if not wait_for(lambda: page_tab(dialog, "Favorites").getState().contains(pyatspi.STATE_SELECTED), 5):
        key("Left")
    favorites_label = "Favorite stations"
    check("the favourites are listed alphabetically", rows_are(dialog, ["Alpha Jazz", "Zeta Jazz"], favorites_label))
    favorites = pyatspi.findDescendant(dialog, lambda a: a.getRole() in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE)
                                       and name_of(a) == favorites_label)
    grab(favorites)
    key("Down")
    mark()
    key("ctrl+Up")
    check("Ctrl+Up on the second favourite says it moved to top", said(r"^Zeta Jazz moved to top$"))
    check("the list shows the new order", rows_are(dialog, ["Zeta Jazz", "Alpha Jazz"], favorites_label))
    mark()
    key("ctrl+Down")
    check("Ctrl+Down says where it went", said(r"^Zeta Jazz moved below Alpha Jazz$"))
    key("ctrl+Up")

    # F2: the Edit Station dialog shows the favourite; Escape leaves it unchanged.
    key("F2")
    edit = wait_for(lambda: frame(app, "Edit Station"))
    check("F2 opens the Edit Station dialog", edit is not None)
    if edit is not None:
        fields = pyatspi.findAllDescendants(edit, lambda a: a.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY))
        texts = [f.queryText().getText(0, -1) for f in fields]
        check("it shows the name and the address: %s" % texts,
              texts[:2] == ["Zeta Jazz", "http://127.0.0.1:%d/zeta.wav" % port])
        focus_window("Edit Station")
        walk(edit, "edit station dialog")
        key("Escape")
        check("Escape closes it", wait_for(lambda: frame(app, "Edit Station") is None, 10))

    # Add...: the playing stream is offered; an empty name is refused; a name adds the station.
    focus_window("Internet Radio")
    key("alt+a")
    add = wait_for(lambda: frame(app, "Add Radio Station"))
    check("Add... opens the Add Radio Station dialog", add is not None)
    if add is not None:
        focus_window("Add Radio Station")
        fields = pyatspi.findAllDescendants(add, lambda a: a.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY))
        texts = [f.queryText().getText(0, -1) for f in fields]
        check("the playing stream is offered: %s" % texts, texts[:2] == ["", "http://127.0.0.1:%d/zeta.wav" % port])
        walk(add, "add station dialog")
        grab(fields[0])
        key("Return")
        warning = wait_for(lambda: message_box(app, "Please enter a station name."), 15)
        check("OK without a name is refused with a message", warning is not None)
        if warning is not None:
            check("the message is captioned Add Station", e2e.window_shown("^Add Station$"))
            key("Return")
            check("Return closes the message",
                  wait_for(lambda: message_box(app, "Please enter a station name.") is None, 10))
        focus_window("Add Radio Station")
        grab(fields[0])
        type_text("My Station")
        mark()
        key("Return")
        check("the station is added", said(r"^Station added$"))
    check("a station added after a move goes last",
          rows_are(dialog, ["Zeta Jazz", "Alpha Jazz", "My Station"], favorites_label))

    # Export writes the favourites as M3U.
    focus_window("Internet Radio")
    exported = os.path.join(work, "favourites.m3u")
    key("alt+e")
    chooser = wait_for(lambda: frame(app, "Export Stations"))
    check("Export... opens a save dialog", chooser is not None)
    if chooser is not None:
        focus_window("Export Stations")
        key("ctrl+a")
        type_text(exported)
        mark()
        key("Return")
        check("the export is announced", said(r"^Exported 3 stations$"))
        expected = ("\ufeff#EXTM3U\r\n#EXTINF:-1,Zeta Jazz\r\nhttp://127.0.0.1:%d/zeta.wav\r\n"
                    "#EXTINF:-1,Alpha Jazz\r\nhttp://127.0.0.1:%d/alpha.wav\r\n"
                    "#EXTINF:-1,My Station\r\nhttp://127.0.0.1:%d/zeta.wav\r\n" % (port, port, port)).encode("utf-8")
        content = wait_for(lambda: open(exported, "rb").read() if os.path.exists(exported) else None, 10)
        check("the file holds the favourites: %r" % content, content == expected)

    # The same name typed without its extension names that file: asked before it is replaced.
    os.truncate(exported, 0)
    for answer in ("alt+n", "alt+y"):
        focus_window("Internet Radio")
        key("alt+e")
        if not wait_for(lambda: frame(app, "Export Stations")):
            check("Export... opens a save dialog again", False)
            break
        focus_window("Export Stations")
        key("ctrl+a")
        type_text(exported[:-len(".m3u")])
        mark()
        key("Return")
        box = wait_for(lambda: e2e.alert(app), 15)
        question = box is not None and pyatspi.findDescendant(
            box, lambda a: a.getRole() == pyatspi.ROLE_LABEL and "favourites.m3u already exists" in a.name)
        check("replacing favourites.m3u is asked (%s)" % answer, bool(question))
        key(answer)
        wait_for(lambda: e2e.alert(app) is None, 15)
        if answer == "alt+n":
            check("No leaves the file as it was", os.path.getsize(exported) == 0)
        else:
            check("Yes exports", said(r"^Exported 3 stations$"))
            check("... over the file", wait_for(lambda: os.path.getsize(exported) == len(expected), 10))

    # Import of a long list, then the dialog opens again with 1,003 favourites.
    focus_window("Internet Radio")
    key("alt+i")
    chooser = wait_for(lambda: frame(app, "Import Stations"))
    check("Import... opens a file dialog", chooser is not None)
    if chooser is not None:
        focus_window("Import Stations")
        key("ctrl+l")
        type_text(many)
        mark()
        key("Return")
        check("the import is announced", said(r"^Imported 1000 stations$", 60))
    focus_window("Internet Radio")
    key("Escape")
    check("Escape closes the dialog", wait_for(lambda: frame(app, "Internet Radio") is None, 15))
    focus_window("Sonavik.*")
    key("ctrl+r")
    dialog = wait_for(lambda: frame(app, "Internet Radio"))
    check("the dialog opens again", dialog is not None)
    if dialog is not None:
        rows = wait_for(lambda: (lambda r: r if r and len(r) == 1003 else None)(rows_of(dialog, favorites_label)), 30)
        check("it lists the 1003 favourites", rows is not None)
        log = os.path.join(work, "state", "Sonavik", "sonavik.log")
        ready = wait_for(lambda: re.findall(r"Radio dialog ready in ([0-9.]+) ms", open(log).read()), 15)
        if ready and len(ready) >= 2:
            print("BENCH radio dialog with 1003 favourites ready in %s ms (empty list: %s ms)" % (ready[-1], ready[0]))
        focus_window("Internet Radio")
        key("Escape")
        wait_for(lambda: frame(app, "Internet Radio") is None, 15)

    # Ctrl+D: the playing stream is already a favourite.
    focus_window("Sonavik.*")
    mark()
    key("ctrl+d")
    check("Ctrl+D on a favourite's stream says so", said(r"^Stream already in favorites$"))

    # The song history: a stored title, its line, copy and clear.
    with sqlite3.connect(os.path.join(work, "Sonavik.db"), timeout=30) as db:
        db.execute("INSERT INTO song_history (title, timestamp) VALUES (?, ?)", ("Artist - Song", 1740810605))
    key("ctrl+shift+h")
    history = wait_for(lambda: frame(app, "Song History"))
    check("Ctrl+Shift+H opens the Song History dialog", history is not None)
    if history is not None:
        focus_window("Song History")
        check("the line is the title, a tab and the local time",
              rows_are(history, ["Artist - Song\t2025-03-01 07:30:05"]))
        walk(history, "song history dialog")
        grab(pyatspi.findDescendant(history, lambda a: a.getRole() in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE)))
        mark()
        key("ctrl+c")
        check("Ctrl+C copies the song", said(r"^Song copied$"))
        check("the clipboard holds the title alone", wait_for(lambda: clipboard() == "Artist - Song", 10))
        key("alt+l")
        question = wait_for(lambda: message_box(app, "Clear all song history?"), 15)
        check("Clear asks first", question is not None)
        if question is not None:
            key("alt+y")
            check("Yes clears the history", rows_are(history, []))
        focus_window("Song History")
        key("Escape")
        check("Escape closes the song history", wait_for(lambda: frame(app, "Song History") is None, 15))
finally:
    if process is not None:
        code = e2e.stop(process)
        check("the program exits cleanly (code %s)" % code, code == 0)
    server.shutdown()
    e2e.cleanup()

e2e.finish()
