"""The Controls tab of the real launcher under the test display, driven by keys as
a player does: a rebind's capture (fixed keys, Escape, the five-second end),
resets, the trigger and stick rows, and the start-up policy for a newer or a
damaged controls file. Outcomes are checked in controls.toml, the log and
screenshots.

Run with VELORUM_BIN (the program) and SCREENSHOT_DIR set; needs DISPLAY and a
D-Bus session (scripts/test gives both)."""
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import x11  # noqa: E402
from harness import BIN, SHOTS, Launcher, wait_for_windows  # noqa: E402

HEADER = "# Velorum controls. Read by the game when it starts.\nschema = 1\n\n[bindings]\n"
BUILT_IN = [
    ("dpad_up", ["xinput:DpadUp", "key:Up", "key:E"]), ("dpad_right", ["xinput:DpadRight", "key:D", "key:Right"]),
    ("dpad_down", ["xinput:DpadDown", "key:Down"]), ("dpad_left", ["xinput:DpadLeft", "key:A", "key:Left"]),
    ("cross", ["xinput:A", "key:W", "key:Enter"]), ("circle", ["xinput:B", "key:Space"]),
    ("square", ["xinput:X", "key:S"]), ("triangle", ["xinput:Y", "key:Backspace", "key:Esc"]),
    ("l1", ["xinput:LB", "key:Q"]), ("r1", ["xinput:RB", "key:Shift"]), ("l2", ["xinput:LT", "key:F"]),
    ("r2", ["xinput:RT", "key:R"]), ("l3", ["xinput:LThumb"]), ("r3", ["xinput:RThumb"]),
    ("select", ["xinput:Back", "key:C", "key:Tab"]), ("start", ["xinput:Start", "key:P"]),
    ("rstick_x", ["xinput:RX"]), ("rstick_y", ["xinput:RY | invert=true"]), ("lstick_x", ["xinput:LX"]),
    ("lstick_y", ["xinput:LY | invert=true"]),
]


def controls_text(changes=None):
    """The file as the launcher writes it, with some actions given other sources."""
    lines = [f"{action} = [{', '.join(chr(34) + s + chr(34) for s in (changes or {}).get(action, sources))}]"
             for action, sources in BUILT_IN]
    return HEADER + "\n".join(lines) + "\n"


def screen():
    """The whole display at a tenth of its size: enough to see a screen or a focus ring change."""
    return subprocess.run(["import", "-window", "root", "-resize", "192x108!", "-depth", "8", "rgb:-"],
                          capture_output=True, check=True).stdout


def binding(text, action):
    match = re.search(rf"^{action} = \[(.*)\]$", text, re.M)
    return re.findall(r'"([^"]*)"', match.group(1)) if match else None


@unittest.skipUnless(os.environ.get("DISPLAY") and BIN, "needs DISPLAY and VELORUM_BIN")
@unittest.skip("these walk from Home, and a fresh launcher now opens on the setup screen: "
             "they wait for a set-up game fixture")
