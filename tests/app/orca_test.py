#!/usr/bin/python3
"""End to end with the real screen reader: what an Orca user hears. Orca runs against the
program on the accessibility bus, and both speak through a private speech-dispatcher whose only
voice is orca_speech_recorder.sh, which writes down each utterance with its start and end (an
utterance cut off has no end). Checked: the start and a track change are heard once, with Orca
started by hand (the desktop's screen-reader switch off) and with the switch on; every dialog
(one table, DIALOGS) is presented as a dialog and Tab reads each control's own label and role,
once; the popup menus have names; where-am-I gives the player's state; the screen reader's
speech cuts the program's announcement off at once. Runs under tests/headless.sh --pulse."""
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
    """Orca, with a window manager: Orca follows the active window the manager sets. Started as
    by hand: the desktop's screen-reader switch stays off (switch_screen_reader_on)."""
    started.append(subprocess.Popen(["openbox"], env=e2e.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    prefs = os.path.join(work, "orca-prefs")
    os.makedirs(prefs)
    started.append(subprocess.Popen(["orca", "--replace", "-u", prefs, "--debug-file", os.path.join(work, "orca-debug.log")],
                                    env=e2e.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    return wait_for(lambda: heard(r"screen reader on"), 90)


def switch_screen_reader_on():
    """The screen reader switched on as a desktop does it: ScreenReaderEnabled on the
    accessibility bus."""
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                    "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "ScreenReaderEnabled", "<true>"],
                   env=e2e.env, stdout=subprocess.DEVNULL, check=False, timeout=30)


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
    """Waits until nothing is being said and nothing started or ended for 2 s (0.8 s while
    utterances are quick: the screen reader's words for one event come within a moment)."""
    settle = 0.8 if os.path.exists(utterances + ".quick") else 2
    end = time.time() + seconds
    last, since = -1, time.time()
    while time.time() < end:
        n = os.path.getsize(utterances)
        if n != last:
            last, since = n, time.time()
        elif time.time() - since > settle and not recorder_running():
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


def words(text):
    """The text in lower case with its punctuation as spaces, for matching whole words."""
    return " " + " ".join(re.findall(r"[a-z0-9%]+", text.lower())) + " "


def names(u, label):
    return words(label) in words(u["text"])


def reads_once(what, got, label, role):
    """The label is heard in exactly one utterance, and the role in that one or one after it (a
    list's label, its role and its rows come as separate utterances)."""
    at = [i for i, u in enumerate(got) if names(u, label)]
    times = 2 if role == EDITABLE_CB else 1
    check("%s: %r heard %d times (expected %d)" % (what, label, len(at), times), len(at) == times)
    check("%s: %r read as a %s" % (what, label, role),
          bool(at) and any(words(role) in words(u["text"]) for u in got[at[0]:at[0] + 3]))


def stop_started():
    for proc in reversed(started):
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# ---- The walk.

# Every dialog of the program, as the user meets it: its title, the keys that open it from the
# main window (or from the dialog before it, for a dialog opened inside another), the keys that
# close it, and each step inside it: the keys and the label and role of the control they reach,
# heard once. The first step's keys are None: the control that has the focus as the dialog
# opens. Ctrl+Page Down turns the page of a tabbed dialog from a control inside the page.
CB, CHECK, BUTTON, TEXT, TABLE, TAB = "combo box", "check box", "push button", "text", "table", "page tab"
# Orca presents an editable combo box (a text field with a list) as the box and then its text
# field, each with the label: the one control heard with its label twice.
EDITABLE_CB = "editable combo box"
TAB_KEY, NEXT_PAGE = ("Tab",), ("ctrl+Next",)
SPEAK_OPTIONS = ("Announce track changes", "Speak volume when adjusted", "Speak effect value when adjusted",
                 "Announce YouTube effects activation")
SEEK_AMOUNTS = ("1 second", "5 seconds", "10 seconds", "30 seconds", "1 minute", "5 minutes", "10 minutes",
                "30 minutes", "1 hour", "1 track", "5 tracks", "10 tracks", "1 chapter (if available)")
EFFECTS = ("Volume (0-400%)", "Pitch (-12 to +12 semitones)", "Tempo (-50% to +100%)", "Playback Rate (0.5x - 2x)")
DSP = ("Echo", "EQ (Bass/Mid/Treble)", "Compressor", "Stereo Width (0-200%)", "Center Cancel (-100 to +100%)",
       "Convolution Reverb")


def tabs(*controls):
    return [(TAB_KEY,) + c for c in controls]


DIALOGS = [
    ("Options", ("ctrl+comma",), ("Escape",), [
        (None, "Output device", CB),
        *tabs(("Allow volume above 100%", CHECK), ("Remember playback state on exit", CHECK),
              ("Remember position if longer than", CB), ("Remember speed of long files and podcast feeds", CHECK),
              ("Bring window to front when opening files", CHECK),
              ("Load all files in folder when opening single file", CHECK), ("Minimize to system tray", CHECK),
              ("Show track name in window title", CHECK), ("Auto-advance to next playlist item", CHECK),
              ("Follow playback in playlist dialog", CHECK), ("Check for updates on startup", CHECK),
              ("Allow multiple instances", CHECK), ("Register all supported file types", CHECK),
              ("Rewind on pause (ms)", TEXT), ("Volume step", CB), ("Language", CB), ("OK", BUTTON),
              ("Cancel", BUTTON), ("Playback", TAB), ("Output device", CB)),
        (NEXT_PAGE, "Output folder", TEXT),
        *tabs(("Browse", BUTTON), ("Filename template", TEXT), ("Format", CB)),
        (NEXT_PAGE, "Downloads folder", TEXT),
        *tabs(("Browse", BUTTON), ("Organize downloads into folders by feed title", CHECK),
              ("Check subscribed feeds for new episodes", CHECK), ("Check every (hours, 1-168)", TEXT),
              ("Wait until playback stops or pauses to announce new episodes", CHECK),
              ("Remove downloaded episodes once heard", CHECK), ("Remove heard downloads after (days)", TEXT)),
        (NEXT_PAGE, SPEAK_OPTIONS[0], CHECK),
        *tabs(*((name, CHECK) for name in SPEAK_OPTIONS[1:])),
        (NEXT_PAGE, SEEK_AMOUNTS[0], CHECK),
        *tabs(*((name, CHECK) for name in SEEK_AMOUNTS[1:])),
        (NEXT_PAGE, "Enable global hotkeys", CHECK),
        *tabs(("Hotkeys", TABLE), ("Add", BUTTON), ("Edit", BUTTON), ("Remove", BUTTON)),
        (NEXT_PAGE, EFFECTS[0], CHECK),
        *tabs(*((name, CHECK) for name in EFFECTS[1:]), ("Step", CB), ("Reverb", CB),
              *((name, CHECK) for name in DSP), ("IR File", TEXT), ("Select Impulse Response file", BUTTON),
              ("3D Audio (HRTF/Binaural)", CHECK)),
        (NEXT_PAGE, "Buffer size", CB),
        *tabs(("Update period", CB), ("Tempo/pitch algorithm (changes apply on next file load)", CB),
              ("Loudness normalisation (applies on next file load)", CB), ("Bass (20-500)", TEXT),
              ("Mid (200-5k)", TEXT), ("Treble (2k-20k)", TEXT), ("Legacy volume (faster, but affects recordings)", CHECK),
              ("Disable batch delay (only catches one file at a time)", CHECK),
              ("Reset station/podcast order to alphabetical", BUTTON)),
        (NEXT_PAGE, "YouTube Data API key (optional, enables search)", "password text"),
        *tabs(("Clear cache when Sonavik closes", CHECK), ("Clear cache now", BUTTON),
              ("Limit cache size (MB, 0 = unlimited)", TEXT), ("Update yt-dlp now", BUTTON)),
        (NEXT_PAGE, "Anti-alias filter", CHECK),
        *tabs(("AA filter length", CB), ("Quick algorithm (lower quality, less CPU)", CHECK),
              ("Prevent click (reduces artifacts)", CHECK), ("Interpolation", CB), ("Sequence (ms)", TEXT),
              ("Seek window", TEXT), ("Overlap", TEXT)),
        (NEXT_PAGE, "Enable nonlinear speedup (recommended for speech)", CHECK),
        (NEXT_PAGE, "Quality preset", CB),
        *tabs(("Tonality limit (Hz, 0 = auto)", TEXT)),
        (NEXT_PAGE, "SoundFont (.sf2/.sf3)", TEXT),
        *tabs(("Browse", BUTTON), ("Max voices (polyphony)", TEXT),
              ("Use sinc interpolation (higher quality, more CPU)", CHECK)),
    ]),
    # The hotkey dialog, from the Global Hotkeys page (the sixth) of Options.
    ("Add Global Hotkey", ("ctrl+comma", "ctrl+Next", "ctrl+Next", "ctrl+Next", "ctrl+Next", "ctrl+Next", "alt+a"),
     ("Escape", "Escape"), [
        (None, "Hotkey", "read only text"),
        *tabs(("Action", CB), ("Cancel", BUTTON), ("OK", BUTTON), ("Hotkey", "read only text")),
    ]),
    ("Jump to Time", ("j",), ("Escape",), [
        (None, "Enter time (mm:ss or hh:mm:ss)", TEXT),
        *tabs(("OK", BUTTON), ("Cancel", BUTTON), ("Enter time (mm:ss or hh:mm:ss)", TEXT)),
    ]),
    ("Open URL", ("ctrl+u",), ("Escape",), [
        (None, "Enter stream URL (http/https)", TEXT),
        *tabs(("OK", BUTTON), ("Cancel", BUTTON), ("Enter stream URL (http/https)", TEXT)),
    ]),
    ("Bookmarks", ("ctrl+m",), ("Escape",), [
        (None, "Bookmarks", TABLE),
        *tabs(("Close", BUTTON), ("Show", CB), ("Bookmarks", TABLE)),
    ]),
    ("Playlist Manager", ("ctrl+p",), ("Escape",), [
        (None, "Playlist", TABLE),
        *tabs(("Save", BUTTON), ("Playlist", TABLE)),
    ]),
    ("Internet Radio", ("ctrl+r",), ("Escape",), [
        (None, "Favorite stations", TABLE),
        *tabs(("Add", BUTTON), ("Import", BUTTON), ("Export", BUTTON), ("Close", BUTTON), ("Favorites", TAB)),
        (NEXT_PAGE, "Search", TAB),
        *tabs(("Source", CB), ("Query", TEXT), ("Search", BUTTON), ("Country", EDITABLE_CB), ("Stations", TABLE),
              ("Add to Favorites", BUTTON), ("Close", BUTTON), ("Search", TAB)),
        (NEXT_PAGE, "Favorites", TAB),
    ]),
    ("Add Radio Station", ("ctrl+r", "alt+a"), ("Escape", "Escape"), [
        (None, "Station name", TEXT),
        *tabs(("Stream URL", TEXT), ("OK", BUTTON), ("Cancel", BUTTON)),
    ]),
    # The Podcasts dialog as it was walked; controls added to it are added here with them.
    ("Podcasts", ("ctrl+shift+p",), ("Escape",), [
        (None, "Subscriptions", TABLE),
        *tabs(("Download new episodes automatically", CHECK), ("Keep the last episodes (0 = all)", "spin button"),
              ("Episodes", TABLE), ("Description", "read only text"), ("Download", BUTTON), ("Download All", BUTTON),
              ("Export OPML", BUTTON), ("Refresh", BUTTON), ("Close", BUTTON), ("Subscriptions", TAB)),
        (NEXT_PAGE, "Search", TAB),
        *tabs(("Search iTunes", TEXT), ("Search", BUTTON), ("Results", TABLE), ("Subscribe", BUTTON), ("Import OPML", BUTTON),
              ("Add URL", BUTTON), ("Close", BUTTON), ("Search", TAB)),
    ]),
    ("Add Podcast", ("ctrl+shift+p", "ctrl+Next", "alt+a"), ("Escape", "Escape"), [
        (None, "Feed URL", TEXT),
        *tabs(("Username", TEXT), ("Password", "password text"), ("OK", BUTTON), ("Cancel", BUTTON)),
    ]),
    ("Scheduler", ("ctrl+s",), ("Escape",), [
        (None, "Scheduled events", TABLE),
        *tabs(("Add", BUTTON), ("Edit", BUTTON), ("Close", BUTTON), ("Scheduled events", TABLE)),
    ]),
    # The fields holding text (file, date, time, duration) are read with their labels.
    ("Add Scheduled Event", ("ctrl+s", "alt+a"), ("Escape", "Escape"), [
        (None, "Name", TEXT),
        *tabs(("Action", CB), ("Source", CB), ("File", TEXT), ("Browse", BUTTON), ("Date (YYYY-MM-DD)", TEXT),
              ("Time (HH:MM)", TEXT), ("Repeat", CB), ("Duration", TEXT), ("Stop", CB), ("Enabled", CHECK),
              ("OK", BUTTON), ("Cancel", BUTTON)),
    ]),
    ("Sleep Timer", ("ctrl+t",), ("Escape",), [
        (None, "Pause playback after", TABLE),
        *tabs(("OK", BUTTON), ("Cancel", BUTTON)),
    ]),
    ("Song History", ("ctrl+shift+h",), ("Escape",), [
        (None, "Recent songs", TABLE),
        *tabs(("Copy", BUTTON), ("Clear", BUTTON), ("Close", BUTTON)),
    ]),
    ("Continue listening", ("ctrl+shift+l",), ("Escape",), [
        (None, "Items in progress", TABLE),
        *tabs(("Close", BUTTON)),
    ]),
    ("YouTube", ("ctrl+y",), ("Escape",), [
        (None, "Search or paste URL", TEXT),
        *tabs(("Results", TABLE), ("Download", BUTTON), ("Close", BUTTON)),
    ]),
    # A field of the playing item in a text window (Shift+1: the title).
    ("Title", ("shift+1",), ("Escape",), [
        (None, "Title", "read only text"),
        *tabs(("Close", BUTTON)),
    ]),
]

# The popup menus: the key and the menu's name.
MENUS = [("p", "Effect presets"), ("a", "Audio devices")]


def opens_as_dialog(title, got):
    """The dialog's title is heard with the role dialog, never frame; returns the utterances
    after it (the first control)."""
    at = next((i for i, u in enumerate(got) if names(u, title) and " dialog " in words(u["text"])), None)
    check("%s is presented as a dialog (%s)" % (title, [u["text"] for u in got[:3]]),
          at is not None and not any(names(u, title) and " frame " in words(u["text"]) for u in got))
    if at is None:
        return got
    at += 1
    while at < len(got) and " page tab " in words(got[at]["text"]):  # the page it opens on
        at += 1
    return got[at:]


def said_as_word(label):
    """A pattern for the label as whole words (it may end in a bracket, before a colon)."""
    return r"(?<![a-z0-9])%s(?![a-z0-9])" % re.escape(label)


def walk_dialog(title, opening, closing, steps):
    focus_window("Sonavik.*")
    *before, last = opening
    for k in before:
        step("%s: on the way (%s)" % (title, k), k, expect=r"\b(dialog|page tab)\b")
    for keys, label, role in steps:
        if keys is None:
            got = opens_as_dialog(title, step("Open %s (%s)" % (title, "+".join(opening)), last,
                                              expect=said_as_word(label)))
        else:
            got = step("%s: %s to %s" % (title, "+".join(keys), label), *keys, expect=said_as_word(label))
        reads_once(title, got, label, role)
    *inner, outer = closing
    for k in inner:
        step("%s: close (%s)" % (title, k), k, expect=r"\bdialog\b")
    got = step("%s: close (%s)" % (title, outer), outer, expect=r"\bsonavik\b")
    check("%s closes back to the player" % title, any("sonavik" in norm(u["text"]) for u in got))


def walk_menus():
    for keys, name in MENUS:
        focus_window("Sonavik.*")
        got = step("Popup menu %s" % keys, keys, expect=r"\bmenu\b")
        check("%s opens a menu named %s (%s)" % (keys, name, [u["text"] for u in got]),
              any(names(u, name) and " menu " in words(u["text"]) for u in got))
        step("Close the menu", "Escape")


def heard_once(what, since, title):
    """The title (a track's) is heard in one utterance since `since`: the program's or Orca's."""
    quiet()
    said = [u["text"] for u in heard_list()[since:] if names(u, title)]
    check("%s is heard once (%s)" % (what, said), len(said) == 1)


def main():
    if not all(shutil.which(p) for p in ("orca", "speech-dispatcher", "openbox")):
        check("orca, speech-dispatcher and openbox are installed (scripts/install-deps.sh)", False)
        return
    if not check("speech-dispatcher starts", start_voice()) or not check("Orca starts and speaks", start_orca()):
        return
    for name, frequency, artist, title in (("lecture.flac", 440, "Ada Teacher", "Morning Lecture"),
                                           ("song.flac", 660, "Bob Singer", "Second Song"),
                                           ("third.flac", 330, "Cy Player", "Third Piece")):
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=%d:duration=900" % frequency,
                        "-ac", "2", "-c:a", "flac", "-metadata", "artist=" + artist, "-metadata", "title=" + title,
                        os.path.join(e2e.media, name)], check=True)

    # Orca started by hand, the desktop's switch off: the start and a track change heard once.
    mark = len(heard_list())
    proc = e2e.start("lecture.flac", "song.flac", "third.flac")
    started.append(proc)
    focus_window("Sonavik.*")
    check("Orca reads the window", wait_for(lambda: heard(r"sonavik", mark), 60))
    wait_for(lambda: heard(r"morning lecture", mark), 30)
    heard_once("the start, Orca started by hand,", mark, "Morning Lecture")
    mark = len(heard_list())
    step("Next track, Orca started by hand", "b", expect=r"second song")
    heard_once("the track change, Orca started by hand,", mark, "Second Song")
    switch_screen_reader_on()

    # Every dialog and the popup menus; only the words count here, so utterances are quick.
    open(utterances + ".quick", "w").close()
    step("M (bookmark)", "m", expect=r"bookmark")
    step("Right, M (another bookmark)", "Right", "m", expect=r"bookmark")
    for title, opening, closing, steps in DIALOGS:
        walk_dialog(title, opening, closing, steps)
    walk_menus()
    os.remove(utterances + ".quick")
    quiet()

    # Where am I (KP_Enter in Orca's desktop layout): the player and its state.
    focus_window("Sonavik.*")
    got = step("Where am I", "KP_Enter", expect=r"playing")
    check("where-am-I names the player and its state",
          any("player" in norm(u["text"]) for u in got) and any("playing" in norm(u["text"]) for u in got))

    # A track change with the desktop's switch on: the announcement or the title, not both.
    mark = len(heard_list())
    step("Next track", "b", expect=r"third piece")
    heard_once("the track change, the desktop's switch on,", mark, "Third Piece")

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
