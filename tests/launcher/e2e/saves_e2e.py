"""The Saves and Replays tabs of the real launcher under the test display, driven
by keys as a player does: the lists, a save made the one of the next play, a
memory card imported through the native file dialog, and a save and a replay
deleted to the freedesktop trash of the test's own XDG_DATA_HOME. Outcomes are
checked in the library's folders, the trash and screenshots.

Run with VELORUM_BIN, SAVES_STEP (the library step program, which writes the
cards and fills the library beforehand), SCREENSHOT_DIR and what a set-up game
needs (harness.py) set; needs DISPLAY and a D-Bus session."""
import os
import pathlib
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import x11  # noqa: E402
from harness import BIN, SHOTS, SetUpGameTest, choose_file, wait_for_notice, wait_until  # noqa: E402

SAVES_STEP = os.environ.get("SAVES_STEP", "")
GAME_SAVE = "BASCUS-90000GAMEDATA"
IMPORT_DIALOG = "Import from a memory card or save file"


@unittest.skipUnless(os.environ.get("DISPLAY") and BIN and SAVES_STEP, "needs DISPLAY, VELORUM_BIN and SAVES_STEP")
class SavesEndToEnd(SetUpGameTest):
    prefix = "velorum-e2e-saves-"

    def setUp(self):
        super().setUp()
        user = pathlib.Path(self.launcher.env["VELORUM_USER_DIR"])
        self.saves, self.replays = user / "Saves", user / "Replays"
        self.trash = pathlib.Path(self.launcher.env["XDG_DATA_HOME"]) / "Trash"
        # The step program keeps its library in <root>/Trackfire: here, the launcher's user folder.
        self.step_root = self.root / "step"
        self.step_root.mkdir()
        (self.step_root / "Trackfire").symlink_to(user, target_is_directory=True)

    def step(self, *args):
        done = subprocess.run([SAVES_STEP, *map(str, args)], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout.strip()

    def card(self, name, seed, *replays):
        path = self.root / "cards" / name
        path.parent.mkdir(exist_ok=True)
        self.step("card", path, seed, *replays)
        return path

    def game_data(self, folder):
        return (folder / GAME_SAVE / "BASCUS-90000").read_bytes()

    def wait_for(self, condition, what, timeout=20):
        wait_until(condition, timeout, what + "; log:\n" + "\n".join(self.launcher.lines()))

    def shot(self, name):
        """A screenshot of the notice the page shows once the last step's answer came."""
        wait_for_notice(SHOTS / name, timeout=30)

    def trashed(self, name, original):
        """The item is in the trash, with the info file that restores it to where it was."""
        self.assertTrue((self.trash / "files" / name).is_dir(), f"{name} is not in the trash")
        info = (self.trash / "info" / f"{name}.trashinfo").read_text("utf-8")
        self.assertIn("[Trash Info]\n", info)
        self.assertIn(f"\nPath={urllib.parse.quote(str(original))}\n", info)
        self.assertRegex(info, r"DeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")

    def test_list_activate_import_and_delete_to_the_trash(self):
        # The library before the start: the active save and Save 02, and one replay.
        self.step("import", self.step_root, self.card("first.ps2", 1, "BASCUS-90000R0001"))
        self.step("import", self.step_root, self.card("second.ps2", 2))
        self.step("activate", self.step_root, "Save 01")
        first, second = self.game_data(self.saves / "Active"), self.game_data(self.saves / "Save 02")
        self.assertNotEqual(first, second)

        self.start(self.launcher)
        # Home: Play, then Settings beside it; the settings open on Graphics; down the
        # tab list past Controls to Saves, which shows its list at once.
        self.home_to_settings()
        self.press("Down", "Down")
        x11.screenshot(SHOTS / "saves-e2e-list.png")

        # Return enters on the first row, the active save; Down to Save 02, and Return on it
        # makes it the save of the next play, as a click would; the former active one
        # becomes Save 03.
        self.press("Return", "Down", "Return")
        self.shot("saves-e2e-activated.png")
        self.wait_for(lambda: (self.saves / "Save 03").is_dir() and not (self.saves / "Save 02").exists(),
                      "the activation")
        self.assertEqual(self.game_data(self.saves / "Active"), second)
        self.assertEqual(self.game_data(self.saves / "Save 03"), first)

        # Up from the first row to Import save: the launcher's file dialog; the card
        # typed into it brings a new save and a new replay.
        self.press("Up")
        self.input.key("Return")
        choose_file(self.display, self.input, IMPORT_DIALOG, self.card("third.ps2", 3, "BASCUS-90000R0002"))
        self.shot("saves-e2e-imported.png")
        self.wait_for(lambda: (self.saves / "Save 04").is_dir() and (self.replays / "BASCUS-90000R0002").is_dir(),
                      "the import")
        self.assertEqual(self.game_data(self.saves / "Active"), second)
        third = self.game_data(self.saves / "Save 04")
        self.assertNotIn(third, (first, second))

        # Down from Import save to the rows, the active save first, then Save 03; across to its
        # delete button. The question starts on Cancel: Return, Return deletes nothing.
        self.press("Down", "Down", "Right", "Return")
        x11.screenshot(SHOTS / "saves-e2e-delete-dialog.png")
        self.press("Return")
        self.assertTrue((self.saves / "Save 03").is_dir(), "Return on the question's Cancel deleted the save")
        # Asked again, across to the dialog's Delete: the save goes to the trash, whole.
        self.press("Return", "Right")
        self.input.key("Return")
        self.shot("saves-e2e-deleted.png")
        self.wait_for(lambda: not (self.saves / "Save 03").exists(), "the deletion")
        self.trashed("Save 03", self.saves / "Save 03")
        self.assertEqual(self.game_data(self.trash / "files" / "Save 03"), first)
        self.assertEqual(sorted(p.name for p in self.saves.iterdir() if not p.name.startswith(".")),
                         ["Active", "Save 04"])

        # Escape back to the tab list and down to Replays: both replays. Return enters on
        # the first row; the Delete key and the dialog's Delete send it to the trash.
        self.press("Escape", "Down")
        x11.screenshot(SHOTS / "saves-e2e-replays.png")
        self.press("Return", "Delete", "Right")
        self.input.key("Return")
        self.shot("saves-e2e-replay-deleted.png")
        self.wait_for(lambda: not (self.replays / "BASCUS-90000R0001").exists(), "the replay's deletion")
        self.trashed("BASCUS-90000R0001", self.replays / "BASCUS-90000R0001")
        self.assertEqual([p.name for p in self.replays.iterdir()], ["BASCUS-90000R0002"])
        self.assertEqual(self.game_data(self.saves / "Active"), second)


if __name__ == "__main__":
    unittest.main()
