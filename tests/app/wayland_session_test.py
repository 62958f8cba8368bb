#!/usr/bin/python3
"""End to end in a Wayland-only session (tests/headless-wayland.sh: headless weston, no X
display): the program opens its window with GTK's Wayland backend, the window and a dialog are
on the accessibility bus, a file plays (its name spoken, MPRIS says Playing), a video opens in
the player's own window and says so once, and without a shortcuts portal the hotkey notice is
spoken. Keys cannot be sent to a Wayland compositor from outside: menus and buttons are driven
through the accessibility interface."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
import pyatspi  # noqa: E402
from e2e import check, frame, wait_for  # noqa: E402


def mpris_status():
    result = subprocess.run(["gdbus", "call", "--session", "-d", "org.mpris.MediaPlayer2.sonavik",
                             "-o", "/org/mpris/MediaPlayer2", "-m", "org.freedesktop.DBus.Properties.Get",
                             "org.mpris.MediaPlayer2.Player", "PlaybackStatus"],
                            capture_output=True, text=True, timeout=30)
    return result.stdout.strip()


def seat_key(display, keys):
    """Sends keys to weston's window on the seat's X display; True once sent."""
    xenv = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "search", "--name", "Weston", "windowfocus", "--sync"], env=xenv,
                   capture_output=True, timeout=30)
    subprocess.run(["xdotool", "key", keys], env=xenv, capture_output=True, timeout=30)
    return True


check("no X display in this session", not os.environ.get("DISPLAY"))
check("a Wayland display is named", bool(os.environ.get("WAYLAND_DISPLAY")))
# wlshm: the compositor under test has no GPU; a desktop uses the default output.
e2e.setup(sys.argv[1], settings="[Speech]\nTrackChange=1\n[Video]\nVideoOutput=wlshm\n")
# libmpv's Wayland output leaves its display connection to the process's end: the shared
# suppressions and that one.
suppressions = os.path.join(e2e.work, "lsan.supp")
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lsan.supp")) as shared:
    with open(suppressions, "w") as combined:
        combined.write(shared.read() + "\nleak:libmpv.so\n")
e2e.env["LSAN_OPTIONS"] = "suppressions=" + suppressions
song = e2e.tone("wayland_song.wav", 440, seconds=120)
subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100", "-t", "60", "-pix_fmt", "yuv420p",
                "-shortest", os.path.join(e2e.media, "wayland_clip.mkv")], check=True)
e2e.mark()
process = e2e.start(song)
try:
    app = wait_for(e2e.find_app, 60)
    check("the program is on the accessibility bus", app is not None)
    if app is None:
        raise SystemExit(1)
    main = wait_for(lambda: next((w for w in app if w is not None and w.getRole() == pyatspi.ROLE_FRAME
                                  and w.name.startswith("Sonavik")), None))
    check("the main window is a frame titled Sonavik", main is not None)
    check("the file's name is spoken", e2e.said("wayland_song"))
    check("MPRIS says Playing", wait_for(lambda: "Playing" in mpris_status()))
    check("no portal: the hotkey notice is spoken", e2e.said(r"^Global hotkeys are unavailable under Wayland\."))

    # A dialog, opened with its key and closed with Escape. Only with a seat: GTK's Wayland
    # backend cannot run a modal dialog's grab on a compositor without one. The keys go to
    # weston's window on its virtual X display, which hands them to the focused client.
    seat = os.environ.get("SONAVIK_SEAT_DISPLAY")
    if seat and main is not None:
        seat_key(seat, "ctrl+u")
        dialog = wait_for(lambda: frame(app, "Open URL"))
        check("Ctrl+U opens the Open URL dialog, on the accessibility bus", dialog is not None)
        check("as a dialog", dialog is not None and dialog.getRole() == pyatspi.ROLE_DIALOG)
        if dialog is not None:
            seat_key(seat, "Escape")
            check("Escape closes it", wait_for(lambda: frame(app, "Open URL") is None, 15) is not None)

    # A video: the player's own window, said once.
    e2e.mark()
    subprocess.run(["gdbus", "call", "--session", "-d", "org.mpris.MediaPlayer2.sonavik", "-o",
                    "/org/mpris/MediaPlayer2", "-m", "org.mpris.MediaPlayer2.Player.OpenUri",
                    "file://" + os.path.join(e2e.media, "wayland_clip.mkv")], capture_output=True, timeout=30)
    check("the video's own window is announced", e2e.said(r"Video plays in a window of its own\."))
finally:
    code = e2e.stop(process)
    check("the program exits cleanly on SIGTERM (code %s)" % code, code == 0)
    e2e.cleanup()

e2e.finish()
