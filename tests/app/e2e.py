"""What every end-to-end script needs, once: a private work folder with the XDG folders, the
speech transcript and a copy of the program; check() and the closing summary; waiting on a
condition; the transcript since a mark; tones; xdotool keys and windows; finding the program,
its windows and their controls on the accessibility bus; starting and stopping the program.

A script imports it from its own folder:
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import e2e
then calls e2e.setup(...) before anything that uses the work folder."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

# Set by setup().
work = None
media = None
speech_log = None
env = None
program = None  # the copy of the program inside the work folder (None when not copied)

failures = []
passed = 0
said_mark = 0


def copy_program(program_path, folder):
    """Copies the program and its window module into folder (the program keeps its settings
    beside itself when it may, so every test runs its own copy)."""
    shutil.copy(program_path, os.path.join(folder, "sonavik"))
    shutil.copy(os.path.join(os.path.dirname(program_path), "sonavik-window.so"), folder)


def setup(program_path=None, settings=None, extra_env=None):
    """Makes the work folder: work/home, the XDG folders, work/run (mode 700), work/media, an
    empty transcript, `settings` written to work/Sonavik.ini when given, and a copy of
    `program_path` as work/sonavik. Returns the work folder."""
    global work, media, speech_log, env, program
    work = tempfile.mkdtemp()
    media = os.path.join(work, "media")
    os.makedirs(media)
    os.makedirs(os.path.join(work, "run"), mode=0o700)
    speech_log = os.path.join(work, "speech.log")
    open(speech_log, "w").close()
    env = dict(os.environ, HOME=work + "/home", XDG_CONFIG_HOME=work + "/config", XDG_STATE_HOME=work + "/state",
               XDG_DATA_HOME=work + "/data", XDG_CACHE_HOME=work + "/cache", XDG_RUNTIME_DIR=work + "/run",
               SONAVIK_SPEECHD="0", SONAVIK_SPEECH_LOG=speech_log)
    env.update(extra_env or {})
    if settings is not None:
        with open(os.path.join(work, "Sonavik.ini"), "w", encoding="utf-8") as ini:
            ini.write(settings)
    if program_path is not None:
        program = os.path.join(work, "sonavik")
        copy_program(program_path, work)
    return work


def cleanup():
    if work is not None:
        shutil.rmtree(work, ignore_errors=True)


# ---- Checks and the summary.

def check(name, condition):
    """Counts a check; a failed one is printed at once. Returns the condition."""
    global passed
    if condition:
        passed += 1
    else:
        failures.append(name)
        print("FAILED:", name, flush=True)
    return condition


def finish():
    """Prints the summary and exits: 1 when a check failed."""
    print("%d passed, %d failed" % (passed, len(failures)), flush=True)
    sys.exit(1 if failures else 0)


def wait_for(predicate, seconds=30):
    """The first true value of `predicate` within `seconds`, or None. A predicate that raises
    counts as false: the accessibility tree changes under a walk when a window opens or closes."""
    end = time.time() + seconds
    while time.time() < end:
        try:
            value = predicate()
        except Exception:
            value = None
        if value:
            return value
        time.sleep(0.1)
    return None


# ---- Media.

def tone(name, frequency, seconds=30, folder=None):
    """A stereo sine WAV (44.1 kHz) in `folder` (the media folder by default); returns its path."""
    path = os.path.join(folder or media, name)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=%d:sample_rate=44100:duration=%d" % (frequency, seconds), "-ac", "2", path],
                   check=True)
    return path


# ---- The speech transcript: one utterance a line.

def transcript():
    with open(speech_log, encoding="utf-8") as f:
        return f.read().splitlines()


def mark():
    """From now on said() looks at new lines only. Returns the mark, for said(since=...)."""
    global said_mark
    said_mark = len(transcript())
    return said_mark


def _show_since(start):
    print("--- transcript since the mark:\n" + "\n".join(transcript()[start:]) + "\n---", flush=True)


def said(pattern, seconds=30, since=None):
    """Waits for a line since the mark (or `since`) in which the regular expression is found."""
    regex = re.compile(pattern)
    start = said_mark if since is None else since
    if wait_for(lambda: any(regex.search(line) for line in transcript()[start:]), seconds):
        return True
    _show_since(start)
    return False


def said_next(matches, seconds=30):
    """Waits for a line since the mark for which `matches(line)` holds and moves the mark past
    it, so that the same words said twice are two separate waits."""
    global said_mark

    def look():
        global said_mark
        fresh = transcript()[said_mark:]
        for i, line in enumerate(fresh):
            if matches(line):
                said_mark += i + 1
                return True
        return False
    if wait_for(look, seconds):
        return True
    _show_since(said_mark)
    return False


# ---- Keys and windows (xdotool).

def key(*keys):
    """The keys, in one go, to whatever has the keyboard; then a pause for the program to act."""
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), check=False)
    time.sleep(0.3)


def type_text(text, delay=30):
    subprocess.run(["xdotool", "type", "--delay", str(delay), text], check=False)
    time.sleep(0.3)


def focus_window(title):
    """Gives the keyboard to the visible window whose whole title matches the regular expression
    `title`, waiting for it to show."""
    try:
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^%s$" % title,
                        "windowfocus", "--sync"], check=False, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        print("no visible window titled %r" % title, flush=True)


def window_shown(pattern):
    """Whether a visible window's title matches the regular expression `pattern`."""
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern], capture_output=True, text=True)
    return result.returncode == 0 and result.stdout.strip() != ""


