#!/usr/bin/python3
"""What a blind user hears of the program through the real Orca screen reader.

Run by OnDesktop.sh on an Xvfb display with openbox:
    OrcaTest.py ZENTREL_PROGRAM
It starts a session bus of its own with the AT-SPI bus launcher and registry, a
speech-dispatcher whose only voice appends to a file, and Orca, whose debug log tells what it
speaks. Then it drives the program by its keys as a user does and checks, step by step, the
phrases Orca speaks. Last, with accessibility turned off again, it starts the program before
Orca, as a user who starts Orca later does, and checks that Orca hears it. Exits 77 (skipped)
when Orca or its servers cannot start here, 1 in CI.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PROGRAM = sys.argv[1]
# What cannot start fails the test where ZENTREL_CI=1, as tests/support/Requirement.sh says.
CI = os.environ.get("ZENTREL_CI") == "1"
# Safety nets, far above the normal times.
START_S = 30
STEP_S = 20
QUIET_S = 1.0
# One Orca per user: the name of an abstract socket, which every root of this machine that
# shares its network namespace sees, unlike a file in /tmp.
LOCK = "\0zentrel-orca-%d" % os.getuid()

scratch = tempfile.mkdtemp(prefix="zentrel-orca-")
children = []  # process groups we started, newest last


class CannotStart(Exception):
    """Orca or one of its servers cannot run on this machine."""


def cannot(why):
    raise CannotStart(why)


def start(argv, log, env, **kwargs):
    process = subprocess.Popen(argv, stdout=open(os.path.join(scratch, log), "wb"),
                               stderr=subprocess.STDOUT, env=env, start_new_session=True,
                               **kwargs)
    children.append(process)
    return process


def until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise CannotStart(what)
        time.sleep(0.05)


def stop_all():
    # Orca starts speech-dispatcher as a daemon of its own, which leaves its process id here.
    pid_file = os.path.join(scratch, "runtime", "speech-dispatcher", "pid", "speech-dispatcher.pid")
    for process in reversed(children):
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
    for process in reversed(children):
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    try:
        with open(pid_file) as f:
            os.kill(int(f.read().split()[0]), signal.SIGTERM)
    except (OSError, ValueError, IndexError):
        pass


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    return path


def session_bus_config(bus):
    """The test's session bus, from the configuration the AT-SPI tests use too."""
    tests = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    path = os.path.join(tests, "screen_reader", "session-bus.conf")
    with open(path) as config:
        return config.read().replace("SOCKET</listen>", bus + "</listen>", 1)


def speech_dispatcher_config(home):
    """A user configuration whose only voice appends what it is given to spoken.txt."""
    config = os.path.join(home, ".config", "speech-dispatcher")
    os.makedirs(os.path.join(home, ".cache", "speech-dispatcher", "log"), exist_ok=True)
    spoken = os.path.join(scratch, "spoken.txt")
    write(os.path.join(config, "modules", "capture.conf"),
          'GenericExecuteSynth "printf \'%%s\\\\n\' \\"$DATA\\" >> %s"\n'
          'AddVoice "en" "MALE1" "capture"\n'
          'GenericLanguage "en" "english" "utf-8"\n' % spoken)
    write(os.path.join(config, "speechd.conf"),
          'AudioOutputMethod "alsa"\n'
          'AudioALSADevice "null"\n'
          'AddModule "capture" "sd_generic" "capture.conf"\n'
          'DefaultModule capture\n'
          'Timeout 0\n'
          'LogLevel 3\n'
          'LogDir "%s"\n' % os.path.join(home, ".cache", "speech-dispatcher", "log"))


