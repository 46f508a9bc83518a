"""The disc setup in the real launcher under the test display: a first start
with a fresh data folder, the disc image chosen in the real file dialog, the
copy, check and preparation, the renderer from the stand-in release service,
then Home; a cancel in the middle of the copy; and a second start that opens
Home at once.

Run with VELORUM_BIN (the program), RELEASE_STAND_IN (the stand-in release
service), VELORUM_REFERENCE_DISC (the generated reference disc),
VELORUM_VULKAN_STAND_IN (the stand-in Vulkan driver's manifest) and
SCREENSHOT_DIR set; needs DISPLAY and a D-Bus session."""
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
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import x11  # noqa: E402
from harness import BIN, SHOTS, Launcher, wait_for_windows  # noqa: E402

STAND_IN = os.environ.get("RELEASE_STAND_IN", "")
DISC = os.environ.get("VELORUM_REFERENCE_DISC", "")
VULKAN = os.environ.get("VELORUM_VULKAN_STAND_IN", "")
TOOLS = pathlib.Path(__file__).resolve().parents[3] / "tools"

RENDERER_TAG = "kz7gs-v1.2.5"
PACKAGE = "kz7-gs-1.2.5-linux-x64.zip"
# The program of the package, big enough that the download shows its progress.
PROGRAM = b"\x7fELF renderer stand-in " + bytes(range(256)) * 16384