class ControlsEndToEnd(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="velorum-e2e-controls-", ignore_cleanup_errors=True)
        self.display = x11.Display()
        self.input = x11.Input()
        SHOTS.mkdir(parents=True, exist_ok=True)
        self.launcher = Launcher(self.tmp.name)
        self.controls = pathlib.Path(self.launcher.env["VELORUM_USER_DIR"]) / "controls.toml"
        self.process = None

    def tearDown(self):
        if self.process:
            window = self.display.viewable_windows("Velorum")
            if window and self.process.poll() is None:
                self.display.request_close(window[-1][0])
                try:
                    self.process.wait(timeout=20)
                except Exception:  # noqa: BLE001 - a launcher that will not close is ended
                    self.process.kill()
        self.input.close()
        self.display.close()
        self.tmp.cleanup()

    def keys(self, *names, pause=0.5):
        for name in names:
            self.input.key(name)
            time.sleep(pause)

    def key_and_wait(self, name, rest, timeout=30):
        """Presses a key that changes the screen, waits until the page has drawn a change and then rests,
        so that a busy machine loses no key to a screen that is not there yet."""
        before = screen()
        self.input.key(name)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            time.sleep(0.2)
            if screen() != before:
                time.sleep(rest)
                return
        self.fail(f"the screen did not change after {name} within {timeout} s")

    def open_controls_tab(self):
        """Starts the launcher and goes, by keys, from Home to the Controls tab's drawing."""
        self.process = self.launcher.start()
        self.launcher.wait_for_line(r"^the launcher page drew its first screen; ui ready after \d+ ms$", 40)
        wait_for_windows(self.display, "Velorum", 1, 10)
        x11.wait_for_drawing(1280, 720, 40)
        time.sleep(1.5)
        # Home: Play, then the Settings button beside it; the settings open on Graphics.
        for name in ("Right", "Right", "Return"):
            self.key_and_wait(name, rest=1)
        # Down the tab list to Controls, then into it: on the drawn Cross button.
        self.key_and_wait("Down", rest=2)
        self.key_and_wait("Return", rest=1.5)

    def wait_for_file(self, predicate, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = self.controls.read_text("utf-8") if self.controls.exists() else ""
            if predicate(text):
                return text
            time.sleep(0.1)
        self.fail("controls.toml never became as expected; it reads:\n" +
                  (self.controls.read_text("utf-8") if self.controls.exists() else "<missing>") +
                  "\nlog:\n" + "\n".join(self.launcher.lines()))

    def test_rebind_capture_resets_and_analog_rows_by_keyboard(self):
        self.controls.write_text(controls_text({"circle": ["xinput:X", "key:Space"], "square": ["xinput:B", "key:S"]}))
        self.open_controls_tab()
        x11.screenshot(SHOTS / "controls-e2e-tab.png")

        # Return on the drawn button opens the capture; a key only writes the fixed-keys
        # message; Escape ends it without a change.
        self.keys("Return", pause=0.8)
        self.keys("k", pause=0.5)
        x11.screenshot(SHOTS / "controls-e2e-capture.png")
        self.keys("Escape", pause=0.8)
        # With no pad connected nothing answers: the capture runs out after five seconds.
        self.keys("Return")
        time.sleep(6)
        x11.screenshot(SHOTS / "controls-e2e-capture-ended.png")
        self.assertEqual(self.controls.read_text("utf-8"),
                         controls_text({"circle": ["xinput:X", "key:Space"], "square": ["xinput:B", "key:S"]}))

        # Right to Circle (the focus selects it), across to the card's Reset.
        self.keys("Right", "Right", "Right", "Return")
        self.wait_for_file(lambda t: binding(t, "circle") == ["xinput:B", "key:Space"])
        self.assertEqual(binding(self.controls.read_text("utf-8"), "square"), ["xinput:B", "key:S"])
        time.sleep(2)  # the view is read again and the focus goes back to Circle

        # From Circle across the card to the L2 deadzone, Down to its curve, Right for the
        # next curve; Down to the right stick's deadzone, Left for one percent less.
        self.keys("Right", "Right", "Right", "Down", "Right")
        self.wait_for_file(lambda t: binding(t, "l2") == ["xinput:LT | deadzone=0.118 curve=quadratic", "key:F"])
        self.keys("Down", "Down", "Down", "Down", "Left")
        self.wait_for_file(lambda t: binding(t, "rstick_x") == ["xinput:RX | deadzone=0.260"] and
                           binding(t, "rstick_y") == ["xinput:RY | invert=true deadzone=0.260"])
        x11.screenshot(SHOTS / "controls-e2e-analog.png")

        # Down to Reset all to default; its dialog asks first, and Return takes Reset all.
        self.keys("Down", "Return", pause=0.8)
        x11.screenshot(SHOTS / "controls-e2e-reset-all.png")
        self.keys("Return")
        self.wait_for_file(lambda t: t == controls_text())
        self.assertEqual([p.name for p in self.controls.parent.iterdir() if p.name.endswith(".tmp")], [])

    def test_a_newer_controls_file_is_kept_and_locks_the_tab(self):
        newer = 'schema = 2\n[bindings]\ncross = ["xinput:A"]\n'
        self.controls.write_text(newer)
        self.open_controls_tab()
        x11.screenshot(SHOTS / "controls-e2e-locked-tab.png")
        self.launcher.wait_for_line(r"^controls: .*controls\.toml: line 1: schema must be exactly 1; the file is from "
                                    r"a newer launcher and is kept$", 5)
        # A rebind is refused; the card's buttons and the rows are disabled, so the
        # arrows only move along what is left.
        self.keys("Return", pause=0.6)
        self.keys("Right", "Right", "Right", "Right", "Left", "Down", "Right", "Down", "Return")
        x11.screenshot(SHOTS / "controls-e2e-locked.png")
        time.sleep(1)
        self.assertEqual(self.controls.read_text("utf-8"), newer)
        self.assertEqual(sorted(p.name for p in self.controls.parent.iterdir() if p.name.startswith("controls")),
                         ["controls.toml"])

    def test_a_damaged_controls_file_is_copied_aside_and_replaced_by_the_next_change(self):
        damaged = "cross = [\"xinput:A\"\n"
        self.controls.write_text(damaged)
        self.open_controls_tab()
        line = self.launcher.wait_for_line(r"^controls: .*; copy kept at ", 5)
        copy = pathlib.Path(line.split("; copy kept at ", 1)[1])
        self.assertRegex(copy.name, r"^controls\.toml\.bak-corrupt-\d+$")
        self.assertEqual(copy.read_text("utf-8"), damaged)
        self.assertEqual(self.controls.read_text("utf-8"), damaged)  # kept until a change is saved
        # Across to the L2 curve and one step on: the first saved change replaces the file.
        self.keys("Right", "Right", "Right", "Right", "Down", "Right")
        self.wait_for_file(lambda t: t == controls_text({"l2": ["xinput:LT | deadzone=0.118 curve=quadratic",
                                                                "key:F"]}))
        self.assertEqual(copy.read_text("utf-8"), damaged)


if __name__ == "__main__":
    unittest.main()
