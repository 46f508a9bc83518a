"""An update offer in the real launcher: the start-up update check finds a
newer launcher on the stand-in release service, the page shows its offer, and
the player skips that version with the keys; the skip is kept in the settings
file and the next start offers nothing.

Run with VELORUM_BIN, RELEASE_STAND_IN and SCREENSHOT_DIR set; needs DISPLAY
and a D-Bus session."""
import json
import os
import pathlib
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import x11  # noqa: E402
from harness import BIN, SHOTS, Launcher, ReleaseService, WindowTest, installed_launcher  # noqa: E402

STAND_IN = os.environ.get("RELEASE_STAND_IN", "")


def publish(site):
    """A launcher release v1.2.6 with notes, and an empty renderer list."""
    launcher = site / "repos" / "quillon" / "kz7-staticrecomp" / "releases"
    launcher.parent.mkdir(parents=True)
    launcher.write_text(json.dumps([{
        "tag_name": "v1.2.6", "prerelease": False, "draft": False,
        "body": "## What's new\n- The update check on the **About** tab\n- Quicker disc setup",
        "assets": []}]))
    renderer = site / "repos" / "quillon" / "velorum-gs" / "releases"
    renderer.parent.mkdir(parents=True)
    renderer.write_text("[]")


@unittest.skipUnless(os.environ.get("DISPLAY") and BIN and STAND_IN, "needs DISPLAY, VELORUM_BIN and RELEASE_STAND_IN")
class UpdatesEndToEnd(WindowTest):
    prefix = "velorum-updates-e2e-"

    def setUp(self):
        super().setUp()
        publish(self.root / "site")
        self.service = ReleaseService(self.root / "site")

    def tearDown(self):
        super().tearDown()
        self.service.stop()

    def start(self, launcher):
        window = super().start(launcher, rest=False)
        return self.process, window

    def close(self, process, window):
        self.display.request_close(window)
        process.wait(timeout=20)

    def test_a_start_up_offer_is_shown_and_a_skipped_version_is_not_offered_again(self):
        launcher = Launcher(self.root, installed_launcher(self.root), VELORUM_RELEASE_API=self.service.base)
        settings = pathlib.Path(launcher.env["VELORUM_USER_DIR"]) / "config" / "settings.toml"
        process, window = self.start(launcher)
        # The start-up check asks for both lists; the offer then opens over the setup screen.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and "/repos/quillon/velorum-gs/releases" not in self.service.requested_paths():
            time.sleep(0.1)
        self.assertIn("/repos/quillon/velorum-gs/releases", self.service.requested_paths())
        time.sleep(10)  # the dialog, its fonts and the screen's fade-ins settle on a loaded machine
        x11.screenshot(SHOTS / "update-offer-window.png")

        # Update has the focus; Skip this version is two to the right.
        self.keys("Right", "Right", "Return")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not (settings.exists() and "1.2.6" in settings.read_text("utf-8")):
            time.sleep(0.1)
        self.assertIn('skip_launcher = "1.2.6"', settings.read_text("utf-8") if settings.exists() else "",
                      launcher.output())
        time.sleep(0.5)
        x11.screenshot(SHOTS / "update-skipped-window.png")
        self.close(process, window)

        # The next start checks again, with the skipped version left out.
        process, window = self.start(launcher)
        renderer_lists = lambda: self.service.requested_paths().count("/repos/quillon/velorum-gs/releases")  # noqa: E731
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and renderer_lists() < 2:
            time.sleep(0.1)
        self.assertEqual(renderer_lists(), 2)
        time.sleep(3)
        x11.screenshot(SHOTS / "update-none-window.png")
        self.assertFalse([line for line in launcher.lines() if line.startswith("update check: ")], launcher.lines())
        self.close(process, window)


if __name__ == "__main__":
    unittest.main()