# ---- The accessibility tree.

WINDOW_ROLES = (pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_FILE_CHOOSER, pyatspi.ROLE_ALERT)
TEXT_ROLES = (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY)
TABLE_ROLES = (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE)
LIST_ROLES = TABLE_ROLES + (pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_BOX)
CELL_ROLES = (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_LIST_ITEM)
# What a user can reach and use in a dialog.
CONTROLS = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_LIST,
            pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_CHECK_BOX,
            pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TREE, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_RADIO_BUTTON,
            pyatspi.ROLE_PAGE_TAB}


def find_app(name="sonavik"):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


def frame(app, title, roles=WINDOW_ROLES):
    """The top-level window of `app` named `title` (any role when `roles` is None)."""
    return next((c for c in app if c is not None and (roles is None or c.getRole() in roles)
                 and c.name == title), None)


def alert(app):
    """The message box on show, if any."""
    return next((w for w in app if w is not None and w.getRole() == pyatspi.ROLE_ALERT), None)


def labelled_by(accessible):
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return relation.getTarget(0).name
    return ""


def misread_labels(window):
    """The controls in `window` (hidden pages included) that a screen reader would read by
    another control's label: a labelled-by relation to a label that is not tied back to the
    control (the toolkit guessed it from the text made just before; a combo box's entry counts as
    its combo box), or any label at all on a check box or radio button, which carry their own
    text. Each as "role 'name' by 'label'"."""
    wrong = []
    for control in pyatspi.findAllDescendants(window, lambda a: a.getRole() in CONTROLS):
        for relation in control.getRelationSet():
            if relation.getRelationType() != pyatspi.RELATION_LABELLED_BY:
                continue
            for i in range(relation.getNTargets()):
                label = relation.getTarget(i)
                ties_back = any(r.getRelationType() == pyatspi.RELATION_LABEL_FOR
                                and any(r.getTarget(j) in (control, control.parent) for j in range(r.getNTargets()))
                                for r in label.getRelationSet())
                own_text = control.getRole() in (pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON)
                if own_text or not ties_back:
                    wrong.append("%s '%s' by '%s'" % (control.getRoleName(), control.name, label.name))
    return wrong


def name_of(accessible):
    """What a screen reader calls a control: its label first (a combo box's own name is its
    current choice), else its name."""
    return labelled_by(accessible) or accessible.name


def unnamed(controls):
    """The roles of the controls that neither have a name nor a label."""
    return ["%s in %s" % (a.getRoleName(), a.parent.getRoleName() if a.parent else "?")
            for a in controls if not (a.name or labelled_by(a))]


def focused(root):
    return pyatspi.findDescendant(root, lambda a: a.getState().contains(pyatspi.STATE_FOCUSED))


