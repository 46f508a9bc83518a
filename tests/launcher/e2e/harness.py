"""Shared pieces of the end-to-end tests of the real launcher: one isolated
install (its own folders and log), its windows and its processes, the stand-in
release service, and a set-up game that tests walking from Home start from.

Tests run with VELORUM_BIN (the program) and SCREENSHOT_DIR set; they need
DISPLAY and a D-Bus session (scripts/test gives both). A test drives the page
as a player does, with keys and clicks through x11.py, and checks the outcome in
the log, the files and screenshots.

The set-up game: `python3 harness.py set-up-game` runs a first start's setup
through the window (the disc chosen in the file dialog, the copy, check and
preparation, the renderer from the stand-in release service) into the folder
VELORUM_SET_UP_GAME names; each SetUpGameTest starts from a copy of it. It
needs RELEASE_STAND_IN, VELORUM_REFERENCE_DISC and VELORUM_VULKAN_STAND_IN;
a test run without that folder sets a game up once for its own process."""
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import x11  # noqa: E402

BIN = os.environ.get("VELORUM_BIN", "")
SHOTS = pathlib.Path(os.environ.get("SCREENSHOT_DIR", tempfile.gettempdir()))
STAND_IN = os.environ.get("RELEASE_STAND_IN", "")
DISC = os.environ.get("VELORUM_REFERENCE_DISC", "")
VULKAN = os.environ.get("VELORUM_VULKAN_STAND_IN", "")
SET_UP_GAME = os.environ.get("VELORUM_SET_UP_GAME", "")

READY = r"^the launcher page drew its first screen; ui ready after \d+ ms$"
# Home's Play and Settings buttons in the window centred on the 1920x1080 display. Home
# never rests (its pictures drift, a sheen crosses Play): a focus that moves is seen as
# one of these buttons turning white.
HOME_PLAY = "236x48+394+778"
HOME_SETTINGS = "48x48+646+778"
# A focused Home button is drawn white: the mean of its area's bytes is far above 200, an
# unfocused one (dark glass over the dark foot of the pictures) stays below 50.
FOCUSED = 128
# The top of the page's notice, above its text, at the bottom centre of the window centred
# on the 1920x1080 display: light while a notice shows, dark otherwise.
NOTICE = "80x6+920+798"
# On Home the notice stands beside Settings, its foot level with the buttons' foot, and grows
# upwards: the rows under its text, just right of its left edge.
HOME_NOTICE = "60x6+732+819"
RENDERER_TAG = "kz7gs-v1.2.5"
PACKAGE = "kz7-gs-1.2.5-linux-x64.zip"
# The program of the package, big enough that the download shows its progress.
PROGRAM = b"\x7fELF renderer stand-in " + bytes(range(256)) * 16384


class Launcher:
    """One isolated launcher install: its own data, user and runtime folders;
    the program is BIN unless a copy of its own is given."""

    def __init__(self, root, program=None, **env):
        self.root = pathlib.Path(root)
        self.program = pathlib.Path(program or BIN)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("VELORUM_", "WEBVIEW2_", "XDG_"))}
        folders = {"VELORUM_DATA_DIR": "data", "VELORUM_USER_DIR": "user", "VELORUM_LOCAL_DIR": "local",
                   "VELORUM_DOCUMENTS_DIR": "docs", "XDG_RUNTIME_DIR": "run", "XDG_CONFIG_HOME": "config",
                   "XDG_DATA_HOME": "share", "XDG_CACHE_HOME": "cache"}
        for name, folder in folders.items():
            path = self.root / folder
            path.mkdir(mode=0o700, parents=True, exist_ok=True)
            self.env[name] = str(path)
        # A test without a release service of its own reaches no real feed: the start-up
        # update check finds the port closed at once.
        self.env["VELORUM_RELEASE_API"] = "http://127.0.0.1:9"
        self.env.update(env)
        self.log_file = self.root / "data" / "logs" / "launcher.log"

    def start(self, *args, stdin=None):
        self.runs = getattr(self, "runs", 0) + 1
        output = open(self.root / f"output-{self.runs}.txt", "wb")
        with output:
            return subprocess.Popen([str(self.program), *args], env=self.env, stdin=stdin, stdout=output,
                                    stderr=subprocess.STDOUT)

    def output(self):
        """What the started programs wrote, for a failure message."""
        return "\n".join(path.read_text("utf-8", "replace")[-3000:] for path in sorted(self.root.glob("output-*.txt")))

    def lines(self):
        if not self.log_file.exists():
            return []
        return [re.sub(r"^\[\d+\] ", "", line) for line in self.log_file.read_text("utf-8").splitlines()]

    def wait_for_line(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.lines():
                if re.search(pattern, line):
                    return line
            time.sleep(0.05)
        raise AssertionError(f"no log line /{pattern}/ within {timeout} s; log:\n" + "\n".join(self.lines()))


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f"{what} did not happen within {timeout} s")


