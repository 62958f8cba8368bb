#!/usr/bin/python3
"""End to end: the number keys on a tagged, an ID3v1-only and an untagged file, the tag window
(Shift with a number key: its text, its accessibility tree, Tab, Enter and Escape), the window
title with tags, and Ctrl+H on a display without a notification area (the window is minimised,
never lost) and with one (hidden, and back on the next start). Runs the real program under
tests/headless.sh --pulse --a11y; what it says is read from its speech transcript."""
import os
import struct
import subprocess
import sys
import time

import pyatspi

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import e2e  # noqa: E402
from e2e import check, focus_window, focused, frame, key, labelled_by, mark, said, wait_for  # noqa: E402

work = e2e.setup(sys.argv[1], settings="[Speech]\nTrackChange=1\n")
media = e2e.media
visible_window = e2e.window_shown


# Media: an MP3 with an ID3v2.3 tag written here, one with only an ID3v1 tag, an untagged WAV.
def synchsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def frame_v23(frame_id, body):
    return frame_id.encode() + struct.pack(">I", len(body)) + b"\0\0" + body


def utf16(text):
    return b"\x01" + text.encode("utf-16")  # with its byte-order mark


subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=30",
                "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-write_id3v1", "0",
                "-map_metadata", "-1", os.path.join(work, "plain.mp3")], check=True)
audio = open(os.path.join(work, "plain.mp3"), "rb").read()
frames = (frame_v23("TIT2", utf16("Chanson d'été")) + frame_v23("TPE1", b"\0The Band") +
          frame_v23("TALB", b"\0First Album") + frame_v23("COMM", b"\0eng\0Line one"))
frames += b"\0" * 64
with open(os.path.join(media, "tagged.mp3"), "wb") as f:
    f.write(b"ID3\x03\x00\x00" + synchsafe(len(frames)) + frames + audio)
v1 = bytearray(128)
v1[0:3] = b"TAG"
v1[3:3 + 9] = b"Old Title"
v1[33:33 + 10] = b"Old Artist"
v1[126] = 4
v1[127] = 17
with open(os.path.join(media, "old.mp3"), "wb") as f:
    f.write(audio + bytes(v1))
subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=550:duration=30",
                "-ac", "2", "-map_metadata", "-1", os.path.join(media, "plain.wav")], check=True)

process = None
tray = None
start, stop = e2e.start, e2e.stop


def tag_window(app, keys, caption, text):
    """Opens the tag window with `keys` and checks its caption, text, names and Tab order."""
    focus_window("Sonavik.*")
    key(keys)
    dialog = wait_for(lambda: frame(app, caption))
    check("%s opens the %s window" % (keys, caption), dialog is not None)
    if dialog is None:
        return None
    field = wait_for(lambda: pyatspi.findDescendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT))
    shown = field.queryText().getText(0, -1) if field is not None else None
    check("the %s window shows %r (got %r)" % (caption, text, shown), shown == text)
    check("the field is read-only", field is not None and not field.getState().contains(pyatspi.STATE_EDITABLE))
    check("the field has the focus", wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 10))
    selection = field.queryText().getSelection(0) if field is not None and field.queryText().getNSelections() else None
    check("the text starts selected (%s)" % (selection,), selection is not None and selection[1] - selection[0] == len(text))
    controls = pyatspi.findAllDescendants(dialog, lambda a: a.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_PUSH_BUTTON))
    unnamed = [a.getRoleName() for a in controls if not (a.name or labelled_by(a))]
    check("every control of the %s window is named (unnamed: %s)" % (caption, unnamed), len(controls) == 2 and not unnamed)
    focus_window(caption)
    key("Tab")
    button = wait_for(lambda: (lambda f: f if f is not None and f.getRole() == pyatspi.ROLE_PUSH_BUTTON else None)(focused(dialog)), 10)
    check("Tab reaches the Close button", button is not None and button.name == "Close")
    key("Tab")
    check("Tab comes back to the text", wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 10))
    return dialog


