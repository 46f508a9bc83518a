"""The Achievements tab in the real launcher against the stand-in achievement
service: sign in, an option, sign out, driven by keys as a player does; the
outcome checked in the log, the settings file and screenshots, and neither the
password nor the token anywhere the launcher writes.

Run with VELORUM_BIN, RA_STAND_IN, SCREENSHOT_DIR and what a set-up game needs
(harness.py) set; needs DISPLAY and a D-Bus session."""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import x11  # noqa: E402
from harness import BIN, SHOTS, SetUpGameTest  # noqa: E402

STAND_IN = os.environ.get("RA_STAND_IN", "")
PASSWORD = "hunter2 Secret"
TOKEN = "TOKEN5f2c9e41"
PATCH = {"Success": True, "PatchData": {"ID": 9, "Title": "Trackfire", "Achievements": [
    {"ID": 1, "Title": "Green Flag", "Description": "Finish a race", "Points": 5, "Flags": 3, "BadgeName": "b1"},
    {"ID": 2, "Title": "Podium", "Description": "Finish third or better", "Points": 10, "Flags": 3,
     "BadgeName": "b2", "Type": "progression"}]}}


@unittest.skipUnless(os.environ.get("DISPLAY") and BIN and STAND_IN, "needs DISPLAY, VELORUM_BIN and RA_STAND_IN")
class AchievementsEndToEnd(SetUpGameTest):
    prefix = "velorum-ra-e2e-"

    def setUp(self):
        super().setUp()
        # The service's script and output hold the token: they stay outside the launcher's folders.
        self.service_folder = tempfile.TemporaryDirectory(prefix="velorum-ra-service-")
        script = pathlib.Path(self.service_folder.name) / "script.json"
        login = {"Success": True, "User": "Ana", "Token": TOKEN, "Score": 120, "SoftcoreScore": 7}
        script.write_text(json.dumps([
            {"r": "login2", "standing": {"body": json.dumps(login)}},
            {"r": "patch", "standing": {"body": json.dumps(PATCH)}},
            {"r": "startsession", "standing": {"body": json.dumps({"Success": True, "Unlocks": [{"ID": 1}]})}},
        ]))
        self.service_output = open(pathlib.Path(self.service_folder.name) / "service.txt", "w+")
        self.service = subprocess.Popen([STAND_IN, "--script", str(script)], stdout=subprocess.PIPE,
                                        stderr=self.service_output, text=True)
        self.port = int(self.service.stdout.readline())
        self.launcher.env["KZ7_RA_HOST"] = f"http://127.0.0.1:{self.port}"

    def tearDown(self):
        super().tearDown()
        self.service.terminate()
        self.service.wait(timeout=10)
        self.service_output.close()
        self.service_folder.cleanup()

    def wait_for_file(self, path, text, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if path.exists() and text in path.read_text("utf-8"):
                return
            time.sleep(0.1)
        self.fail(f"{path} never held {text!r}")

    def test_sign_in_an_option_and_sign_out_show_no_secret(self):
        launcher = self.launcher
        window = self.start(launcher)
        # Home: a click on Settings beside Play (the window lies centred on the 1920x1080
        # display); then keys: the tab list down to Achievements, in on its button.
        self.settled_after(lambda: self.input.click(320 + 350, 180 + 622), "the click on Settings")
        self.press("Down", "Down", "Down", "Down", "Return")
        self.press("Return")  # Sign in
        self.input.type_text("ana")
        self.keys("Tab", pause=0.2)
        self.input.type_text(PASSWORD)
        x11.screenshot(SHOTS / "achievements-e2e-sign-in.png")
        self.keys("Return", pause=0.2)
        launcher.wait_for_line(r"^retroachievements: signed in as Ana$", 30)
        time.sleep(1.5)
        x11.screenshot(SHOTS / "achievements-e2e-signed-in.png")
        config = next(pathlib.Path(launcher.root).rglob("retroachievements.toml"))
        self.assertIn('username = "ana"', config.read_text("utf-8"))

        # From Sign out down to the Hardcore switch.
        self.keys("Down", "Down", "Return", pause=0.6)
        self.wait_for_file(config, "hardcore = true")
        time.sleep(1)
        x11.screenshot(SHOTS / "achievements-e2e-hardcore.png")

        # Sign out; its dialog starts on Cancel, so across to its Sign out.
        self.keys("Up", "Up", "Return", pause=0.8)
        self.keys("Right", "Return", pause=0.2)
        launcher.wait_for_line(r"^retroachievements: signed out$", 20)
        time.sleep(1)
        x11.screenshot(SHOTS / "achievements-e2e-signed-out.png")
        self.assertIn('username = ""', config.read_text("utf-8"))
        self.assertIn("hardcore = true", config.read_text("utf-8"))
        self.display.request_close(window)
        self.assertEqual(self.process.wait(timeout=20), 0, launcher.output())

        requests = json.loads(subprocess.run(
            ["python3", "-c", f"import urllib.request;print(urllib.request.urlopen("
             f"'http://127.0.0.1:{self.port}/control/requests').read().decode())"],
            capture_output=True, text=True, check=True).stdout)
        self.assertIn(["p", PASSWORD], requests[0]["form"], "the service got the password")
        written = [path for path in pathlib.Path(launcher.root).rglob("*") if path.is_file()]
        for path in written:
            data = path.read_bytes()
            for secret in (PASSWORD, "hunter2", TOKEN):
                self.assertNotIn(secret.encode(), data, f"{path} holds {secret}")


if __name__ == "__main__":
    unittest.main()