class Speech:
    """What Orca said, read from its debug log."""

    # The text, then the voice Orca gave it.
    PATTERN = re.compile(r"SPEECH OUTPUT: '(.*?)'(?: ?\{.*\})?\s*$")

    def __init__(self, log):
        self.log = log
        self.heard = []
        self.offset = 0
        self.changed = time.monotonic()

    def read(self):
        with open(self.log, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        end = data.rfind(b"\n") + 1
        self.offset += end
        for line in data[:end].decode("utf-8", "replace").splitlines():
            match = self.PATTERN.search(line)
            if match:
                self.heard.append(match.group(1))
                self.changed = time.monotonic()
        return self.heard

    def mark(self):
        self.read()
        return len(self.heard)

    def wait_for(self, pattern, since, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(re.search(pattern, said) for said in self.read()[since:]):
                return True
            time.sleep(0.05)
        return False

    def settle(self, since, expected):
        """Waits for each expected phrase, then for a second without speech; what was said."""
        for phrase in expected:
            if not self.wait_for(phrase, since, STEP_S):
                break
        deadline = time.monotonic() + STEP_S
        while time.monotonic() - self.changed < QUIET_S and time.monotonic() < deadline:
            time.sleep(0.05)
            self.read()
        return self.heard[since:]


def key(env, *keys):
    subprocess.run(["xdotool", "key", "--delay", "60"] + list(keys), env=env, check=True)


def type_text(env, text):
    subprocess.run(["xdotool", "type", "--delay", "80", text], env=env, check=True)


# What each release of Orca says where releases differ, under the first release that says it.
WORDS = {
    43: {"push button": "push button", "opened list": r"table with 20 rows",
         "first address": r"^127\.0\.0\.1\.?$"},
    # Orca 48 names a push button by the AT-SPI role's newer name. Coming from the file dialog
    # to the list's first cell, it names no table: the list's size comes as its description,
    # and the address after the state of the row's first cell.
    48: {"push button": "button", "opened list": r"^20 rows", "first address":
         r"^(not selected )?127\.0\.0\.1\.?$"},
}


def words_of(release):
    return WORDS[max(r for r in WORDS if r <= release)]


# Steps that Orca cannot take from a release on, and why: their names.
CANNOT = {
    # On X11, Orca 48 takes its command keys through key grabs, which do not act while Qt's open
    # menu holds the keyboard: the program gets Keypad Enter, and chooses the menu item.
    48: {"Where am I on Reset"},
}


def steps_for(release, all_steps):
    left_out = set().union(*(names for r, names in CANNOT.items() if r <= release))
    for name in sorted(left_out):
        print("%-36s left out: Orca %d cannot take it here" % (name, release), flush=True)
    return [step for step in all_steps if step[0] not in left_out]


def orca_version():
    """Orca's major version: "43.1", or "Orca version 48.1, AT-SPI2 version: 2.56.2"."""
    said = subprocess.run(["orca", "--version"], capture_output=True, text=True).stdout
    found = re.search(r"(\d+)\.\d+", said)
    if found is None:
        cannot("orca --version says no version: " + said.strip())
    return int(found.group(1))


def main():
    for tool in ["orca", "speech-dispatcher", "Xvfb", "xdotool", "dbus-daemon", "script",
                 "/usr/libexec/at-spi-bus-launcher", "unshare", "ip"]:
        if shutil.which(tool) is None:
            cannot(tool + " is missing; scripts/install-deps.sh installs it")
    if os.geteuid() != 0:
        cannot("not root, which the program's network namespace needs")
    release = orca_version()
    words = words_of(release)
    # One Orca per user: a second would refuse to start, so runs of this test wait their turn;
    # the name is held until this process ends.
    lock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    deadline = time.monotonic() + 200
    while True:
        try:
            lock.bind(LOCK)
            break
        except OSError:
            if time.monotonic() > deadline:
                cannot("another run of this test held its turn for 200 s")
            time.sleep(0.2)
    # An Orca of this user that no run of this test started.
    while subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"],
                         stdout=subprocess.DEVNULL).returncode == 0:
        if time.monotonic() > deadline:
            cannot("an Orca of this user ran for 200 s, and Orca starts only once per user")
        time.sleep(0.2)

    home = os.path.join(scratch, "home")
    runtime = os.path.join(scratch, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    bus = os.path.join(scratch, "session-bus")
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               DBUS_SESSION_BUS_ADDRESS="unix:path=" + bus, GSETTINGS_BACKEND="memory",
               LANG="C.UTF-8", LC_ALL="C.UTF-8", QT_QPA_PLATFORM="xcb")
    env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
    write(os.path.join(scratch, "session-bus.conf"), session_bus_config(bus))
    start(["dbus-daemon", "--nofork", "--config-file=" + os.path.join(scratch, "session-bus.conf")],
          "session-bus.log", env)
    until(lambda: os.path.exists(bus), START_S, "the session bus did not start")

    def bus_has(name):
        return subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
            env=env, capture_output=True, text=True).stdout.strip().endswith("true")

    start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], "at-spi-bus-launcher.log",
          env)
    # Asking the launcher would start a second one; its name is enough.
    until(lambda: bus_has("org.a11y.Bus"), START_S, "the AT-SPI bus launcher did not start")
    speech_dispatcher_config(home)
    prefs = os.path.join(scratch, "orca-prefs")
    os.makedirs(prefs)
    orca, speech = start_orca(env, prefs, "orca.log")
    if not speech.wait_for(r"^Screen reader on\.", 0, START_S):
        cannot("Orca did not start")

    # Loopback, and last three test hosts that never answer, so that a run lasts a few echo
    # timeouts and its last row changes well after the keys that started it.
    listing = write(os.path.join(scratch, "lists", "hosts.txt"),
                    "".join("127.0.0.%d\r\n" % n for n in range(1, 18)) +
                    "".join("192.0.2.%d\r\n" % n for n in range(1, 4)))
    long_listing = write(os.path.join(scratch, "lists", "long.txt"),
                         "".join("127.0.0.%d\r\n" % n for n in range(1, 18)) +
                         "".join("192.0.2.%d\r\n" % n for n in range(1, 61)))
    failures = run_steps(speech, env, start_program(env, "zentrel.log"), "zentrel.log",
                         steps_for(release, steps(words, os.path.relpath(listing, scratch),
                                               os.path.relpath(long_listing, scratch))))

    # A user who starts Orca once the program runs: accessibility is off until Orca turns it on.
    stop_orca(orca)
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                    "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                    "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:false"],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    program = start_program(env, "zentrel-before-orca.log")
    try:
        until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Zentrel$"],
                                     env=env, stdout=subprocess.DEVNULL).returncode == 0,
              START_S, "")
    except CannotStart:
        print("the program's window did not show")
        raise SystemExit(1)
    orca, speech = start_orca(env, prefs, "orca-after-the-program.log")
    if not speech.wait_for(r"^Screen reader on\.", 0, START_S):
        cannot("Orca did not start a second time")
    failures += run_steps(speech, env, program, "zentrel-before-orca.log",
                          steps_orca_later(words))
    raise SystemExit(1 if failures else 0)