try:
    mark()
    process = start("tagged.mp3", "old.mp3", "plain.wav")
    app = wait_for(e2e.find_app, 60)
    check("the program is on the accessibility bus", app is not None)
    if app is None:
        raise SystemExit(1)
    check("the tagged file is announced by its tags", said(r"^The Band - Chanson d'été$"))
    main = wait_for(lambda: frame(app, "Sonavik - The Band - Chanson d'été"))
    check("the window title names the tags", main is not None)

    # The keys 1 to 9 and 0 on the tagged file.
    focus_window("Sonavik.*")
    for keys, pattern in [("1", r"^The Band - Chanson d'été$"), ("2", r"^Artist: The Band$"),
                          ("3", r"^Album: First Album$"), ("4", r"^No year$"), ("5", r"^No track number$"),
                          ("6", r"^No genre$"), ("7", r"^Comment: Line one$"), ("8", r"^128 kbps, 44100 Hz, stereo$"),
                          ("9", r"^Duration: 30 seconds$"), ("0", r"^Filename: tagged\.mp3$")]:
        mark()
        key(keys)
        check("key %s says %s" % (keys, pattern), said(pattern))

    # The tag window: Enter closes it, Escape too.
    dialog = tag_window(app, "shift+1", "Title", "The Band - Chanson d'été")
    if dialog is not None:
        key("Return")
        check("Enter closes the tag window", wait_for(lambda: frame(app, "Title") is None, 15) is not None)
    dialog = tag_window(app, "shift+7", "Comment", "Line one")
    if dialog is not None:
        key("Escape")
        check("Escape closes the tag window", wait_for(lambda: frame(app, "Comment") is None, 15) is not None)

    # The ID3v1-only file.
    focus_window("Sonavik.*")
    mark()
    key("b")
    check("the ID3v1 file is announced by its tags", said(r"^Old Artist - Old Title$"))
    check("the window title follows", wait_for(lambda: frame(app, "Sonavik - Old Artist - Old Title")) is not None)
    for keys, pattern in [("1", r"^Old Artist - Old Title$"), ("5", r"^Track: 4$"), ("6", r"^Genre: Rock$")]:
        mark()
        key(keys)
        check("ID3v1: key %s says %s" % (keys, pattern), said(pattern))
    dialog = tag_window(app, "shift+6", "Genre", "Rock")
    if dialog is not None:
        key("Escape")

    # The untagged file: named by its file.
    focus_window("Sonavik.*")
    mark()
    key("b")
    check("the untagged file is announced by its name", said(r"^plain\.wav$"))
    check("the window title names the file", wait_for(lambda: frame(app, "Sonavik - plain.wav")) is not None)
    for keys, pattern in [("1", r"^No title$"), ("3", r"^No album$"), ("0", r"^Filename: plain\.wav$")]:
        mark()
        key(keys)
        check("untagged: key %s says %s" % (keys, pattern), said(pattern))

    # Ctrl+H without a notification area: the window stays where the user can reach it.
    focus_window("Sonavik.*")
    key("ctrl+h")
    time.sleep(1)
    check("without a tray Ctrl+H leaves the window reachable", visible_window("^Sonavik - plain.wav$"))
    # With one: hidden, and back on the next start.
    tray = subprocess.Popen([sys.executable, os.path.join(here, "fake_tray.py")], stdout=subprocess.PIPE, text=True)
    check("the stand-in tray starts", tray.stdout.readline().strip() == "ready")
    focus_window("Sonavik.*")
    key("ctrl+h")
    check("with a tray Ctrl+H hides the window", wait_for(lambda: not visible_window("^Sonavik"), 30) is not None)
    again = subprocess.run([e2e.program], env=e2e.env, cwd=media, timeout=60)
    check("a second start exits with 0", again.returncode == 0)
    check("the hidden window comes back", wait_for(lambda: visible_window("^Sonavik - plain.wav$"), 30) is not None)

    code = stop(process)
    process = None
    check("the program exits cleanly (code %s)" % code, code == 0)
finally:
    if process is not None:
        stop(process)
    if tray is not None:
        tray.terminate()
        tray.wait(timeout=30)
    e2e.cleanup()

e2e.finish()
