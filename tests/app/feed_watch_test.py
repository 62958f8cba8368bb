#!/usr/bin/python3
"""End to end: the timed check of the subscribed feeds against a local feed server, with an hour
shortened to six seconds (SONAVIK_TEST_MINUTE_MS). A feed that cannot be read sits beside one
that gains two episodes: the check finds them, downloads them into the downloads folder, holds
the news back while a song plays and says it once when the song is paused. Runs the real
program under tests/headless.sh --pulse --a11y; what it says is read from its speech transcript."""
import http.server
import os
import re
import sqlite3
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import check, focus_window, key, mark, said, wait_for  # noqa: E402

work = e2e.setup(sys.argv[1], extra_env={"SONAVIK_TEST_MINUTE_MS": "100"})
downloads = os.path.join(work, "downloads")
os.makedirs(downloads)

port = 0
version = 1
lab_reads = 0
lock = threading.Lock()


def lab_feed():
    items = ["Ep 1", "Ep 2"] + (["Ep 3", "Ep 4"] if version >= 2 else [])
    body = "".join(
        "    <item>\n      <title>%s</title>\n      <guid isPermaLink=\"false\">lab-%s</guid>\n"
        "      <enclosure url=\"http://127.0.0.1:%d/audio/%s.mp3\" length=\"9\" type=\"audio/mpeg\"/>\n"
        "    </item>\n" % (t, t[3:], port, t.replace(" ", "-").lower()) for t in reversed(items))
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n  <channel>\n"
            "    <title>Lab Talk</title>\n%s  </channel>\n</rss>\n" % body)


class Server(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/rss+xml"):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        global lab_reads
        if self.path == "/lab.xml":
            with lock:
                text = lab_feed()
                lab_reads += 1
            self.answer(200, text)
        elif self.path.startswith("/audio/"):
            self.answer(200, "audio " + self.path[len("/audio/"):], "audio/mpeg")
        else:
            self.answer(500, "<html>server error</html>", "text/html")


def reads():
    with lock:
        return lab_reads


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Server)
port = server.server_address[1]
threading.Thread(target=server.serve_forever, daemon=True).start()
with open(os.path.join(work, "Sonavik.ini"), "w") as ini:
    ini.write("[Podcasts]\nCheckFeeds=1\nCheckHours=1\n[Downloads]\nPath=%s\n" % downloads)


def news_lines():
    return [line for line in e2e.transcript() if re.search(r"new episodes?:", line)]


process = None
try:
    song = e2e.tone("song.wav", 440, seconds=300)
    mark()
    process = e2e.start(song, cwd=work)
    app = wait_for(e2e.find_app, 60)
    check("the program is on the accessibility bus", app is not None)
    if app is None:
        raise SystemExit(1)
    check("the song plays", wait_for(lambda: subprocess.run(["pactl", "list", "short", "sink-inputs"],
                                                           capture_output=True, text=True).stdout.strip(), 60))

    # Subscriptions added behind the running program are read by its next check.
    with sqlite3.connect(os.path.join(work, "Sonavik.db"), timeout=30) as db:
        for name, path, auto in (("Broken Feed", "/broken.xml", 0), ("Lab Talk", "/lab.xml", 1)):
            db.execute("INSERT INTO podcast_subscriptions (name, feed_url, image_url, last_updated, sort_order, "
                       "auto_download, keep_last) VALUES (?, ?, '', 0, 0, ?, 0)",
                       (name, "http://127.0.0.1:%d%s" % (port, path), auto))
    check("a timed check reads the feed", wait_for(lambda: reads() >= 1, 60))
    with lock:
        version = 2  # the next reading brings Ep 3 and Ep 4

    # The new episodes land in the downloads folder, whole and under their own names.
    expected = {"Ep 3.mp3": "audio ep-3.mp3", "Ep 4.mp3": "audio ep-4.mp3"}

    def landed():
        try:
            return all(open(os.path.join(downloads, n)).read() == body for n, body in expected.items())
        except OSError:
            return False
    check("the next check downloads both new episodes", wait_for(landed, 90))
    seen = reads()
    check("a later check runs", wait_for(lambda: reads() > seen, 60))
    check("no news while the song plays (said: %s)" % news_lines(), not news_lines())

    focus_window("Sonavik.*")
    key("c")  # pause
    check("pausing lets the news be said", said(r"(^|, )2 new episodes: Lab Talk(,|$)", 30))
    seen = reads()
    check("two more checks run", wait_for(lambda: reads() >= seen + 2, 60))
    check("the news was said once (%s)" % news_lines(), len(news_lines()) == 1)
    names = sorted(os.listdir(downloads))
    check("only the two episodes are in the folder, nothing partial: %s" % names, names == sorted(expected))
    log = os.path.join(work, "state", "Sonavik", "sonavik.log")
    check("the unreadable feed is in the log",
          wait_for(lambda: "broken.xml could not be read" in open(log, encoding="utf-8", errors="replace").read(), 15))
finally:
    if e2e.failures:
        print("--- the whole transcript:\n" + "\n".join(e2e.transcript()) + "\n---", flush=True)
    if process is not None:
        code = e2e.stop(process)
        check("the program exits cleanly (code %s)" % code, code == 0)
    server.shutdown()
    e2e.cleanup()

e2e.finish()
