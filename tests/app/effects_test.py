#!/usr/bin/python3
"""End to end: effect keys while a file plays. The real program plays a stereo tone through
the PulseAudio null sink; keys change the parameter cycle and the sink's monitor shows the
change; the presets menu on P saves a preset through its dialog, which is walked on the
accessibility bus. Runs under tests/headless.sh --pulse --a11y."""
import array
import math
import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import check, frame, labelled_by, wait_for  # noqa: E402

work = e2e.setup(sys.argv[1])
media = os.path.join(work, "wide.wav")
# Left 440 Hz, right 660 Hz: a signal whose sides differ.
subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "aevalsrc=0.25*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=44100:d=120", media], check=True)


def said(text, seconds=30):
    """Waits until `text` is among the utterances (or parts of joined ones) since the last match."""
    return e2e.said_next(lambda line: text in line.split(", "), seconds)


def key(*keys):
    """Keys to the main window."""
    e2e.focus_window("Sonavik.*")
    e2e.key(*keys)


def raw_key(*keys):
    """Keys to whatever has the keyboard now (a popup menu, a dialog)."""
    time.sleep(0.3)
    e2e.key(*keys)


def capture(seconds=1.0):
    """What the null sink plays during `seconds`, as (left, right) float lists."""
    proc = subprocess.Popen(["parec", "-d", "ci_sink.monitor", "--format=float32le", "--rate=44100", "--channels=2",
                             "--raw", "--latency-msec=50"], stdout=subprocess.PIPE)
    time.sleep(seconds)
    proc.terminate()
    data = proc.stdout.read()
    proc.wait()
    samples = array.array("f")
    samples.frombytes(data[: len(data) // 8 * 8])
    return samples[0::2], samples[1::2]


def side_ratio():
    """Level of L - R against the level of L + R (0 for mono)."""
    left, right = capture(1.0)
    side = sum((a - b) ** 2 for a, b in zip(left, right))
    mid = sum((a + b) ** 2 for a, b in zip(left, right))
    return math.sqrt(side / mid) if mid > 0 else -1.0


def rising_crossings_hz(samples, rate=44100):
    crossings = [i for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    if len(crossings) < 3:
        return 0.0
    return (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


def menu_items(app):
    found = []
    for window in app:
        if window is None:
            continue
        found += pyatspi.findAllDescendants(window, lambda a: a.getRole() == pyatspi.ROLE_MENU_ITEM and a.getState().contains(pyatspi.STATE_SHOWING))
    return found


process = e2e.start(media, cwd=work)
try:
    app = wait_for(e2e.find_app)
    if not check("the program is on the accessibility bus", app is not None):
        raise SystemExit(1)
    check("the file plays", wait_for(lambda: frame(app, "Sonavik - wide.wav")) is not None)
    wait_for(lambda: side_ratio() > 0.5, 20)

    # Pitch into the cycle, then Up: spoken and heard (440 Hz up one semitone on the left).
    key("ctrl+2")
    check("Ctrl+2 puts pitch in the cycle", said("Pitch enabled"))
    key("bracketright")
    check("] moves to pitch", said("Pitch +0 semitones"))
    key("Up")
    check("Up raises the pitch", said("Pitch +1 semitones"))
    # The new pitch reaches the sink after the buffers already queued: listen until it is heard.
    heard = []

    def left_hz():
        left, _ = capture(1.5)
        heard.append(rising_crossings_hz(left[22050:]))
        return abs(heard[-1] - 466.2) < 6
    wait_for(left_hz, 30)
    check("the sink plays the left tone a semitone higher (%.1f Hz)" % heard[-1], abs(heard[-1] - 466.2) < 6)
    key("BackSpace")
    check("Backspace resets the pitch", said("Pitch +0 semitones"))
    key("bracketright")
    check("] at the end says the last parameter again", said("Pitch +0 semitones"))
    key("ctrl+3")
    check("Ctrl+3 puts tempo in the cycle", said("Tempo enabled"))
    key("bracketright", "ctrl+End")
    check("Ctrl+End sets the tempo to its maximum", said("Tempo 200%"))
    key("ctrl+Home")
    check("Ctrl+Home sets the tempo to its minimum", said("Tempo -75%"))
    key("BackSpace")
    check("Backspace resets the tempo", said("Tempo 0%"))
    key("bracketleft", "bracketleft", "Down")
    check("[ back to volume, Down lowers it", said("Volume 98%"))
    key("ctrl+Up")
    check("Ctrl+Up is still the volume key", said("Volume 100%"))

    # Stereo width: switched on, then narrowed to nothing, the sink hears mono.
    key("ctrl+9")
    check("Ctrl+9 switches stereo width on", said("Stereo Width enabled"))
    key("bracketright", "bracketright", "bracketright")
    check("] moves to stereo width", said("Stereo Width 100%"))
    key("ctrl+Home")
    check("Ctrl+Home narrows it to 0", said("Stereo Width 0%"))
    # What the sink plays lags the key by the output buffer: wait for the change to arrive.
    ratios = []
    mono = wait_for(lambda: ratios.append(side_ratio()) or 0 <= ratios[-1] < 0.01, 20)
    check("the sink plays mono (side/mid %.4f)" % ratios[-1], mono is not None)
    key("ctrl+9")
    check("Ctrl+9 switches it off", said("Stereo Width disabled"))
    check("the sink plays stereo again", wait_for(lambda: side_ratio() > 0.5, 20) is not None)

    # Presets: the menu on P, saving through dialog 915.
    key("p")
    item = wait_for(lambda: next((m for m in menu_items(app) if m.name == "(No presets saved)"), None), 15)
    check("P opens the presets menu with (No presets saved)", item is not None)
    if item is not None:
        check("(No presets saved) is greyed", not item.getState().contains(pyatspi.STATE_SENSITIVE))
    names = [m.name for m in menu_items(app)]
    check("the menu offers Save current as new preset...: %s" % names, "Save current as new preset..." in names)
    raw_key("Down", "Return")
    dialog = wait_for(lambda: frame(app, "Save Effect Preset"), 15)
    check("Save current as new preset... opens Save Effect Preset", dialog is not None)
    if dialog is not None:
        controls = pyatspi.findAllDescendants(
            dialog, lambda a: a.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_ENTRY))
        check("the dialog has an edit field and two buttons", len(controls) == 3)
        for control in controls:
            name = control.name
            if control.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY):
                name = wait_for(lambda: labelled_by(control), 10) or ""
            check("control %s is named (%r)" % (control.getRoleName(), name), bool(name))
            check("control %r is reachable by Tab" % name, control.getState().contains(pyatspi.STATE_FOCUSABLE))
        # The field has the focus when the dialog opens.
        entry = next(c for c in controls if c.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY))
        e2e.type_text("Talk [slow]", 20)

        def entry_text():
            try:
                return entry.queryText().getText(0, -1)
            except NotImplementedError:
                return None
        check("typing goes into the field (%r)" % entry_text(),
              wait_for(lambda: entry_text() == "Talk [slow]", 10) is not None)
        e2e.key("Return")
        check("the preset is saved under its cleaned name", said("Saved preset Talk _slow_"))
        with open(os.path.join(work, "Sonavik.ini"), encoding="utf-8") as f:
            ini = f.read()
        check("the settings file holds [Preset_Talk _slow_]", "[Preset_Talk _slow_]" in ini)
    key("p")
    check("the menu lists the new preset",
          wait_for(lambda: any(m.name == "Talk _slow_" for m in menu_items(app)), 15) is not None)
    raw_key("Down", "Return")
    check("choosing it loads it", said("Loaded preset Talk _slow_"))
finally:
    code = e2e.stop(process)
    check("the program exits cleanly (code %s)" % code, code == 0)
    e2e.cleanup()

e2e.finish()