def start_orca(env, prefs, log_name):
    """Orca, and what it says."""
    log = os.path.join(scratch, log_name)
    open(log, "w").close()
    # Orca's debug file is buffered; on a terminal it is written line by line.
    process = start(["script", "-q", "-f", "-c", "orca -u %s --debug-file /dev/stdout" % prefs,
                     log], log_name + ".script", env, stdin=subprocess.DEVNULL)
    return process, Speech(log)


def stop_orca(orca):
    os.killpg(orca.pid, signal.SIGTERM)
    orca.wait(timeout=START_S)
    # Orca itself runs on the terminal script made for it, and ends as that terminal goes.
    until(lambda: subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"],
                                 stdout=subprocess.DEVNULL).returncode != 0,
          START_S, "Orca did not end")


def start_program(env, log_name):
    silent = ("ip link set lo up && ip link add silent type veth peer name silent-peer && "
              "ip link set silent up && ip route add 192.0.2.0/24 dev silent")
    # The dialog opens in the working folder, where the path to type is short. Qt's messages
    # carry the time of day, as Orca's debug log does, to be read side by side.
    return start(["unshare", "-n", "--", "sh", "-c", silent + " && exec \"$0\"", PROGRAM],
                 log_name, dict(env, QT_MESSAGE_PATTERN="%{time hh:mm:ss.zzz} %{message}"),
                 cwd=scratch)


