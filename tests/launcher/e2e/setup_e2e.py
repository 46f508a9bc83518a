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
import subprocess
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import x11  # noqa: E402
from harness import (BIN, DISC, PROGRAM, SHOTS, STAND_IN, VULKAN, Launcher, ReleaseService,  # noqa: E402
                     WindowTest, choose_disc, installed_launcher, publish_renderer, region_mean, wait_until)

TOOLS = pathlib.Path(__file__).resolve().parents[3] / "tools"


def settled_mean(path, crop, timeout=60):
    """Screenshots into path until the area's mean colour stops changing (the screen's
    fade-ins are over, however loaded the machine is); that mean. Two pictures agree only
    when the sheen that crosses Play is in the same place in both, or off the button, so
    a slow machine may need a good many."""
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


@unittest.skipUnless(os.environ.get("DISPLAY") and BIN and STAND_IN and DISC and VULKAN,
                     "needs DISPLAY, VELORUM_BIN, RELEASE_STAND_IN, VELORUM_REFERENCE_DISC and VELORUM_VULKAN_STAND_IN")
class SetupEndToEnd(WindowTest):
    prefix = "velorum-setup-e2e-"

    def setUp(self):
        super().setUp()
        self.service = None

    def tearDown(self):
        super().tearDown()
        if self.service:
            self.service.stop()

    def start_service(self, stall_ms):
        site = self.root / "site"
        publish_renderer(site, stall_ms)
        self.service = ReleaseService(site)

    def launcher(self):
        return Launcher(self.root, installed_launcher(self.root), VELORUM_RELEASE_API=self.service.base,
                        VK_ICD_FILENAMES=VULKAN)

    def start(self, launcher):
        window = super().start(launcher, timeout=30)
        return self.process, window

    def choose_disc(self, image):
        choose_disc(self.display, self.input, image)

    def test_a_first_start_sets_up_from_the_disc_and_a_second_start_opens_home(self):
        self.start_service(stall_ms=5000)
        launcher = self.launcher()
        data = pathlib.Path(launcher.env["VELORUM_DATA_DIR"])
        process, window = self.start(launcher)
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
        self.input.key("Return")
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
        self.input.key("Escape")  # B / Back: Cancel while copying
        launcher.wait_for_line(r"^setup stopped: Setup was cancelled\. Nothing was changed\.$", 60)
        time.sleep(1.5)
        x11.screenshot(SHOTS / "setup-cancelled.png")

        self.assertFalse(copy.exists())
        self.assertEqual(list((data / "disc").iterdir()), [])
        self.assertFalse((data / "prepared").exists())
        self.assertFalse((data / "prepared.tmp").exists())
        self.assertFalse((data / "gs").exists())
        # The start-up update check reads the release lists; nothing was downloaded.
        fetched = [p for p in self.service.requested_paths() if not p.endswith("/releases")]
        self.assertEqual(fetched, ["/requests"])
        self.display.request_close(window)
        self.assertEqual(process.wait(timeout=20), 0, launcher.output())


if __name__ == "__main__":
    unittest.main()
