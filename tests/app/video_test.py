#!/usr/bin/python3
"""End to end: videos played by the real program under Xvfb with software drawing. Two videos
from the command line (the window grows to 854 by 530, the end of the first brings the second),
time and length spoken, subtitles cycled and loaded, the audio track named, the aspect cycle
back to "Auto", a screenshot written, full screen by F11 and double-click and back with the menu
bar restored, the right-click menu; then a run with libmpv hidden from the loader, which says
the video engine could not be loaded. Runs under tests/headless.sh --pulse --a11y."""
import glob
import os
import re
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import check, wait_for  # noqa: E402

work = e2e.setup(sys.argv[1], settings="[Playback]\nLoadFolder=0\n")
media = e2e.media


def make_video(name, seconds, two_tracks):
    args = ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=640x360:rate=25:duration=%d" % seconds,
            "-f", "lavfi", "-i", "sine=frequency=440:duration=%d" % seconds]
    maps = ["-map", "0", "-map", "1"]
    if two_tracks:
        args += ["-f", "lavfi", "-i", "sine=frequency=660:duration=%d" % seconds]
        maps += ["-map", "2", "-metadata:s:a:0", "title=Main mix", "-metadata:s:a:1", "title=Director commentary"]
    path = os.path.join(media, name)
    subprocess.run(args + maps + ["-c:v", "mpeg4", "-q:v", "5", "-c:a", "libvorbis", path], check=True)
    return path


first = make_video("first.mkv", 3, False)
second = make_video("second.mkv", 60, True)
subtitles = os.path.join(work, "extra.srt")
with open(subtitles, "w", encoding="utf-8") as f:
    f.write("1\n00:00:00,000 --> 00:01:00,000\nHello there\n\n")


def said(pattern, seconds=30):
    """The next line since the mark that matches `pattern` as a whole; the mark moves past it."""
    return e2e.said_next(lambda line: re.fullmatch(pattern, line) is not None, seconds)


def main_window():
    e2e.focus_window("Sonavik.*")


def keys(*names):
    main_window()
    for k in names:
        e2e.key(k)


def speaks_after(key_name, pattern, tries=10):
    """Presses the key until the program says `pattern`: what it says right after an open may
    still be the value before the player has read the file."""
    for _ in range(tries):
        e2e.mark()
        keys(key_name)
        if e2e.said_next(lambda line: re.fullmatch(pattern, line) is not None, 3):
            return True
    return False


