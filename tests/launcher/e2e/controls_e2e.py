"""The Controls tab of the real launcher under the test display, driven by keys as
a player does: a rebind's capture (fixed keys, Escape, the five-second end),
resets, the trigger and stick rows, and the start-up policy for a newer or a
damaged controls file. Outcomes are checked in controls.toml, the log and
screenshots.

Run with VELORUM_BIN (the program), SCREENSHOT_DIR and what a set-up game needs
(harness.py) set; needs DISPLAY and a D-Bus session (scripts/test gives both)."""
import os
import pathlib
import re
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import x11  # noqa: E402
from harness import BIN, SHOTS, SetUpGameTest, wait_for_notice, wait_for_notice_to_pass, wait_for_still_screen  # noqa: E402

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


def binding(text, action):
    match = re.search(rf"^{action} = \[(.*)\]$", text, re.M)
    return re.findall(r'"([^"]*)"', match.group(1)) if match else None


class ControlsFileTest(SetUpGameTest):
    """A set-up game whose controls.toml the test writes first and reads after."""

    def setUp(self):
        super().setUp()
        self.controls = pathlib.Path(self.launcher.env["VELORUM_USER_DIR"]) / "controls.toml"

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


@unittest.skipUnless(os.environ.get("DISPLAY") and BIN, "needs DISPLAY and VELORUM_BIN")
class ControlsEndToEnd(ControlsFileTest):
    prefix = "velorum-e2e-controls-"

    def open_controls_tab(self):
        """Starts the launcher and goes, by keys, from Home to the Controls tab's drawing."""
        self.start(self.launcher)
        # Home to the settings, on Graphics; down the tab list to Controls, then into it:
        # on the drawn Cross button.
        self.home_to_settings()
        self.press("Down", "Return")

    def test_rebind_capture_resets_and_analog_rows_by_keyboard(self):
        self.controls.write_text(controls_text({"circle": ["xinput:X", "key:Space"], "square": ["xinput:B", "key:S"]}))
        self.open_controls_tab()
        x11.screenshot(SHOTS / "controls-e2e-tab.png")

        # Return on the drawn button opens the capture; a key only writes the fixed-keys
        # message; Escape ends it without a change. Each key waits until a busy machine
        # has drawn what the last one changed, so none lands on a screen not there yet.
        self.press("Return", "k")
        x11.screenshot(SHOTS / "controls-e2e-capture.png")
        self.press("Escape")
        # With no pad connected nothing answers: the capture runs out after five seconds.
        self.press("Return")
        wait_for_notice(SHOTS / "controls-e2e-capture-ended.png", timeout=30)
        wait_for_notice_to_pass()
        self.assertEqual(self.controls.read_text("utf-8"),
                         controls_text({"circle": ["xinput:X", "key:Space"], "square": ["xinput:B", "key:S"]}))

        # Right to Circle (the focus selects it), across to the card's Reset.
        self.press("Right", "Right", "Right", "Return")
        self.wait_for_file(lambda t: binding(t, "circle") == ["xinput:B", "key:Space"])
        self.assertEqual(binding(self.controls.read_text("utf-8"), "square"), ["xinput:B", "key:S"])
        # The view is read again and the focus goes back to Circle before the notice shows.
        wait_for_notice_to_pass()

        # From Circle across the card to the L2 deadzone, Down to its curve, Right for the
        # next curve; Down to the right stick's deadzone, Left for one percent less.
        self.press("Right", "Right", "Right", "Down", "Right")
        self.wait_for_file(lambda t: binding(t, "l2") == ["xinput:LT | deadzone=0.118 curve=quadratic", "key:F"])
        self.press("Down", "Down", "Down", "Down", "Left")
        self.wait_for_file(lambda t: binding(t, "rstick_x") == ["xinput:RX | deadzone=0.260"] and
                           binding(t, "rstick_y") == ["xinput:RY | invert=true deadzone=0.260"])
        x11.screenshot(SHOTS / "controls-e2e-analog.png")

        # Down to Reset all to default; its dialog asks first and starts on Cancel: across to
        # Reset all, and Return takes it.
        self.press("Down", "Return")
        x11.screenshot(SHOTS / "controls-e2e-reset-all.png")
        self.press("Right", "Return")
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
        self.press("Right", "Right", "Right", "Right", "Down", "Right")
        self.wait_for_file(lambda t: t == controls_text({"l2": ["xinput:LT | deadzone=0.118 curve=quadratic",
                                                                "key:F"]}))
        self.assertEqual(copy.read_text("utf-8"), damaged)


if __name__ == "__main__":
    unittest.main()
