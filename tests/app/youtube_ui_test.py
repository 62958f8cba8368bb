#!/usr/bin/python3
"""End to end: the YouTube dialog. A fake yt-dlp (the program's own copy) answers searches at
once; a local web server stands in for the video's audio stream. Ctrl+Y, the accessibility walk
of the dialog, a search, the last row loading more, Enter on a result: it is heard through the
null sink, then the cached file takes over ("Effects activated") and the tempo key speeds it
up. Runs under tests/headless.sh --pulse --a11y."""
import array
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import check, controls_of, frame, name_of, rows_of, wait_for  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
fake = os.path.join(here, "..", "youtube", "fake-yt-dlp")
work = e2e.setup(sys.argv[1])
web = os.path.join(work, "web")
os.makedirs(web)
audio = os.path.join(web, "stream.mp3")
subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=44100:duration=90", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k",
                audio], check=True)


class Stream(http.server.BaseHTTPRequestHandler):
    """The video's audio at every path, with byte ranges as a media host serves them."""
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with open(audio, "rb") as f:
            body = f.read()
        start = 0
        match = re.match(r"bytes=(\d+)-", self.headers.get("Range", ""))
        if match:
            start = min(int(match.group(1)), len(body))
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body)))
        else:
            self.send_response(200)
        self.send_header("Content-Type", "audio/mpeg")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(len(body) - start))
        self.end_headers()
        try:
            self.wfile.write(body[start:])
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Stream)
threading.Thread(target=server.serve_forever, daemon=True).start()
port = server.server_address[1]

own_copy = os.path.join(work, "data", "Sonavik", "yt-dlp")
os.makedirs(os.path.dirname(own_copy), exist_ok=True)
shutil.copy(fake, own_copy)
go = os.path.join(work, "go")
more_go = os.path.join(work, "more-go")
calls = os.path.join(work, "calls.log")
e2e.env.update(FAKE_YTDLP_STREAM="http://127.0.0.1:%d/stream.mp3" % port, FAKE_YTDLP_MEDIA=audio,
               FAKE_YTDLP_EXT="mp3", FAKE_YTDLP_DOWNLOAD_WAIT=go, FAKE_YTDLP_TOTAL="80", FAKE_YTDLP_LOG=calls,
               FAKE_YTDLP_MORE_WAIT=more_go)


def said(text, seconds=30):
    """Waits until `text` is among the utterances (or parts of joined ones) since the last match."""
    return e2e.said_next(lambda line: text in line.split(", ") or (", " in text and text in line), seconds)


def said_like(pattern, seconds=30):
    regex = re.compile(pattern)
    found = []

    def look(line):
        if any(regex.fullmatch(part) for part in line.split(", ")):
            found.append(line)
            return True
        return False
    return found[-1] if e2e.said_next(look, seconds) else None