def publish_renderer(site, stall_ms):
    """The renderer repository's release list, SHA256SUMS and package; the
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
        import urllib.request
        with urllib.request.urlopen(self.base + "/requests", timeout=10) as reply:
            return [entry["path"] for entry in json.loads(reply.read())]

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.output.close()


def installed_launcher(root):
    """The program in a folder of its own, so that version.json lands there."""
    folder = pathlib.Path(root) / "install"
    folder.mkdir()
    program = folder / "velorum"
    shutil.copy2(BIN, program)
    return program


class SetupLauncher(Launcher):
    def __init__(self, root, program, **env):
        super().__init__(root, **env)
        self.program = program

    def start(self, *args):
        self.runs = getattr(self, "runs", 0) + 1
        with open(self.root / f"output-{self.runs}.txt", "wb") as output:
            return subprocess.Popen([str(self.program), *args], env=self.env, stdout=output,
                                    stderr=subprocess.STDOUT)


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f"{what} did not happen within {timeout} s")


def settled_mean(path, crop, timeout=20):
    """Screenshots into path until the area's mean colour stops changing (the screen's
    fade-ins are over, however loaded the machine is); that mean."""
    deadline = time.monotonic() + timeout
    time.sleep(1)
    last = None
    while True:
        x11.screenshot(path)
        mean = region_mean(path, crop)
        if last is not None and abs(mean - last) < 0.002:
            return mean
        if time.monotonic() > deadline:
            raise AssertionError(f"the screen did not settle within {timeout} s")
        last = mean
        time.sleep(0.7)


def region_mean(path, crop):
    """The mean colour (0..1) of an area of a screenshot."""
    text = subprocess.run(["convert", str(path), "-crop", crop, "-format", "%[fx:mean]", "info:"],
                          capture_output=True, text=True, check=True).stdout
    return float(text)


@unittest.skipUnless(os.environ.get("DISPLAY") and BIN and STAND_IN and DISC and VULKAN,
                     "needs DISPLAY, VELORUM_BIN, RELEASE_STAND_IN, VELORUM_REFERENCE_DISC and VELORUM_VULKAN_STAND_IN")
class SetupEndToEnd(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="velorum-setup-e2e-")
        self.root = pathlib.Path(self.tmp.name)
        self.display = x11.Display()
        self.keys = x11.Input()
        self.processes = []
        self.service = None
        SHOTS.mkdir(parents=True, exist_ok=True)

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        if self.service:
            self.service.stop()
        self.keys.close()
        self.display.close()
        self.tmp.cleanup()

    def start_service(self, stall_ms):
        site = self.root / "site"
        publish_renderer(site, stall_ms)
        self.service = ReleaseService(site)

    def launcher(self):
        return SetupLauncher(self.tmp.name, installed_launcher(self.tmp.name),
                             VELORUM_RELEASE_API=self.service.base, VK_ICD_FILENAMES=VULKAN)

    def start(self, launcher):
        process = launcher.start()
        self.processes.append(process)
        launcher.wait_for_line(r"ui ready after \d+ ms$", 30)
        window = wait_for_windows(self.display, "Velorum", 1, 10)[-1][0]
        x11.wait_for_drawing(1280, 720, 10)
        return process, window

    def choose_disc(self, image):
        """Choose disc image (the focused primary button), then the path typed into the file dialog."""
        time.sleep(1.0)  # the first poll has drawn the screen and focused its button
        self.keys.key("Return")
        wait_for_windows(self.display, "Choose your Trackfire disc image", 1, 20)
        time.sleep(1.0)
        self.keys.type_text(str(image))
        time.sleep(0.3)
        self.keys.key("Return")

    def test_a_first_start_sets_up_from_the_disc_and_a_second_start_opens_home(self):
        self.start_service(stall_ms=5000)
        launcher = self.launcher()
        data = pathlib.Path(launcher.env["VELORUM_DATA_DIR"])
        process, window = self.start(launcher)
        time.sleep(3)  # the page's fade-ins settle
        x11.screenshot(SHOTS / "setup-needed.png")

        self.choose_disc(DISC)
        launcher.wait_for_line(r"^disc accepted: SCUS-90000 v2\.00 \(" + re.escape(DISC) + r"\)$", 30)
        launcher.wait_for_line(r"^setup complete: SCUS-90000 v2\.00 image SCUS-90000\.iso "
                               r"\(qualified dump: true\) elf [0-9a-f]{64}$", 60)
        # The renderer download pauses half-way: the progress screen shows it.
        wait_until(lambda: any(p.startswith("/stall/") for p in self.service.requested_paths()), 20,
                   "the package download")
        time.sleep(1.5)
        x11.screenshot(SHOTS / "setup-progress.png")
        launcher.wait_for_line(r"^kz7-gs 1\.2\.5 ready$", 60)
        time.sleep(1.5)
        x11.screenshot(SHOTS / "setup-ready.png")

        # What the run left: the disc copy, the prepared files, the renderer, version.json.
        self.assertTrue((data / "disc" / "SCUS-90000.iso").is_file())
        receipt = json.loads((data / "prepared" / "prepare.json").read_text())
        self.assertEqual(receipt["disc"]["serial"], "SCUS-90000")
        self.assertEqual((data / "gs" / "current.txt").read_text(), "1.2.5\n")
        self.assertEqual((data / "gs" / "1.2.5" / "kz7-gs").read_bytes(), PROGRAM)
        self.assertEqual((data / "gs" / "1.2.5" / "sha256.txt").read_text(),
                         hashlib.sha256(PROGRAM).hexdigest() + "\n")
        version = json.loads((launcher.program.parent / "version.json").read_text())
        self.assertEqual(version, {"schema": 1, "velorum": "1.2.5", "kz7gs": "1.2.5", "settings_schema": 7})
        self.assertFalse(any(p.name.endswith(".tmp") for p in (data / "disc").iterdir()))
        self.assertFalse((data / "prepared.tmp").exists())
        settings = (pathlib.Path(launcher.env["VELORUM_USER_DIR"]) / "config" / "settings.toml").read_text()
        self.assertIn("reference.iso", settings)

        # Finish opens Home.
        self.keys.key("Return")
        crop = "300x160+420+700"  # the logo and Play, at the bottom left of the window
        home = SHOTS / "setup-home.png"
        home_mean = settled_mean(home, crop)

        self.display.request_close(window)
        self.assertEqual(process.wait(timeout=20), 0, launcher.output())

        # The next start goes straight to Home: the area of Play and the logo
        # matches the first Home, not the setup screen.
        process, window = self.start(launcher)
        again = SHOTS / "setup-second-start.png"
        again_mean = settled_mean(again, crop)
        setup_mean = region_mean(SHOTS / "setup-ready.png", crop)
        self.assertLess(abs(again_mean - home_mean), abs(again_mean - setup_mean))
        self.display.request_close(window)
        self.assertEqual(process.wait(timeout=20), 0, launcher.output())
        lines = launcher.lines()
        self.assertEqual(sum(line.startswith("setup complete:") for line in lines), 1)
        self.assertNotIn("GSdx not installed during setup", "\n".join(lines))

    def test_a_cancel_during_the_copy_returns_to_the_setup_screen_with_nothing_left(self):
        self.start_service(stall_ms=0)
        image = self.root / "discs" / "large.iso"
        image.parent.mkdir()
        subprocess.run([sys.executable, str(TOOLS / "make_reference_disc.py"), "--bench", str(image),
                        str(2 * 1024 ** 3)], check=True)
        launcher = self.launcher()
        data = pathlib.Path(launcher.env["VELORUM_DATA_DIR"])
        process, window = self.start(launcher)
        self.choose_disc(image)
        launcher.wait_for_line(r"^disc accepted: SCUS-90000 v1\.01 ", 30)
        copy = data / "disc" / "SCUS-90000.iso.tmp"
        wait_until(lambda: copy.exists() and copy.stat().st_size > 0, 30, "the copy")
        time.sleep(1.0)  # the page's next poll draws the progress
        x11.screenshot(SHOTS / "setup-copying.png")
        self.assertTrue(copy.exists(), "the copy ended before the cancel")
        self.keys.key("Escape")  # B / Back: Cancel while copying
        launcher.wait_for_line(r"^setup stopped: Setup was cancelled\. Nothing was changed\.$", 60)
        time.sleep(1.5)
        x11.screenshot(SHOTS / "setup-cancelled.png")

        self.assertFalse(copy.exists())
        self.assertEqual(list((data / "disc").iterdir()), [])
        self.assertFalse((data / "prepared").exists())
        self.assertFalse((data / "prepared.tmp").exists())
        self.assertFalse((data / "gs").exists())
        self.assertEqual(self.service.requested_paths(), ["/requests"])
        self.display.request_close(window)
        self.assertEqual(process.wait(timeout=20), 0, launcher.output())


if __name__ == "__main__":
    unittest.main()