def showing(accessible):
    states = accessible.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def rows_of(dialog, label=None):
    """The rows of the first list or table in `dialog` (the one named `label` when given)."""
    for table in pyatspi.findAllDescendants(dialog, lambda a: a.getRole() in LIST_ROLES):
        if label is not None and name_of(table) != label:
            continue
        cells = [c for c in table if c is not None and c.getRole() in CELL_ROLES]
        if not cells:  # a list box may hold its rows one level down
            cells = pyatspi.findAllDescendants(table, lambda a: a.getRole() in CELL_ROLES)
        return [c.name for c in cells]
    return None


def rows_are(dialog, expected, label=None, seconds=15):
    if wait_for(lambda: rows_of(dialog, label) == expected, seconds) is not None:
        return True
    print("rows:", rows_of(dialog, label), "expected:", expected, flush=True)
    return False


def controls_of(dialog, only_showing=True):
    """The controls of `dialog` a user meets, on show unless `only_showing` is false. A control
    inside another stands for nothing of its own (a combo box's entry or menu, a list box's
    inner list): the outer one is counted. A page's controls sit under its page tab."""
    found = pyatspi.findAllDescendants(dialog, lambda a: a.getRole() in CONTROLS)
    return [c for c in found if (not only_showing or showing(c))
            and not (c.parent is not None and c.parent.getRole() in CONTROLS
                     and c.parent.getRole() != pyatspi.ROLE_PAGE_TAB)]


def tab_round(where, steps):
    """Presses Tab from the control `where()` reports focused until the focus comes back to it,
    `steps` times at most. Returns the controls visited in order (the first one again at the end
    when Tab came round) and how many Tab stops reported no focus (GTK reports none while a
    combo box without a text field has it); (None, 0) when no control had the focus."""
    start = wait_for(where, 10)
    if start is None:
        return None, 0
    visited = [start]
    unreported = 0
    for _ in range(steps):
        before = visited[-1]
        key("Tab")
        # The focus moves once GTK has handled the key: wait for the change, not a first look.
        now = wait_for(lambda: (lambda f: f if f is not None and f != before else None)(where()), 5)
        if now is None:
            unreported += 1
            continue
        visited.append(now)
        if now == start:
            break
    return visited, unreported


def names_and_tab_round(dialog, what):
    """Checks that no control anywhere in `dialog` (hidden pages included) lacks a name,
    looking for a while since the toolkit links labels to their fields after the window shows;
    then Tabs round from the focused control and checks that one had the focus. Returns the
    controls on show, the controls visited (None when none had the focus) and how many Tab
    stops reported no focus."""
    every, missing = [], []

    def all_named():
        nonlocal every, missing
        every = pyatspi.findAllDescendants(dialog, lambda a: a.getRole() in CONTROLS)
        missing = unnamed(every)
        return every and not missing
    wait_for(all_named, 10)
    check("%s: every control is named (unnamed: %s)" % (what, missing), every and not missing)
    controls = controls_of(dialog)
    visited, unreported = tab_round(lambda: focused(dialog), len(controls) + 4)
    check("%s: a control has the focus" % what, visited is not None)
    return controls, visited, unreported


def tab_reached(control, visited):
    """Whether Tab reached `control`: it had the focus, or its inner part did (a combo box's
    entry stands for its combo), or it is a page tab whose tab list had it."""
    return any(control == v or (v.parent is not None and control == v.parent)
               or (control.getRole() == pyatspi.ROLE_PAGE_TAB and v == control.parent) for v in visited)


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


def type_into_dialog(dialog, typed):
    """Types into the dialog's field (its offer is selected, so typing replaces it) and checks
    the field holds exactly that, typing again when a key got lost on a loaded machine."""
    entry = pyatspi.findDescendant(dialog, lambda a: a.getRole() in TEXT_ROLES)
    for attempt in range(3):
        if attempt:
            key("ctrl+a")
        type_text(typed, 40)
        if entry is None or wait_for(lambda: text_of(entry) == typed, 5):
            return True
    return False


# ---- The program.

def start(*args, cwd=None):
    """Starts the copy of the program in the media folder (or `cwd`)."""
    return subprocess.Popen([program] + list(args), env=env, cwd=cwd or media)


def stop(proc, seconds=60):
    """Ends `proc` with SIGTERM (SIGKILL after `seconds`); returns its exit code."""
    proc.terminate()
    try:
        return proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return -9
