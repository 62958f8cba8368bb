#!/usr/bin/python3
"""End to end with the real screen reader: what an Orca user hears. Orca runs against the
program on the accessibility bus, and both speak through a private speech-dispatcher whose only
voice is orca_speech_recorder.sh, which writes down each utterance with its start and end (an
utterance cut off has no end). Checked: Tab through the Options dialog and Jump to Time reads
each control's own label and role, once (a text field that holds text too); where-am-I gives
the player's state; a track change is heard once; the screen reader's speech cuts the
program's announcement off at once. Runs under tests/headless.sh --pulse --a11y."""
import os
import re
import shutil
import signal
import subprocess
import sys
import time

# The desktop's settings this test switches (the screen reader on) stay in a D-Bus session of
# its own, with its settings in memory: the user's are never touched.
if os.environ.get("ORCA_TEST_SESSION") != "1":
    import tempfile
    home = tempfile.mkdtemp()
    env = dict(os.environ, ORCA_TEST_SESSION="1", HOME=home, XDG_CONFIG_HOME=home + "/config",
               GSETTINGS_BACKEND="memory")
    env.pop("NO_AT_BRIDGE", None)
    code = subprocess.run(["dbus-run-session", "--", sys.executable] + sys.argv, env=env).returncode
    shutil.rmtree(home, ignore_errors=True)
    sys.exit(code)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import check, focus_window, key, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
work = e2e.setup(sys.argv[1], settings="[Speech]\nTrackChange=1\n")
run = os.path.join(work, "run")
utterances = os.path.join(work, "utterances.log")
open(utterances, "w").close()
socket_path = os.path.join(run, "speechd.sock")
e2e.env.update(SONAVIK_SPEECHD="1", SPEECHD_ADDRESS="unix_socket:" + socket_path,
               LSAN_OPTIONS="suppressions=" + os.path.join(HERE, "orca_lsan.supp"))
started = []