def geometry(title):
    """(x, y, width, height) of the visible window whose title matches, or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], capture_output=True, text=True)
    ids = found.stdout.split()
    if not ids:
        return None
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[0]], capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def menu_item(app, name):
    return pyatspi.findDescendant(app, lambda a: a.getRole() in (pyatspi.ROLE_MENU_ITEM,) and a.name == name)


def choose(app, name):
    """Runs a menu command through its menu item, as a click on it would."""
    item = wait_for(lambda: menu_item(app, name), 10)
    if not check("menu item %r exists" % name, item is not None):
        return
    item.queryAction().doAction(0)


def menu_bar_showing(app):
    bar = pyatspi.findDescendant(app, lambda a: a.getRole() == pyatspi.ROLE_MENU_BAR)
    return bar is not None and e2e.showing(bar)


def click_video(button, repeat=1):
    x, y, w, h = geometry("^Sonavik - .*$")
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)], check=False)
    subprocess.run(["xdotool", "click", "--repeat", str(repeat), "--delay", "80", str(button)], check=False)


try:
    # ---- Two videos from the command line.
    proc = e2e.start(first, second)
    app = wait_for(e2e.find_app, 60)
    check("the program is on the accessibility bus", app is not None)
    check("the first video plays", wait_for(lambda: e2e.window_shown("^Sonavik - first.mkv$"), 60))
    check("the window grows to 854 by 530", wait_for(lambda: (geometry("^Sonavik - first.mkv$") or (0,) * 4)[2:] ==
                                                    (854, 530), 20))
    check("the length is spoken", speaks_after("ctrl+shift+t", "0:03"))
    check("the end of the first video brings the second",
          wait_for(lambda: e2e.window_shown("^Sonavik - second.mkv$"), 60))
    check("the length of the second is spoken", speaks_after("ctrl+shift+t", "1:00"))
    e2e.mark()
    keys("ctrl+shift+e")
    check("the time is spoken", said(r"0:0\d"))

    # ---- Subtitles: none of its own, then a file loaded through the dialog.
    e2e.mark()
    choose(app, "Cycle Subtitles")
    check("cycling without subtitles says so", said("Subtitles off"))
    choose(app, "Load Subtitle File...")
    e2e.focus_window("Load Subtitle File.*")
    e2e.key("ctrl+l")
    e2e.type_text(subtitles)
    e2e.key("Return")
    check("the subtitle file is loaded", said("Subtitle loaded"))
    choose(app, "Cycle Subtitles")
    check("cycling past the only subtitle turns them off", said("Subtitles off"))
    choose(app, "Cycle Subtitles")
    check("cycling again names the subtitle", said("Subtitle: .*extra.*"))
    choose(app, "Subtitles Off")
    check("subtitles off is said", said("Subtitles off"))

    # ---- Audio tracks and aspect ratio.
    keys("ctrl+shift+a")
    check("the next audio track is named", said("Audio: Director commentary"))
    keys("ctrl+shift+a")
    check("the first audio track comes back", said("Audio: Main mix"))
    for name in ("4:3", "16:9", "16:10", "2.35:1", "Auto"):
        choose(app, "Cycle Aspect Ratio")
        check("aspect %s" % name, said("Aspect: " + re.escape(name)))

    # ---- A screenshot in the Pictures folder.
    keys("ctrl+shift+s")
    check("the screenshot is said saved", said("Screenshot saved"))
    shots = glob.glob(os.path.join(work, "home", "Pictures", "*.png"))
    check("the screenshot file is there", len(shots) == 1 and os.path.getsize(shots[0]) > 0)

    # ---- Full screen by key and by double-click; the player's keys work there.
    before = geometry("^Sonavik - second.mkv$")
    keys("F11")
    check("F11 enters full screen", said("Fullscreen"))
    check("the window covers the screen", wait_for(lambda: (lambda g: g is not None and g[:2] == (0, 0) and
                                                            g[2] >= 1280 and g[3] >= 1024)(geometry("^Sonavik - second.mkv$")), 20))
    check("the menu bar is gone in full screen", wait_for(lambda: not menu_bar_showing(app), 10))
    keys("ctrl+shift+e")
    check("the time key works in full screen", said(r"0:\d\d"))
    keys("Escape")
    check("Escape leaves full screen", said("Windowed"))
    check("the menu bar is back", wait_for(lambda: menu_bar_showing(app), 10))
    check("the window is back in its place", wait_for(lambda: geometry("^Sonavik - second.mkv$") == before, 20))
    click_video(1, 2)
    check("a double-click enters full screen", said("Fullscreen"))
    click_video(1, 2)
    check("a double-click leaves full screen", said("Windowed"))

    # ---- The right-click menu: every entry named, the choice runs.
    click_video(3)
    popup = wait_for(lambda: pyatspi.findDescendant(
        app, lambda a: a.getRole() == pyatspi.ROLE_MENU_ITEM and a.name == "Cycle Audio Track" and e2e.showing(a)), 10)
    check("the right-click menu opens", popup is not None)
    if popup is not None:
        menu = popup.parent
        names = [c.name for c in menu if c is not None and c.getRole() == pyatspi.ROLE_MENU_ITEM]
        check("the right-click menu lists the video commands",
              names == ["Fullscreen", "Cycle Subtitles", "Load Subtitle File...", "Cycle Audio Track",
                        "Cycle Aspect Ratio", "Take Screenshot"] or print(names))
        e2e.key("Escape")

    # ---- Stop: back to the audio window.
    keys("v")
    check("stop gives back the small window", wait_for(lambda: (geometry("^Sonavik.*") or (0,) * 4)[2:] == (500, 150), 20))
    # Without a video the video commands do nothing and say nothing; the mute key after them
    # shows that the keys were read.
    start = e2e.mark()
    keys("ctrl+shift+a", "ctrl+shift+s", "u")
    check("video commands are silent without a video", said("Muted") and e2e.transcript()[start:] == ["Muted"])
    check("the program ends cleanly", e2e.stop(proc) == 0)

    # ---- Without libmpv: the video engine could not be loaded.
    e2e.env["SONAVIK_MPV_LIBRARY"] = os.path.join(work, "nowhere", "libmpv.so.2")
    proc = e2e.start(first)
    app = wait_for(e2e.find_app, 60)
    box = wait_for(lambda: e2e.alert(app), 60)
    check("a message box says why the video cannot play", box is not None)
    if box is not None:
        texts = " ".join(a.name for a in pyatspi.findAllDescendants(box, lambda a: a.getRole() == pyatspi.ROLE_LABEL))
        check("it names the video engine", "The video playback engine could not be loaded" in texts or print(texts))
        check("it gives the reason", "File not found" in texts)
        e2e.focus_window("Sonavik")
        e2e.key("Return")
    log = open(os.path.join(work, "state", "Sonavik", "sonavik.log"), encoding="utf-8").read()
    check("the log tells how the loader searched", "All load attempts failed" in log)
    check("the program without libmpv ends cleanly", e2e.stop(proc) == 0)
finally:
    e2e.cleanup()
e2e.finish()