def run_steps(speech, env, program, program_log, steps):
    failures = 0
    since = 0
    for name, action, expected, unexpected in steps:
        # A step without keys goes on listening to the one before.
        if action is not nothing:
            since = speech.mark()
        action(Context(env, speech, since))
        heard = speech.settle(since, expected)
        missing = [p for p in expected if not any(re.search(p, h) for h in heard)]
        wrong = [p for p in unexpected if any(re.search(p, h) for h in heard)]
        wrong += ["%s, twice" % p for p in expected
                  if isinstance(p, Once) and sum(bool(re.search(p, h)) for h in heard) > 1]
        ok = not missing and not wrong
        print("%-36s %s: %s" % (name, "ok" if ok else "FAILED", " | ".join(heard)), flush=True)
        for p in missing:
            print("    not heard: %s" % p)
        for p in wrong:
            print("    heard, and should not be: %s" % p)
        failures += not ok
    try:
        if program.wait(timeout=STEP_S) != 0:
            print("the program ended with %d" % program.returncode)
            failures += 1
    except subprocess.TimeoutExpired:
        print("the program did not end")
        failures += 1
    with open(speech.log, errors="replace") as f:
        log = f.read()
    with open(os.path.join(scratch, program_log), errors="replace") as f:
        program_said = f.read()
    # The list's description, as Orca read it: a run tells its state from its first row done.
    if re.search(r"Row 0 of \d+", log):
        print("the list's description told a run at row 0")
        failures += 1
    # Orca takes an object its parent does not count among its children for a leftover, and
    # drops what it tells: the window's progress bar and notifications are children of it.
    zombies = set(re.findall(r"ZOMBIE: (\[(?:progress bar|notification) \| [^]]*\])", log))
    for zombie in sorted(zombies):
        print("Orca took %s for a leftover" % zombie)
        failures += 1
    # Each sentence is one event: Orca speaks a notification that shows twice twice, unless the
    # second comes before it has handled the first.
    shown = re.findall(r"EVENT MANAGER: object:state-changed:showing for \[notification \| "
                       r"([^]]*)\] in .*\(1, 0, ", log)
    spoken = re.findall(r"SPEECH OUTPUT: 'notification (.*?)\.?'", log)
    for sentence in sorted(set(shown)):
        if shown.count(sentence) != spoken.count(sentence):
            print("Orca was told of \"%s\" %d times and said it %d times"
                  % (sentence, shown.count(sentence), spoken.count(sentence)))
            failures += 1
    # Keys Qt gave up waiting on Orca for, and gave the program as well: Qt waits 100 ms, so
    # a busy machine may see one; told, not failed.
    late = program_said.count("QSpiApplication::keyEventError")
    if late:
        print("Qt did not hear from Orca in time about %d keys" % late)
    # Qt's complaint of a child its table does not know, as the screen reader asks about it.
    complaints = program_said.count("Fix my children")
    if complaints:
        print("Qt's table did not know a child of its own %d times" % complaints)
        failures += 1
    return failures


class Context:
    def __init__(self, env, speech, since):
        self.env, self.speech, self.since = env, speech, since


class Once(str):
    """An expected pattern that must be heard once in its step, not more."""


class Heard:
    """In a step's actions: waits until the pattern was heard in the step, as a user waits."""

    def __init__(self, pattern):
        self.pattern = pattern


def keys(*names):
    return lambda context: key(context.env, *names)


def typed(*parts):
    """Keys, texts and waits in turn: ("F2",), "text", Heard("Open File"), ("Return",)."""
    def action(context):
        for part in parts:
            if isinstance(part, str):
                type_text(context.env, part)
            elif isinstance(part, Heard):
                context.speech.wait_for(part.pattern, context.since, STEP_S)
            else:
                key(context.env, *part)
    return action


def nothing(context):
    pass