def start_voice():
    """speech-dispatcher with one output module, the recorder."""
    conf = os.path.join(work, "speechd")
    os.makedirs(os.path.join(conf, "modules"))
    with open(os.path.join(conf, "speechd.conf"), "w") as f:
        f.write('LogLevel 3\nAddModule "rec" "sd_generic" "rec.conf"\nDefaultModule rec\n'
                'LanguageDefaultModule "en" "rec"\n')
    with open(os.path.join(conf, "modules", "rec.conf"), "w") as f:
        f.write('GenericExecuteSynth "%s %s \\\'$DATA\\\'"\nGenericLanguage "en" "en" "utf-8"\n'
                'AddVoice "en" "MALE1" "default"\n' % (os.path.join(HERE, "orca_speech_recorder.sh"), utterances))
    env = e2e.env
    started.append(subprocess.Popen(["speech-dispatcher", "-s", "-t", "0", "-C", conf, "-L", work, "-c", "unix_socket",
                                     "-S", socket_path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    return wait_for(lambda: os.path.exists(socket_path), 60)


def start_orca():
    """Orca, with a window manager: Orca follows the active window the manager sets. The screen
    reader is switched on as a desktop does it: ScreenReaderEnabled on the accessibility bus."""
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                    "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "ScreenReaderEnabled", "<true>"],
                   env=e2e.env, stdout=subprocess.DEVNULL, check=False, timeout=30)
    started.append(subprocess.Popen(["openbox"], env=e2e.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    prefs = os.path.join(work, "orca-prefs")
    os.makedirs(prefs)
    started.append(subprocess.Popen(["orca", "--replace", "-u", prefs, "--debug-file", os.path.join(work, "orca-debug.log")],
                                    env=e2e.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    return wait_for(lambda: heard(r"screen reader on"), 90)


# ---- What was heard.

def norm(text):
    return re.sub(r"[^a-z0-9]", "", text.lower())


def heard_list():
    """Every utterance so far, in order: dicts with text, start, cut, and app (the program's
    own announcement, told by the program's speech transcript) or Orca's."""
    found, order = {}, []
    with open(utterances, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split(" ", 3)
            if len(parts) >= 3 and parts[1] == "START":
                found[parts[2]] = {"start": float(parts[0]), "text": parts[3] if len(parts) > 3 else "", "cut": True}
                order.append(parts[2])
            elif len(parts) == 3 and parts[1] == "END" and parts[2] in found:
                found[parts[2]]["cut"] = False
    ours = [norm(line) for line in e2e.transcript() if norm(line)]
    result = []
    for i in order:
        u = found.pop(i, None)  # an id may come back: the latest START wins
        if u is None:
            continue
        h = norm(u["text"])
        # Orca's key echo ("b") must not pass for a piece of ours ("Bob Singer - ...").
        u["app"] = any(h == a or (len(h) > 5 and (h.startswith(a) or a.startswith(h))) for a in ours)
        result.append(u)
    return result


def heard(pattern, since=0):
    regex = re.compile(pattern, re.I)
    return any(regex.search(u["text"]) for u in heard_list()[since:])


def recorder_running():
    return subprocess.run(["pgrep", "-f", "orca_speech_recorder.sh " + utterances], stdout=subprocess.DEVNULL).returncode == 0


def quiet(seconds=60):
    """Waits until nothing is being said and nothing started or ended for 2 s."""
    end = time.time() + seconds
    last, since = -1, time.time()
    while time.time() < end:
        n = os.path.getsize(utterances)
        if n != last:
            last, since = n, time.time()
        elif time.time() - since > 2 and not recorder_running():
            return True
        time.sleep(0.1)
    return False


def step(what, *keys, expect=None):
    """Presses the keys, waits for the answer (the utterance matching `expect` when given) and
    for quiet; returns what was heard meanwhile, printed."""
    start = len(heard_list())
    begun = time.time()
    for k in keys:
        if isinstance(k, (int, float)):
            time.sleep(k)
        else:
            key(k)
    if expect is not None:
        wait_for(lambda: heard(expect, start), 30)
    quiet()
    got = heard_list()[start:]
    print("=== %s" % what)
    for u in got:
        print("   %+6.2f %s %s %s" % (u["start"] - begun, "app " if u["app"] else "orca", "CUT" if u["cut"] else "   ",
                                      u["text"]), flush=True)
    return got


def reads_once(what, got, label, role):
    """The label is heard in exactly one utterance, which also names the role."""
    with_label = [u for u in got if norm(label) in norm(u["text"])]
    check("%s: %r heard once (%d times)" % (what, label, len(with_label)), len(with_label) == 1)
    check("%s: %r read as a %s" % (what, label, role), any(norm(role) in norm(u["text"]) for u in with_label))


def stop_started():
    for proc in reversed(started):
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# ---- The walk.

def main():
    if not all(shutil.which(p) for p in ("orca", "speech-dispatcher", "openbox")):
        check("orca, speech-dispatcher and openbox are installed (scripts/install-deps.sh)", False)
        return
    if not check("speech-dispatcher starts", start_voice()) or not check("Orca starts and speaks", start_orca()):
        return
    for name, frequency, artist, title in (("lecture.flac", 440, "Ada Teacher", "Morning Lecture"),
                                           ("song.flac", 660, "Bob Singer", "Second Song")):
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=%d:duration=900" % frequency,
                        "-ac", "2", "-c:a", "flac", "-metadata", "artist=" + artist, "-metadata", "title=" + title,
                        os.path.join(e2e.media, name)], check=True)

    mark = len(heard_list())
    proc = e2e.start("lecture.flac", "song.flac")
    started.append(proc)
    focus_window("Sonavik.*")
    check("Orca reads the window", wait_for(lambda: heard(r"sonavik", mark), 60))
    wait_for(lambda: heard(r"morning lecture", mark), 30)
    quiet()
    start_heard = [u for u in heard_list()[mark:] if "morninglecture" in norm(u["text"])]
    check("the start is heard once (%s)" % [u["text"] for u in start_heard], len(start_heard) == 1)

    # Options: each control's own label and role, once.
    step("Options", "ctrl+comma", expect=r"options")
    for label, role in (("Output device", "combo box"), ("Allow volume above 100%", "check box"),
                        ("Remember playback state on exit", "check box")):
        got = step("Tab to %s" % label, "Tab", expect=re.escape(label))
        reads_once("Options", got, label, role)
    got = step("Recording page", "ctrl+Next", expect=r"output folder")
    reads_once("Options, Recording page", got, "Output folder", "text")
    step("Tab to Browse", "Tab", expect=r"browse")
    # The field holds text, which is selected as the focus comes in.
    got = step("Tab to the template field", "Tab", expect=r"selected")
    reads_once("Options, Recording page", got, "Filename template", "text")
    step("Close Options", "Escape", expect=r"player")

    # Jump to Time: the field, the buttons and the field again (it holds text).
    got = step("Jump to Time", "j", expect=r"selected")
    reads_once("Jump to Time", got, "Enter time", "text")
    got = step("Tab to OK", "Tab", expect=r"push button")
    reads_once("Jump to Time", got, "OK", "push button")
    got = step("Tab to Cancel", "Tab", expect=r"push button")
    reads_once("Jump to Time", got, "Cancel", "push button")
    got = step("Tab back to the field", "Tab", expect=r"text")
    reads_once("Jump to Time", got, "Enter time", "text")
    step("Close Jump to Time", "Escape", expect=r"player")

    # Where am I (KP_Enter in Orca's desktop layout): the player and its state.
    got = step("Where am I", "KP_Enter", expect=r"playing")
    check("where-am-I names the player and its state",
          any("player" in norm(u["text"]) for u in got) and any("playing" in norm(u["text"]) for u in got))

    # A track change, heard once: the announcement or the title, not both.
    got = step("Next track", "b", expect=r"second song")
    change = [u for u in got if "secondsong" in norm(u["text"])]
    check("the track change is heard once (%s)" % [u["text"] for u in change], len(change) == 1)

    # Orca's speech cuts ours off: the format (8), then Orca's time half a second later.
    got = step("8 then Orca+T", "8", 0.5, "Insert+t", expect=r"\d+:\d\d")
    ours = next((u for u in got if u["app"] and "kbps" in u["text"]), None)
    clock = next((u for u in got if not u["app"] and re.search(r"\d+:\d\d", u["text"])), None)
    check("the program's announcement is heard", ours is not None)
    check("Orca's time is heard", clock is not None)
    if ours and clock:
        check("Orca's time cuts the announcement off", ours["cut"] and clock["start"] > ours["start"])
        check("nothing of ours is heard after Orca's time", not any(u["app"] for u in got if u["start"] > clock["start"]))

    # Ctrl, the screen reader's stop key, silences ours too.
    got = step("8 then Ctrl", "8", 0.5, "Control_L")
    ours = next((u for u in got if u["app"] and "kbps" in u["text"]), None)
    check("Ctrl cuts the announcement off", ours is not None and ours["cut"])

    check("the program ends cleanly", e2e.stop(proc) == 0)


try:
    main()
finally:
    stop_started()
    e2e.cleanup()
e2e.finish()