def capture(seconds=1.0):
    proc = subprocess.Popen(["parec", "-d", "ci_sink.monitor", "--format=float32le", "--rate=44100", "--channels=2",
                             "--raw", "--latency-msec=50"], stdout=subprocess.PIPE)
    time.sleep(seconds)
    proc.terminate()
    data = proc.stdout.read()
    proc.wait()
    samples = array.array("f")
    samples.frombytes(data[: len(data) // 8 * 8])
    return samples[0::2]


levels = []


def tone_hz():
    left = capture(1.5)
    left = left[len(left) // 4:]  # the first moments of a recording can be empty
    crossings = [i for i in range(1, len(left)) if left[i - 1] < 0 <= left[i]]
    levels.append(max((abs(x) for x in left), default=0.0))
    if len(crossings) < 3 or levels[-1] < 0.02:
        return 0.0
    return (len(crossings) - 1) * 44100 / (crossings[-1] - crossings[0])


def walk(dialog):
    controls, visited, _ = e2e.names_and_tab_round(dialog, "YouTube dialog")
    if visited is None:
        return
    # A disabled button (Load More before a search) is not a Tab stop.
    missed = [name_of(c) for c in controls if c.getState().contains(pyatspi.STATE_SENSITIVE)
              and not e2e.tab_reached(c, visited)]
    check("Tab reaches every control (missed: %s)" % missed, not missed)
    check("Tab comes back round", len(visited) > 1 and visited[-1] == visited[0])


def elapsed_seconds():
    e2e.key("ctrl+shift+e")
    line = said_like(r"\d+:\d\d")
    if line is None:
        return None
    text = [part for part in line.split(", ") if re.fullmatch(r"\d+:\d\d", part)][-1]
    minutes, seconds = text.split(":")
    return int(minutes) * 60 + int(seconds)


process = e2e.start()
try:
    app = wait_for(e2e.find_app)
    if not check("the program is on the accessibility bus", app is not None):
        raise SystemExit(1)
    wait_for(lambda: frame(app, "Sonavik"))
    e2e.focus_window("Sonavik")
    e2e.mark()
    e2e.key("ctrl+y")
    dialog = wait_for(lambda: frame(app, "YouTube"))
    if not check("Ctrl+Y opens the YouTube dialog", dialog is not None):
        raise SystemExit(1)
    check("the edit box has the focus",
          wait_for(lambda: (lambda f: f is not None and name_of(f) == "Search or paste URL:")(e2e.focused(dialog)), 10))
    walk(dialog)

    # Back in the edit box: type, Enter.
    e2e.focus_window("YouTube")
    edit = pyatspi.findDescendant(dialog, lambda a: a.getRole() in e2e.TEXT_ROLES)
    edit.queryComponent().grabFocus()
    wait_for(lambda: e2e.focused(dialog) == edit, 10)
    e2e.type_text("test tone")
    e2e.key("Return")
    check("Enter in the edit box searches", said("Searching"))
    check("the result count is said", said("50 results"))
    check("the list shows the rows",
          wait_for(lambda: (lambda rows: rows and len(rows) == 50 and rows[0] == "test tone 0 - Channel 0 [1:00]")(
              rows_of(dialog)), 15))
    load_more = pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                       and a.name == "Load More")
    check("Load More is enabled with more to come",
          load_more is not None and load_more.getState().contains(pyatspi.STATE_SENSITIVE))

    # Into the list: End selects the last row, which loads more and keeps that row.
    e2e.key("Tab")
    e2e.key("End")
    check("the last row loads more", said("Loading more"))
    # Load More pressed while that load runs says so; the count comes when the rows land.
    e2e.key("alt+l")
    check("Load More during the load says more are loading", said("Loading more"))
    open(more_go, "w").close()
    check("the new rows are counted", said("30 more loaded"))
    check("80 rows", wait_for(lambda: len(rows_of(dialog) or []) == 80, 15))

    # Home, Down: the second result; Enter plays it.
    e2e.key("Home", "Down")
    e2e.key("Return")
    check("the stream starts", said("Streaming, effects will activate shortly"))
    hz = []
    wait_for(lambda: hz.append(tone_hz()) or abs(hz[-1] - 440) < 5, 30)
    check("the video is heard (%.1f Hz, peak %.3f)" % (hz[-1] if hz else 0, levels[-1] if levels else 0),
          hz and abs(hz[-1] - 440) < 5)
    with open(calls, encoding="utf-8") as f:
        runs = [json.loads(line) for line in f]
    check("the second result's id went to yt-dlp",
          any(run[-1].endswith("/watch?v=id0001") for run in runs if "--get-url" in run))

    # The download finishes: the cached file takes over.
    open(go, "w").close()
    check("the switch to the cached file is said", said("Effects activated", 60))
    cached = os.path.join(work, "cache", "Sonavik", "YouTubeCache", "yt-id0001.mp3")
    check("the audio is in the cache", os.path.exists(cached) and os.path.exists(cached[:-4] + ".v2"))
    check("the cached file is heard", wait_for(lambda: abs(tone_hz() - 440) < 5, 30))

    # Download (Alt+D) saves the selected result under Downloads/Sonavik/YouTube.
    e2e.key("alt+d")
    check("Download says it starts", said("Downloading"))
    check("Download names the saved file", said("Downloaded: test tone 1.mp3"))
    check("the file is in the Downloads folder",
          os.path.exists(os.path.join(work, "home", "Downloads", "Sonavik", "YouTube", "test tone 1.mp3")))

    # Escape closes the dialog; the tempo keys work on the video.
    e2e.key("Escape")
    check("Escape closes the dialog", wait_for(lambda: frame(app, "YouTube") is None, 15))
    e2e.focus_window("Sonavik.*")
    e2e.key("ctrl+3")
    check("Ctrl+3 puts tempo in the cycle", said("Tempo enabled"))
    e2e.key("bracketright", "ctrl+End")
    check("the tempo goes to its maximum", said_like(r"Tempo \d+%") is not None)
    first = elapsed_seconds()
    start = time.time()
    time.sleep(4)
    second = elapsed_seconds()
    wall = time.time() - start
    ok = first is not None and second is not None and second - first >= 1.5 * wall - 1
    check("the video plays faster (%s s of media in %.1f s)" % (
        None if first is None or second is None else second - first, wall), ok)

    # Played again from the dialog: from the cache.
    e2e.key("ctrl+y")
    dialog = wait_for(lambda: frame(app, "YouTube"))
    check("the dialog opens again with an empty list", dialog is not None and wait_for(lambda: rows_of(dialog) == [], 10))
    e2e.focus_window("YouTube")
    e2e.type_text("https://youtu.be/id0001?si=x")
    e2e.key("Return")
    check("a pasted short link plays from the cache", said("Playing from cache"))
    e2e.key("Escape")
finally:
    code = e2e.stop(process)
    check("the program ends cleanly (%s)" % code, code == 0)
    server.shutdown()
    if e2e.failures:
        for root, _, files in os.walk(os.path.join(work, "state")):
            for name in files:
                with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                    print("--- %s:\n%s" % (name, f.read()[-4000:]), flush=True)
    e2e.cleanup()
e2e.finish()
