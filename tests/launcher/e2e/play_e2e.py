"""Play in the real launcher under the test display, from a set-up game (the
reference disc prepared, the renderer from the stand-in release service) with
the stand-in game program as the game: Play starts it with its arguments,
environment and renderer INI, the window goes away while it runs, and when it
quits Home comes back with the end message and the card's save in the library;
and a launcher killed with SIGKILL during a game takes the game (and the
game's own child) with it, and the next start offers Play again.

Run with VELORUM_BIN (the program), GAME_STAND_IN (the stand-in game),
SCREENSHOT_DIR and what a set-up game needs (harness.py) set; needs DISPLAY and
a D-Bus session (scripts/test gives both)."""
import json
import os
import pathlib
import re
import shutil
import signal
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import x11  # noqa: E402
from harness import BIN, SHOTS, SetUpGameTest, wait_for_still_screen, wait_for_windows, wait_until  # noqa: E402

GAME = os.environ.get("GAME_STAND_IN", "")


def alive(pid):
    """Running, not a zombie waiting to be collected."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rfind(")") + 2] != "Z"


@unittest.skipUnless(os.environ.get("DISPLAY") and BIN and GAME, "needs DISPLAY, VELORUM_BIN and GAME_STAND_IN")
class PlayEndToEnd(SetUpGameTest):
    prefix = "velorum-e2e-play-"

    def setUp(self):
        super().setUp()
        # The game folder beside the program: the launcher's default.
        self.game_folder = self.root / "install" / "game"
        self.game_folder.mkdir(parents=True, exist_ok=True)
        shutil.copy2(GAME, self.game_folder / "kz7vulkan")
        self.quit_file = self.root / "quit-now"
        self.sessions = self.root / "data" / "sessions"

    def game_plan(self, **settings):
        """What the stand-in does at its next start."""
        text = "".join(f"STAND_IN_GAME_{name.upper()}={value}\n" for name, value in settings.items())
        (self.game_folder / "stand-in.env").write_text(text)

    def sessions_started(self):
        return [m.group(1) for m in (re.match(r"^game started, session (.*)$", entry)
                                     for entry in self.launcher.lines()) if m]

    def started_session(self, count):
        """The session folder of the count-th game start, once it is logged."""
        wait_until(lambda: len(self.sessions_started()) >= count, 30,
                   f"game start {count}; log:\n" + "\n".join(self.launcher.lines()))
        sessions = self.sessions_started()
        self.assertEqual(len(sessions), count)
        return pathlib.Path(sessions[-1])

    def record(self, session):
        path = session / "stand-in-record.json"
        wait_until(path.exists, 20, "the stand-in game's record")
        return json.loads(path.read_text())

    def press_play(self):
        """A click on Home's Play button (the window is centred on the 1920 x 1080 display)."""
        self.input.click(510, 800)

    def window_shown(self):
        return bool(self.display.viewable_windows("Velorum"))

    def test_play_starts_the_game_which_quits_and_home_shows_its_save_and_the_message(self):
        self.game_plan(save="lap record", wait=self.quit_file, stop="window closed", end="exit:0")
        self.start(self.launcher)
        x11.screenshot(SHOTS / "play-e2e-home-before.png")
        self.press_play()
        session = self.started_session(1)
        record = self.record(session)
        data = self.root / "data"
        self.assertEqual(record["argv"], [
            str(data / "prepared" / "SCUS_900.00"), "--ntsc", "--disc", str(data / "disc" / "SCUS-90000.iso"),
            "--frames", "0", "--memcard", str(data / "runtime" / "card.ps2"), "--misses",
            str(session / "misses.txt"), "--window"])
        self.assertEqual(pathlib.Path(record["cwd"]).resolve(), session.resolve())
        env = record["env"]
        self.assertEqual(env["PS2_GS"], "gpu")
        self.assertEqual(env["KZ7_RENDERER"], "pcsx2")
        self.assertEqual(env["KZ7_GS_CONFIG"], str(session / "kz7-gs.ini"))
        self.assertTrue(env["KZ7_GS_PROCESS"].endswith("/gs/1.2.5/kz7-gs"), env["KZ7_GS_PROCESS"])
        self.assertRegex(env["KZ7_GS_PROCESS_SHA256"], r"^[0-9a-f]{64}$")
        self.assertIn("upscale_multiplier = ", record["ini"])
        self.assertIn(f"Cache = {data / 'gs' / 'cache'}", record["ini"])
        self.assertTrue(record["saved"])
        # While the game runs the window is away.
        wait_until(lambda: not self.window_shown(), 10, "the window hiding for the game")
        x11.screenshot(SHOTS / "play-e2e-while-playing.png")
        self.quit_file.write_text("")
        self.launcher.wait_for_line(r"^game ended: NormalClose \(log " + re.escape(str(session / "game.log")) + r"\)$",
                                    20)
        wait_until(self.window_shown, 20, "the window coming back after the game")
        wait_for_still_screen()
        x11.screenshot(SHOTS / "play-e2e-home-after-quit.png")
        self.assertIn("[ee] stopped after 123456 cycles: window closed", (session / "game.log").read_text())
        # The card's game save is the library's active save now.
        saved = list((self.root / "user").rglob("Active/BASCUS-90000GAMEDATA/BASCUS-90000"))
        self.assertEqual(len(saved), 1, list((self.root / "user").rglob("*")))
        self.assertTrue(saved[0].read_bytes().startswith(b"lap recordlap record"))
        self.assertTrue(any(line.startswith("card harvested: Report { added: ") for line in self.launcher.lines()))

        # A run that stops for another reason: Home shows the message.
        self.game_plan(stop="tlb miss", end="exit:3")
        self.press_play()
        self.started_session(2)
        self.launcher.wait_for_line(r'^game ended: Crashed \{ reason: Some\("tlb miss"\), exit_code: Some\(3\) \}', 20)
        wait_until(self.window_shown, 20, "the window coming back after the game")
        time.sleep(2.5)  # the notice fades in; Home's next state poll shows Play again
        x11.screenshot(SHOTS / "play-e2e-home-after-stop.png")

    def test_a_launcher_killed_during_a_game_takes_it_along_and_the_next_start_plays_again(self):
        self.game_plan(save="before the kill", end="hang", child="1")
        self.start(self.launcher)
        self.press_play()
        session = self.started_session(1)
        record = self.record(session)
        game, child = record["pid"], record["child"]
        self.assertTrue(alive(game) and alive(child))
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=10)
        wait_until(lambda: not alive(game) and not alive(child), 10, "the game and its child ending with the launcher")

        # The next start opens Home and plays; the card the killed game left is read back first.
        self.game_plan(stop="window closed")
        self.start(self.launcher)
        x11.screenshot(SHOTS / "play-e2e-home-after-kill.png")
        self.press_play()
        next_session = self.started_session(2)
        self.assertNotEqual(next_session, session)
        self.launcher.wait_for_line(r"^game ended: NormalClose ", 20)
        wait_until(self.window_shown, 20, "the window coming back after the game")
        saved = list((self.root / "user").rglob("Active/BASCUS-90000GAMEDATA/BASCUS-90000"))
        self.assertEqual(len(saved), 1)
        self.assertTrue(saved[0].read_bytes().startswith(b"before the kill"))


if __name__ == "__main__":
    unittest.main()