def steps(words, listing, long_listing):
    # Each step: its name, what it does, what must be heard (patterns), what must not be.
    button = words["push button"]
    finished = r"Ping finished: 17 replied, 3 no reply"
    return [
        ("start", nothing, [r"^Zentrel frame", r"^Ping " + button],
         [r"Default button is"]),
        ("Tab into the empty list", keys("Tab", "Tab", "Tab"),
         [r"^Address list", r"table with 0 rows"], []),
        # The completion list of the file name is open when Enter is pressed.
        ("Open, typing a path and Enter",
         typed(("alt+f",), Heard(r"^Open File"), ("o",), Heard(r"dialog"), listing, ("Return",)),
         [words["opened list"], r"^Not probed", words["first address"]], []),
        ("Where am I", keys("KP_Enter"), [r"row 1 of 20"], [r"Could not find current location"]),
        ("Down", keys("Down"), [r"^127\.0\.0\.2\.?$"], []),
        ("Home", keys("End", "Home"), [r"^127\.0\.0\.1\.?$"], []),
        ("End", keys("End"), [r"^192\.0\.2\.3\.?$"], []),
        # Back on the last row's Result cell while the run goes on; that row answers last.
        ("Ping, the focus on a cell that changes", keys("Tab", "space", "shift+Tab"),
         [r"^Ping " + button, r"Ping started: 20 rows", r"^Not probed"], []),
        # Orca 43 speaks the gauge's updates by their value alone: its name is in the start.
        ("the gauge's name", nothing, [r"Ping started: 20 rows, Ping progress in percent"], []),
        ("the end of the run", nothing, [r"Row 20: No reply", Once(finished)], []),
        ("Where am I on the changed cell", keys("KP_Enter"), [r"^No reply", r"row 20 of 20"], []),
        # Orca's command that reads the window's status bar: Orca+Keypad Enter, twice.
        ("the list's state on request", keys("Insert+KP_Enter", "Insert+KP_Enter"),
         [r"^20 rows: 17 replied, 3 no reply"], [r"Default button is"]),
        # Within Orca's interval between two progress bar updates of the first run's end.
        ("a second run seconds after the first", keys("Tab", "space"),
         [r"Ping started: 20 rows", finished], []),
        ("F2 and typing",
         typed(("shift+Tab",), Heard(r"^192\.0\.2\.3"), ("F2",), Heard(r"Caption of row 20"), "gw",
               ("Return",)),
         [r"Caption of row 20", r"No reply, gw"], [r"Fix my children"]),
        # The run is on its silent rows as Stop comes.
        ("Stop during a run", keys("Tab", "space", "Tab", "space"),
         [r"Infomation", r"Ping Process Halted", r"Ping halted: 1[78] of 20 rows, 17 replied"],
         [r"\b100 percent", r"Ping finished"]),
        ("the Stop box closed", keys("Return"), [r"^Stop " + button], []),
        ("back to the list", keys("shift+Tab", "shift+Tab"), [r"No reply, gw"], []),
        ("Reset", typed(("alt+f",), Heard(r"^Open File"), ("r",)), [r"^Not probed"], []),
        # The list's description, on its own or after the table's size, as Orca 48 says it.
        ("Clear IP List", typed(("alt+f",), Heard(r"^Open File"), ("c",)),
         [r"table with 0 rows", r"(^|columns )0 rows"], []),
        ("Ping on the empty list after a run", keys("Tab", "space"),
         [r"^Ping " + button, r"Ping ended: the list is empty"], [r"percent", r"Ping started"]),
        # A list whose run lasts a minute and a half: nothing in the next steps ends it.
        ("Open a long list",
         typed(("alt+f",), Heard(r"^Open File"), ("o",), Heard(r"dialog"), long_listing,
               ("Return",)),
         [r"^Ping " + button], []),
        # On the last row, far ahead of the run.
        ("a caption typed during a run",
         typed(("space",), Heard(r"Ping started: 77 rows"), ("shift+Tab",), Heard(r"^Address list"),
               ("End",), Heard(r"^192\.0\.2\.60"), ("F2",), Heard(r"Caption of row 77"), "gw",
               ("Return",)),
         [r"Ping started: 77 rows", r"Caption of row 77", r"Not probed, gw"],
         [r"\b100 percent", r"Ping finished"]),
        ("Clear during the run, then 0 rows", typed(("alt+f",), Heard(r"^Open File"), ("c",)),
         [r"table with 0 rows", r"(^|columns )0 rows", r"Ping ended: the list is empty"],
         [r"Row \d+ of 77", r"\b100 percent"]),
        ("F10, then Down", keys("F10", "Down"), [r"^Open File"], []),
        ("Where am I on Reset", typed(("Down",), Heard(r"^Reset"), ("KP_Enter",)),
         [r"^R\.?$"], []),
        ("the menu closed", keys("Escape", "Escape"), [r"^Address list|table with 0 rows"], []),
        ("Alt+F4", keys("alt+F4"), [], []),
    ]


def steps_orca_later(words):
    button = words["push button"]
    return [
        ("Tab, Orca started after the program", keys("Tab"), [r"^Stop " + button], []),
        ("Alt+F4 there", keys("alt+F4"), [], []),
    ]


if __name__ == "__main__":
    code = 0
    try:
        main()
    except CannotStart as e:
        print("OrcaTest: skipped: %s%s" % (e, "; CI requires it" if CI else ""), flush=True)
        code = 1 if CI else 77
    except SystemExit as e:
        code = e.code
    finally:
        stop_all()
        if code in (0, 77):
            shutil.rmtree(scratch, ignore_errors=True)
        else:
            print("logs: " + scratch)
    sys.exit(code)
