"""The real launcher under the test display: start-up, first draw, the window,
a close request, a second start, the safe-mode restart and the native message.

Run with VELORUM_BIN (the program) and SCREENSHOT_DIR set; needs DISPLAY and a
D-Bus session (scripts/test gives both)."""
import os
import pathlib
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import x11  # noqa: E402
from harness import BIN, SHOTS, Launcher, launcher_processes_of, wait_for_windows  # noqa: E402


@unittest.skipUnless(os.environ.get("DISPLAY") and BIN, "needs DISPLAY and VELORUM_BIN")
class LauncherEndToEnd(unittest.TestCase):
    def setUp(self):
        # The web view's helper processes may still be writing their shader cache
        # into the folder for a moment after the launcher has ended; what is left
        # then is only cache, and it must not fail the test.
        self.tmp = tempfile.TemporaryDirectory(prefix="velorum-e2e-", ignore_cleanup_errors=True)
        self.display = x11.Display()
        SHOTS.mkdir(parents=True, exist_ok=True)

    def tearDown(self):
        self.display.close()
        self.tmp.cleanup()

    def test_starts_draws_shows_its_window_and_exits_on_close(self):
        launcher = Launcher(self.tmp.name)
        first = launcher.start()
        try:
            launcher.wait_for_line(r"^the launcher page drew its first screen; ui ready after \d+ ms$", 30)
            window, width, height = wait_for_windows(self.display, "Velorum", 1, 10)[-1]
            self.assertEqual((width, height), (1280, 720))
            x11.wait_for_drawing(1280, 720, 30)
            time.sleep(2)  # the page's own fade-ins settle
            x11.screenshot(SHOTS / "launcher-started.png")

            # A second start ends at once, with code 0, and opens no window of its own.
            second = launcher.start()
            self.assertEqual(second.wait(timeout=20), 0, launcher.output())
            self.assertEqual(len(self.display.viewable_windows("Velorum")), 1)

            self.display.request_close(window)
            self.assertEqual(first.wait(timeout=20), 0, launcher.output())
        finally:
            if first.poll() is None:
                first.kill()
        lines = launcher.lines()
        expected_order = [r"^Velorum 1\.2\.5 starting from ", r"^start-up: data layout and relocation ready after \d+ ms$",
                          r"^WebKitGTK runtime version: \d+\.\d+\.\d+$", r"^WebKitGTK runtime found in the system libraries: ",
                          r"^WebKitGTK safe mode off \(GPU acceleration on\)$", r"^start-up: settings loaded in \d+ ms$",
                          r"^tray ready$", r"^the launcher page drew its first screen; ui ready after \d+ ms$",
                          # The requirements probe waits for the first draw, so it never slows the page down.
                          r"^system requirement"]
        at = 0
        for pattern in expected_order:
            while at < len(lines) and not re.search(pattern, lines[at]):
                at += 1
            self.assertLess(at, len(lines), f"/{pattern}/ missing or out of order in:\n" + "\n".join(lines))
        self.assertEqual(sum("ui ready after" in line for line in lines), 1)

    def test_a_page_that_never_draws_restarts_in_safe_mode_then_shows_the_message(self):
        launcher = Launcher(self.tmp.name, VELORUM_TEST_UI_NEVER_READY="1")
        first = launcher.start()
        try:
            self.assertEqual(first.wait(timeout=40), 0, launcher.output())
            flag = pathlib.Path(launcher.env["VELORUM_USER_DIR"]) / "webview-safe-mode"
            self.assertRegex(flag.read_text("utf-8"),
                             r"^date: \d{4}-\d{2}-\d{2}\nreason: the window did not draw within 12 s \(WebKitGTK\)\n$")
            launcher.wait_for_line(r"^started again in WebKitGTK safe mode after the window did not draw$", 20)
            launcher.wait_for_line(r"^native message: NotDrawn$", 40)
            dialog = wait_for_windows(self.display, "Velorum", 1, 10)[-1][0]
            time.sleep(0.5)
            x11.screenshot(SHOTS / "launcher-safe-mode-message.png")
            self.display.request_close(dialog)  # as Cancel: close
            deadline = time.monotonic() + 20
            while launcher_processes_of(launcher) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(launcher_processes_of(launcher), [])
        finally:
            for pid in launcher_processes_of(launcher):
                os.kill(pid, 9)
        lines = launcher.lines()
        self.assertIn("test: ui_ready ignored (VELORUM_TEST_UI_NEVER_READY=1)", lines)
        self.assertIn("the page did not draw in 12 s: restarting with WebKitGTK GPU acceleration off (safe mode)",
                      lines)
        self.assertIn("WebKitGTK safe mode (GPU acceleration off)", lines)
        self.assertIn("the launcher page did not draw in safe mode either", lines)
        self.assertFalse(any("ui ready after" in line for line in lines))

    def test_a_missing_runtime_shows_the_message_before_any_window(self):
        launcher = Launcher(self.tmp.name, VELORUM_TEST_WEBVIEW2_MISSING="1")
        process = launcher.start()
        try:
            launcher.wait_for_line(r"^native message: Missing$", 20)
            dialog = wait_for_windows(self.display, "Velorum", 1, 10)[-1][0]
            self.display.request_close(dialog)
            self.assertEqual(process.wait(timeout=20), 0, launcher.output())
        finally:
            if process.poll() is None:
                process.kill()
        lines = launcher.lines()
        self.assertIn("WebKitGTK is missing: the native message is shown before any window", lines)
        self.assertFalse(any(line.startswith("WebKitGTK safe mode") for line in lines))
        self.assertFalse(any(line == "tray ready" for line in lines))


if __name__ == "__main__":
    unittest.main()