def wait_for_windows(display, title, count, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        windows = display.viewable_windows(title)
        if len(windows) >= count:
            return windows
        time.sleep(0.05)
    raise AssertionError(f"{count} window(s) titled {title!r} did not appear within {timeout} s")


def screen(crop=None):
    """The whole display at a tenth of its size (enough to see a screen or a focus ring change),
    or one area ("WxH+X+Y") of it as it is."""
    size = ["-crop", crop] if crop else ["-resize", "192x108!"]
    return subprocess.run(["import", "-window", "root", *size, "-depth", "8", "rgb:-"],
                          capture_output=True, check=True).stdout


def difference(a, b):
    """How far two screens apart are: the mean difference of their bytes (0..255)."""
    return sum(abs(x - y) for x, y in zip(a, b)) / max(len(a), 1)


def brightness(data):
    """The mean of a screen's bytes (0..255)."""
    return sum(data) / max(len(data), 1)


# Home never stands quite still: its pictures drift and cross-fade, the more between two
# looks the slower a loaded machine takes them. A screen whose changes stay below this is
# at rest; a fade-in or a new screen is far above it.
STILL = 2.0


def wait_for_still_screen(timeout=30, still=0.6):
    """Waits until the display stays (nearly) the same for `still` seconds: the page's
    fade-ins and moves are over, however loaded the machine is."""
    deadline = time.monotonic() + timeout
    last, since = screen(), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.15)
        now = screen()
        if difference(now, last) >= STILL:
            since = time.monotonic()
        elif time.monotonic() - since >= still:
            return
        last = now
    raise AssertionError(f"the screen did not come to rest within {timeout} s")


def region_mean(path, crop):
    """The mean colour (0..1) of an area of a screenshot."""
    text = subprocess.run(["convert", str(path), "-crop", crop, "-format", "%[fx:mean]", "info:"],
                          capture_output=True, text=True, check=True).stdout
    return float(text)


def wait_for_notice(path, timeout=15, where=NOTICE):
    """Looks at the display until it shows a notice of the page (each shows for a few
    seconds; HOME_NOTICE on Home); that picture into path."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        image = x11.grab()
        if x11.region_mean(image, where) > 0.6:
            x11.save(image, path)
            return
        time.sleep(0.1)
    raise AssertionError(f"no notice showed within {timeout} s")


def wait_for_notice_to_pass(timeout=30):
    """Waits until a notice of the page has shown and gone again, and the page is at rest. The
    page shows a notice at the end of what a step does, so after it the focus has moved too,
    and no fade of the notice can be taken for the answer to a later key."""
    deadline = time.monotonic() + timeout
    for showing in (True, False):
        while (x11.region_mean(x11.grab(), NOTICE) > 0.6) != showing:
            if time.monotonic() > deadline:
                raise AssertionError(f"no notice {'showed' if showing else 'went'} within {timeout} s")
            time.sleep(0.1)
    wait_for_still_screen(still=0.5)


def launcher_processes():
    """Running processes of this program, by their executable."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == os.path.realpath(BIN):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def launcher_processes_of(launcher):
    """This test's launchers: the program, with this test's data folder."""
    mine = []
    for pid in launcher_processes():
        try:
            environ = pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if f"VELORUM_DATA_DIR={launcher.env['VELORUM_DATA_DIR']}".encode() in environ:
            mine.append(pid)
    return mine


