"""Shared pieces of the end-to-end tests of the real launcher: one isolated
install (its own folders and log), its windows and its processes.

Tests run with VELORUM_BIN (the program) and SCREENSHOT_DIR set; they need
DISPLAY and a D-Bus session (scripts/test gives both). A test drives the page
as a player does, with keys and clicks through x11.py, and checks the outcome in
the log, the files and screenshots."""
import os
import pathlib
import re
import subprocess
import tempfile
import time

BIN = os.environ.get("VELORUM_BIN", "")
SHOTS = pathlib.Path(os.environ.get("SCREENSHOT_DIR", tempfile.gettempdir()))


class Launcher:
    """One isolated launcher install: its own data, user and runtime folders."""

    def __init__(self, root, **env):
        self.root = pathlib.Path(root)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("VELORUM_", "WEBVIEW2_", "XDG_"))}
        folders = {"VELORUM_DATA_DIR": "data", "VELORUM_USER_DIR": "user", "VELORUM_LOCAL_DIR": "local",
                   "VELORUM_DOCUMENTS_DIR": "docs", "XDG_RUNTIME_DIR": "run", "XDG_CONFIG_HOME": "config",
                   "XDG_DATA_HOME": "share", "XDG_CACHE_HOME": "cache"}
        for name, folder in folders.items():
            path = self.root / folder
            path.mkdir(mode=0o700, parents=True, exist_ok=True)
            self.env[name] = str(path)
        self.env.update(env)
        self.log_file = self.root / "data" / "logs" / "launcher.log"

    def start(self, *args):
        self.runs = getattr(self, "runs", 0) + 1
        output = open(self.root / f"output-{self.runs}.txt", "wb")
        with output:
            return subprocess.Popen([BIN, *args], env=self.env, stdout=output, stderr=subprocess.STDOUT)

    def output(self):
        """What the started programs wrote, for a failure message."""
        return "\n".join(path.read_text("utf-8", "replace")[-3000:] for path in sorted(self.root.glob("output-*.txt")))

    def lines(self):
        if not self.log_file.exists():
            return []
        return [re.sub(r"^\[\d+\] ", "", line) for line in self.log_file.read_text("utf-8").splitlines()]

    def wait_for_line(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.lines():
                if re.search(pattern, line):
                    return line
            time.sleep(0.05)
        raise AssertionError(f"no log line /{pattern}/ within {timeout} s; log:\n" + "\n".join(self.lines()))


def wait_for_windows(display, title, count, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        windows = display.viewable_windows(title)
        if len(windows) >= count:
            return windows
        time.sleep(0.05)
    raise AssertionError(f"{count} window(s) titled {title!r} did not appear within {timeout} s")


def launcher_processes():
    """Running processes of this program, by their executable."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == os.path.realpath(BIN):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def launcher_processes_of(launcher):
    """This test's launchers: the program, with this test's data folder."""
    mine = []
    for pid in launcher_processes():
        try:
            environ = pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if f"VELORUM_DATA_DIR={launcher.env['VELORUM_DATA_DIR']}".encode() in environ:
            mine.append(pid)
    return mine
