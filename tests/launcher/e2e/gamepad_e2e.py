"""The real launcher's page driven by a gamepad under the test display: SDL3's
virtual gamepad, plugged in and pressed inside the launcher process (the test
build velorum_virtual_pad takes the acts on its standard input and carries
them out on the pad thread), moves the focus from Home to the Controls tab,
and a capture there stores the pad's button in controls.toml. Without pads
the launcher logs the reason once and stays usable by keyboard.

Run with VELORUM_BIN (the test build), SCREENSHOT_DIR and what a set-up game
needs (harness.py) set; needs DISPLAY and a D-Bus session (scripts/test gives both)."""
import os
import pathlib
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import x11  # noqa: E402
from controls_e2e import ControlsFileTest, binding, controls_text  # noqa: E402
from harness import BIN, SHOTS  # noqa: E402

# The capture's title, "Press a button for ...", in the window centred on the 1920x1080 display.
CAPTURE_TITLE = "600x40+650+610"


@unittest.skipUnless(os.environ.get("DISPLAY") and BIN, "needs DISPLAY and VELORUM_BIN")
class GamepadEndToEnd(ControlsFileTest):
    prefix = "velorum-e2e-gamepad-"

    def setUp(self):
        super().setUp()
        self.acts = 0

    def start_with_pad_input(self):
        """Starts the launcher with the pad acts on its standard input."""
        self.start(self.launcher, stdin=subprocess.PIPE)

    def act(self, line, settle=0.25):
        """One act on the virtual pads, waited for until the pad thread carried it out."""
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()
        self.acts += 1
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            output = (self.launcher.root / f"output-{self.launcher.runs}.txt").read_text("utf-8", "replace")
            answers = re.findall(r"^(done|failed|refused|not carried out): (.*)$", output, re.M)
            if len(answers) >= self.acts:
                self.assertEqual(answers[self.acts - 1], ("done", line), self.launcher.output())
                time.sleep(settle)
                return
            time.sleep(0.02)
        self.fail(f"the act {line!r} was not carried out; output:\n{self.launcher.output()}")

    def tap(self, button, pause=0.5):
        """A press and release, as a player taps a button: one navigation press."""
        self.act(f"press p1 {button}", settle=0.1)
        self.act(f"release p1 {button}", settle=pause)

    def taps(self, *buttons):
        """Taps buttons one by one, each once the page has drawn what the last one changed."""
        for button in buttons:
            self.settled_after(lambda: self.tap(button, pause=0), button)

    def test_the_page_is_driven_by_the_pad_and_a_pad_capture_is_saved(self):
        self.controls.write_text(controls_text())
        self.start_with_pad_input()
        self.launcher.wait_for_line(r"^controller input: SDL3 gamepad subsystem started$", 5)
        self.act("plug p1 Velorum Test Pad", settle=0.8)

        # Home: the D-pad focuses Play, then the Settings button beside it; A opens the
        # settings on Graphics; the D-pad goes down the tab list to Controls and A enters
        # it, on the drawn Cross button. Had any press not moved the focus, A would have
        # opened something else and the capture below would never start.
        # Each press waits until a busy machine has drawn what the last one changed.
        self.home_to_settings(lambda: self.tap("DpadRight", pause=0), lambda: self.tap("A", pause=0))
        self.taps("DpadDown", "A")
        x11.screenshot(SHOTS / "gamepad-e2e-controls-tab.png")

        # B during a capture cancels it: nothing is written. A capture runs out after five
        # seconds, so each press waits only for the page to draw the capture's title.
        self.changed_by(lambda: self.tap("A", pause=0), "A", crop=CAPTURE_TITLE, least=20)
        x11.screenshot(SHOTS / "gamepad-e2e-capture.png")
        self.settled_after(lambda: self.tap("B", pause=0), "B")
        self.assertEqual(self.controls.read_text("utf-8"), controls_text())

        # A on Cross again: the capture takes the pad's X, which Square holds; the
        # swap dialog opens and A takes its Swap.
        self.changed_by(lambda: self.tap("A", pause=0), "A", crop=CAPTURE_TITLE, least=20)
        self.settled_after(lambda: self.tap("X", pause=0), "X")
        x11.screenshot(SHOTS / "gamepad-e2e-swap.png")
        self.tap("A")
        text = self.wait_for_file(lambda t: binding(t, "cross") == ["xinput:X", "key:W", "key:Enter"])
        self.assertEqual(binding(text, "square"), ["xinput:A", "key:S"])
        self.assertFalse(self.controls.with_name("controls.toml.tmp").exists())
        time.sleep(0.5)
        x11.screenshot(SHOTS / "gamepad-e2e-captured.png")

        # Unplugged, the page is told; the log holds the service's one start line.
        self.act("unplug p1", settle=0.5)
        self.assertEqual([line for line in self.launcher.lines() if line.startswith("controller input")],
                         ["controller input: SDL3 gamepad subsystem started"])

    def test_without_pads_the_reason_is_logged_once_and_the_keyboard_still_works(self):
        self.launcher.env["VELORUM_TEST_PAD_START_ERROR"] = "SDL3 gamepads did not start: no device access"
        self.controls.write_text(controls_text())
        self.start_with_pad_input()
        self.launcher.wait_for_line(r"^controller input unavailable: SDL3 gamepads did not start: no device "
                                    r"access$", 5)
        # The keyboard takes the same road to the Controls tab and through a reset.
        self.home_to_settings()
        self.press("Down", "Return")
        x11.screenshot(SHOTS / "gamepad-e2e-unavailable.png")
        # Across the card to the L2 curve, one step on: saved as without the failure.
        self.press("Right", "Right", "Right", "Right", "Down", "Right")
        self.wait_for_file(lambda t: binding(t, "l2") == ["xinput:LT | deadzone=0.118 curve=quadratic", "key:F"])
        self.assertEqual(sum(line.startswith("controller input") for line in self.launcher.lines()), 1)


if __name__ == "__main__":
    unittest.main()