def publish_renderer(site, stall_ms):
    """The renderer repository's release list, SHA256SUMS and package; with stall_ms the
    package is served with a pause in the middle of its body."""
    assets = site / "assets" / RENDERER_TAG
    assets.mkdir(parents=True)
    with zipfile.ZipFile(assets / PACKAGE, "w", zipfile.ZIP_STORED) as package:
        package.writestr("kz7-gs-1.2.5/kz7-gs", PROGRAM)
        package.writestr("kz7-gs-1.2.5/shaders/common.bin", b"shader" * 1000)
    digest = hashlib.sha256((assets / PACKAGE).read_bytes()).hexdigest()
    (assets / "SHA256SUMS").write_text(f"{digest}  {PACKAGE}\n")
    releases = site / "repos" / "quillon" / "velorum-gs" / "releases"
    releases.parent.mkdir(parents=True)
    stall = f"/stall/{stall_ms}" if stall_ms else ""
    releases.write_text(json.dumps([{
        "tag_name": RENDERER_TAG, "prerelease": False, "draft": False, "body": "GSdx for Velorum",
        "assets": [{"name": "SHA256SUMS", "browser_download_url": f"{{base}}/assets/{RENDERER_TAG}/SHA256SUMS"},
                   {"name": PACKAGE, "browser_download_url": f"{{base}}{stall}/assets/{RENDERER_TAG}/{PACKAGE}"}]}]))


class ReleaseService:
    """The stand-in release service on 127.0.0.1, serving a folder."""

    def __init__(self, root):
        self.output = open(pathlib.Path(root).parent / "release-service.txt", "w+")
        self.process = subprocess.Popen([STAND_IN, "--root", str(root)], stdout=self.output,
                                        stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            self.output.seek(0)
            line = self.output.readline()
            if line.endswith("\n"):
                self.base = f"http://127.0.0.1:{int(line)}"
                return
            time.sleep(0.05)
        raise AssertionError("the stand-in release service printed no port")

    def requested_paths(self):
        with urllib.request.urlopen(self.base + "/requests", timeout=10) as reply:
            return [entry["path"] for entry in json.loads(reply.read())]

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.output.close()


def installed_launcher(root):
    """The program in a folder of its own, so that version.json lands there."""
    folder = pathlib.Path(root) / "install"
    folder.mkdir(exist_ok=True)
    program = folder / "velorum"
    shutil.copy2(BIN, program)
    return program


def wait_for_no_window(display, title, timeout):
    """True once no window of this title is shown, false if one still is after timeout."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not display.viewable_windows(title):
            return True
        time.sleep(0.05)
    return False


def choose_file(display, keys, title, path):
    """The path typed into the location bar of the open GTK file dialog of this title, then
    Return. A dialog still open after that is given the path again: once, under load, the
    setup never began after the path was typed."""
    wait_for_windows(display, title, 1, 20)
    for _ in range(3):
        wait_for_still_screen()
        # Ctrl+L opens the location bar, or selects all of it: what is typed replaces it.
        keys.key("l", "Control_L")
        wait_for_still_screen(still=0.3)
        keys.type_text(str(path))
        time.sleep(0.3)  # the location bar completes what was typed
        keys.key("Return")
        if wait_for_no_window(display, title, 10):
            return
    raise AssertionError(f"the file dialog {title!r} did not take {path}")


def choose_disc(display, keys, image):
    """On the setup screen: Choose disc image (its focused primary button), then the image in the file dialog."""
    wait_for_still_screen()  # the first poll has drawn the screen and focused its button
    keys.key("Return")
    choose_file(display, keys, "Choose your Trackfire disc image", image)


def set_up_game(root, display, keys):
    """A first start in root: the reference disc chosen in the file dialog, its copy, check
    and preparation, the renderer from the stand-in release service; the window closed
    once all is in place."""
    root = pathlib.Path(root)
    publish_renderer(root / "site", stall_ms=0)
    service = ReleaseService(root / "site")
    launcher = Launcher(root, installed_launcher(root), VELORUM_RELEASE_API=service.base, VK_ICD_FILENAMES=VULKAN)
    process = launcher.start()
    try:
        launcher.wait_for_line(READY, 40)
        window = wait_for_windows(display, "Velorum", 1, 10)[-1][0]
        x11.wait_for_drawing(1280, 720, 30)
        choose_disc(display, keys, DISC)
        launcher.wait_for_line(r"^setup complete: ", 90)
        launcher.wait_for_line(r"^kz7-gs 1\.2\.5 ready$", 90)
        display.request_close(window)
        if process.wait(timeout=20) != 0:
            raise AssertionError("the setup run did not end cleanly:\n" + launcher.output())
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        service.stop()


# What a copy of the set-up game takes: the launcher's folders and version.json. The
# log, the runtime and cache folders and the program stay behind, so a test sees only
# its own log lines and runs its own program.
_GAME_PARTS = ("data", "user", "local", "docs", "config", "share", "install/version.json")
_own_game = None


def set_up_game_folder():
    """The folder of a set-up game: VELORUM_SET_UP_GAME's when it holds one, else one
    set up now, once for this process."""
    global _own_game
    if SET_UP_GAME and (pathlib.Path(SET_UP_GAME) / "install" / "version.json").is_file():
        return pathlib.Path(SET_UP_GAME)
    if _own_game is None:
        if not (STAND_IN and DISC and VULKAN):
            raise unittest.SkipTest("a set-up game needs RELEASE_STAND_IN, VELORUM_REFERENCE_DISC and "
                                    "VELORUM_VULKAN_STAND_IN")
        folder = tempfile.TemporaryDirectory(prefix="velorum-e2e-game-", ignore_cleanup_errors=True)
        display, keys = x11.Display(), x11.Input()
        try:
            set_up_game(folder.name, display, keys)
        finally:
            keys.close()
            display.close()
        _own_game = folder
    return pathlib.Path(_own_game.name)


def copy_set_up_game(root):
    """A copy of the set-up game into root, with its own copy of the program; the copy
    keeps the disc image's time stamp, which the setup record checks."""
    game = set_up_game_folder()
    for part in _GAME_PARTS:
        source, target = game / part, pathlib.Path(root) / part
        if source.is_dir():
            shutil.copytree(source, target, symlinks=True, dirs_exist_ok=True,
                            ignore=lambda folder, names: ["logs"] if pathlib.Path(folder) == game / "data" else [])
        elif source.exists():
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target)
    return installed_launcher(root)


