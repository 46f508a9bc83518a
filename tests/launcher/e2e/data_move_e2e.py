"""A data move at start-up in the real launcher under the test display: a
set-up game left in the older layout (its game files and renderer in the local
folder, on another disk than the data folder) is copied into the data folder
while the page shows the move's progress box, then the page tells the player
where the game files went. Outcomes are checked in the folders, the log and
screenshots.

Run with VELORUM_BIN, SCREENSHOT_DIR and what a set-up game needs (harness.py)
set; needs DISPLAY, a D-Bus session and /dev/shm on another disk than the temp
folder (the move copies only across disks: a rename shows no progress)."""
import os
import pathlib
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import x11  # noqa: E402
from harness import BIN, HOME_NOTICE, SHOTS, SetUpGameTest, region_mean, wait_for_notice, wait_until  # noqa: E402

OTHER_DISK = pathlib.Path("/dev/shm")
# The renderer's shader cache in the old place: a sparse file, so it costs the other disk
# nothing, but big enough that its checked copy outlasts the page's start.
CACHE_BYTES = 2 * 1024 ** 3
# The progress box, at the bottom right of the window centred on the 1920x1080 display.
BOX = "300x40+1256+790"


def other_disk_available():
    return OTHER_DISK.is_dir() and OTHER_DISK.stat().st_dev != pathlib.Path(tempfile.gettempdir()).stat().st_dev


@unittest.skipUnless(os.environ.get("DISPLAY") and BIN, "needs DISPLAY and VELORUM_BIN")
@unittest.skipUnless(other_disk_available(), "needs /dev/shm on another disk than the temp folder")
class DataMoveEndToEnd(SetUpGameTest):
    prefix = "velorum-e2e-move-"

    def setUp(self):
        super().setUp()
        self.old_folder = tempfile.TemporaryDirectory(prefix="velorum-e2e-old-", dir=OTHER_DISK,
                                                      ignore_cleanup_errors=True)
        self.old = pathlib.Path(self.old_folder.name)
        self.launcher.env["VELORUM_LOCAL_DIR"] = str(self.old)

    def tearDown(self):
        super().tearDown()
        self.old_folder.cleanup()

    def move_lines(self):
        return [line for line in self.launcher.lines() if line.startswith("large data:")]

    def test_the_page_shows_the_progress_of_a_move_at_start_up_and_then_its_notice(self):
        data = pathlib.Path(self.launcher.env["VELORUM_DATA_DIR"])
        # The older layout: the game files and the renderer in the local folder; shutil.move
        # copies across the disks and keeps the times the setup record checks.
        for name in ("disc", "prepared", "gs"):
            shutil.move(data / name, self.old / name)
        image = (self.old / "disc" / "SCUS-90000.iso").read_bytes()
        with open(self.old / "gs" / "1.2.5" / "shaders" / "cache.bin", "wb") as cache:
            cache.truncate(CACHE_BYTES)

        self.start(self.launcher, rest=False)
        # The page drew its first screen while the copy ran: the box shows the item and its share.
        moving = x11.grab()
        self.assertEqual(self.move_lines(), [], "the move ended before the page drew its first screen")
        x11.save(moving, SHOTS / "data-move-progress.png")
        self.assertGreater(x11.region_mean(moving, BOX), 0.6, "no progress box over the page")

        wait_until(lambda: self.move_lines(), 120, "the end of the move")
        # At the page's next look the box goes and the notice shows, beside Home's buttons.
        notice = SHOTS / "data-move-notice.png"
        wait_for_notice(notice, where=HOME_NOTICE)
        self.assertLess(region_mean(notice, BOX), 0.4, "the progress box stayed")

        lines = self.move_lines()
        copied = r" \(copied \d+ bytes \(size and sha256 checked\)\)$"
        self.assertRegex(lines[0], rf"^large data: game files moved to {re.escape(str(data))}{copied}")
        self.assertRegex(lines[1], rf"^large data: kz7-gs moved to {re.escape(str(data / 'gs'))}{copied}")
        self.assertEqual((data / "disc" / "SCUS-90000.iso").read_bytes(), image)
        self.assertEqual((data / "gs" / "1.2.5" / "shaders" / "cache.bin").stat().st_size, CACHE_BYTES)
        self.assertEqual(sorted(p.name for p in self.old.iterdir() if p.name in ("disc", "prepared", "gs")), [])


if __name__ == "__main__":
    unittest.main()