class WindowTest(unittest.TestCase):
    """A test of the launcher in the test display: a temp folder, the display and its
    keyboard and pointer; the launchers it started are closed (or ended) afterwards."""

    prefix = "velorum-e2e-"

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix=self.prefix, ignore_cleanup_errors=True)
        self.root = pathlib.Path(self.tmp.name)
        self.display = x11.Display()
        self.input = x11.Input()
        # The pointer is left where the last test clicked; over a button of this test's
        # window it would draw that button lit as if focused (and hover changes focus
        # looks), so it starts in the display's corner, off any window.
        self.input.move(1, 1)
        self.processes = []
        SHOTS.mkdir(parents=True, exist_ok=True)

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                window = self.display.viewable_windows("Velorum")
                if window:
                    self.display.request_close(window[-1][0])
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:  # a launcher that will not close is ended
                    process.kill()
                    process.wait()
            if process.stdin:
                process.stdin.close()
        self.input.close()
        self.display.close()
        self.tmp.cleanup()

    @property
    def process(self):
        """The launcher started last."""
        return self.processes[-1] if self.processes else None

    def keys(self, *names, pause=0.5):
        for name in names:
            self.input.key(name)
            time.sleep(pause)

    def changed_by(self, action, what, timeout=30, crop=None, least=0):
        """Runs an action that changes the screen (or the area crop of it by more than least, a mean
        difference of its bytes) and waits until the page has drawn the change."""
        before = screen(crop)
        action()
        if not self.drawn_change(before, timeout, crop, least):
            self.fail_unchanged(what, timeout)

    def drawn_change(self, before, timeout, crop=None, least=0):
        """Whether the screen (or its area crop) comes to differ from before within timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            time.sleep(0.2)
            if difference(screen(crop), before) > least:
                return True
        return False

    def fail_unchanged(self, what, timeout):
        x11.screenshot(SHOTS / f"{self.id()}-unchanged.png")
        windows = [hex(w) for w, _, _ in self.display.viewable_windows("Velorum")]
        self.fail(f"the screen did not change after {what} within {timeout} s (keyboard focus on "
                  f"{hex(self.display.input_focus())}, Velorum windows {windows})")

    def key_and_wait(self, name, rest, timeout=30):
        """Presses a key that changes the screen, waits until the page has drawn a change and then rests,
        so that a busy machine loses no key to a screen that is not there yet."""
        self.changed_by(lambda: self.input.key(name), name, timeout)
        time.sleep(rest)

    def settled_after(self, action, what, **change):
        """Runs an action that changes the screen and waits until the page has drawn it and come to rest."""
        self.changed_by(action, what, **change)
        wait_for_still_screen(still=0.5)

    def home_to_settings(self, right=None, enter=None):
        """From Home as it opens: the focus to Play, then to Settings beside it, then in: the
        settings open on Graphics. By keys unless the steps are given (a pad's). A move is
        seen by the button it focuses, not by any change of its area (the pictures and the
        sheen behind Play change it on their own); one the page lost is made again."""
        right = right or (lambda: self.input.key("Right"))
        enter = enter or (lambda: self.input.key("Return"))

        def focused():
            return tuple(brightness(screen(crop)) > FOCUSED for crop in (HOME_PLAY, HOME_SETTINGS))

        deadline = time.monotonic() + 60
        while focused() != (False, True):
            if time.monotonic() > deadline:
                x11.screenshot(SHOTS / f"{self.id()}-unfocused.png")
                self.fail(f"Settings on Home did not take the focus (Play, Settings focused: {focused()})")
            before = focused()
            right()
            moved = time.monotonic() + 10
            while focused() == before and time.monotonic() < moved:
                time.sleep(0.2)
        self.settled_after(enter, "the opening of the settings")

    def press(self, *names):
        """Presses keys one by one, each once the page has drawn what the last one changed. A key
        that draws nothing for a long while is pressed again, as a player would: the move it makes
        is one the screen shows, so only a key that left no trace for 10 s is made again."""
        for name in names:
            for attempt in range(3):
                before = screen()
                self.input.key(name)
                if self.drawn_change(before, 10 if attempt < 2 else 30):
                    break
                print(f"{self.id()}: {name} drew no change within 10 s; pressed again", file=sys.stderr)
            else:
                self.fail_unchanged(name, 50)
            wait_for_still_screen(still=0.5)

    def start(self, launcher, stdin=None, timeout=40, rest=True):
        """Starts a launcher and waits until its window has drawn its first screen (and, with rest,
        come to rest)."""
        process = launcher.start(stdin=stdin)
        self.processes.append(process)
        launcher.wait_for_line(READY, timeout)
        window = wait_for_windows(self.display, "Velorum", 1, 10)[-1][0]
        x11.wait_for_drawing(1280, 720, timeout)
        if rest:
            wait_for_still_screen()
        return window


class SetUpGameTest(WindowTest):
    """A test that starts from a set-up game: self.launcher runs on a copy of it, so
    the launcher opens on Home."""

    def setUp(self):
        super().setUp()
        program = copy_set_up_game(self.root)
        # The set-up machine has a renderer that can run: the stand-in Vulkan driver.
        self.launcher = Launcher(self.root, program, **({"VK_ICD_FILENAMES": VULKAN} if VULKAN else {}))


def main():
    if sys.argv[1:] != ["set-up-game"] or not SET_UP_GAME:
        sys.exit("usage: VELORUM_SET_UP_GAME=FOLDER harness.py set-up-game")
    target = pathlib.Path(SET_UP_GAME)
    building = target.with_name(target.name + ".part")
    for folder in (target, building):
        shutil.rmtree(folder, ignore_errors=True)
    started = time.monotonic()
    display, keys = x11.Display(), x11.Input()
    try:
        set_up_game(building, display, keys)
    finally:
        keys.close()
        display.close()
    (building / "install" / "velorum").unlink()  # each test runs a copy of its own build
    building.rename(target)
    print(f"game set up in {target} in {time.monotonic() - started:.1f} s")


if __name__ == "__main__":
    main()
