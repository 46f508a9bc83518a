#!/usr/bin/env python3
"""Soak: the real launcher under Xvfb for a long run (30 minutes by default)
while its page calls every reading command in a loop (the soak build,
bench/soak/), and once a minute starts a game and stops it.

    bench/soak.py [build folder] [--minutes N] [--every S]   (default: build/linux, 30, 60)

The launcher runs on a copy of the set-up game the window tests make (ctest -R
e2e_set_up_game makes <build>/e2e/set-up-game) with the stand-in game as its
game program: it puts a save on the card and runs until it is stopped, so each
game goes through the card's build and read-back. The games started and ended
are counted from the launcher's log.

Prints the launcher's and its web process's resident memory, threads and open
files at the start, after the first five minutes (the settled figure), every
`--every` seconds and at the end, then the growth from the settled figure to
the end; the target is no growth beyond 5 %. Kept out of CI: run it by hand.
Runs under its own Xvfb and D-Bus session when there is no display."""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from launcher_env import wait_for_ui_ready  # noqa: E402

SETTLE_S = 300
TARGET_GROWTH = 0.05
GAME_SAVE_SEED = 7
top = pathlib.Path(__file__).resolve().parent.parent
parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default=str(top / "build" / "linux"))
parser.add_argument("--minutes", type=float, default=30)
parser.add_argument("--every", type=float, default=60)
options = parser.parse_args()
build = pathlib.Path(options.build).resolve()
launcher = build / "bench" / "velorum_soak"
game_stand_in = build / "tests" / "support" / "game_stand_in"
set_up_game = build / "e2e" / "set-up-game"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--",
                           sys.executable, __file__, str(build), "--minutes", str(options.minutes),
                           "--every", str(options.every)])
if not launcher.exists():
    raise SystemExit(f"{launcher} is missing: build the target velorum_soak first")
if not game_stand_in.exists() or not (set_up_game / "install" / "version.json").is_file():
    raise SystemExit(f"the soak plays a set-up game with the stand-in game: build game_stand_in and run "
                     f"ctest -R e2e_set_up_game in {build} first")

# The window tests' harness copies the set-up game with the program it is given.
os.environ["VELORUM_BIN"] = str(launcher)
os.environ["VELORUM_SET_UP_GAME"] = str(set_up_game)
sys.path.insert(0, str(top / "tests" / "launcher" / "e2e"))
from harness import Launcher, copy_set_up_game  # noqa: E402


def figures(pid):
    """Resident memory (MB), threads, open files and processor seconds of one process."""
    status = pathlib.Path(f"/proc/{pid}/status").read_text().splitlines()
    field = {line.split(":")[0]: line.split(":")[1].split() for line in status if ":" in line}
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    stat = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    cpu = (int(stat[11]) + int(stat[12])) / os.sysconf("SC_CLK_TCK")
    return {"rss": int(field["VmRSS"][0]) / 1024, "threads": int(field["Threads"][0]), "files": fds, "cpu": cpu}


def line(label, named):
    parts = [f"{name} {f['rss']:.0f} MB, {f['threads']} threads, {f['files']} open files, {f['cpu']:.0f} cpu-s"
             for name, f in named.items()]
    return f"{label:>12}: " + "; ".join(parts)


def games(log):
    """The games the launcher started and saw end, by its log."""
    text = log.read_text("utf-8", "replace") if log.exists() else ""
    started = len(re.findall(r"^(?:\[\d+\] )?game started, session ", text, re.MULTILINE))
    ended = len(re.findall(r"^(?:\[\d+\] )?game ended: ", text, re.MULTILINE))
    return started, ended


def vulkan_stand_in():
    """The stand-in Vulkan driver the build was configured with: Play checks for a renderer that runs."""
    found = re.search(r"^VELORUM_VULKAN_STAND_IN:INTERNAL=(.*)$", (build / "CMakeCache.txt").read_text(),
                      re.MULTILINE)
    return found.group(1) if found else ""


root = pathlib.Path(tempfile.mkdtemp(prefix="velorum-soak-"))
program = copy_set_up_game(root)
game_folder = root / "install" / "game"
game_folder.mkdir(parents=True, exist_ok=True)
shutil.copy2(game_stand_in, game_folder / "kz7vulkan")
(game_folder / "stand-in.env").write_text(f"STAND_IN_GAME_END=hang\nSTAND_IN_GAME_SAVE={GAME_SAVE_SEED}\n")
vulkan = vulkan_stand_in()
install = Launcher(root, program, **({"VK_ICD_FILENAMES": vulkan} if vulkan else {}))
log = install.log_file
process = subprocess.Popen([str(program)], env=install.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    web = wait_for_ui_ready(process, log)

    def sample():
        return {"launcher": figures(process.pid), "web": figures(web)}

    start = time.monotonic()
    first = sample()
    print(line("start", first), flush=True)
    settled = None
    end = start + options.minutes * 60
    next_sample = start + options.every
    while time.monotonic() < end:
        if process.poll() is not None:
            raise SystemExit(f"the launcher ended during the soak (exit {process.returncode})")
        time.sleep(max(0.0, min(next_sample, end) - time.monotonic()))
        now = sample()
        elapsed = time.monotonic() - start
        played = "; games started %d, ended %d" % games(log)
        if settled is None and elapsed >= min(SETTLE_S, options.minutes * 60 / 6):
            settled = now
            print(line(f"settled {elapsed / 60:.0f} min", now) + played, flush=True)
        elif time.monotonic() < end:
            print(line(f"{elapsed / 60:.1f} min", now) + played, flush=True)
        next_sample += options.every
    last = sample()
    print(line("end", last))
    settled = settled or first
    worst = 0.0
    for name in last:
        for key in ("rss", "threads", "files"):
            growth = (last[name][key] - settled[name][key]) / max(settled[name][key], 1)
            worst = max(worst, growth)
            print(f"  {name} {key}: {settled[name][key]:.0f} -> {last[name][key]:.0f} ({growth * 100:+.1f} %)")
    started, ended = games(log)
    print(f"games started: {started}, ended: {ended}")
    failures = [entry for entry in install.lines() if re.search(r"could not|not harvested|failed", entry)]
    if failures:
        print("log lines of failures:\n  " + "\n  ".join(failures[-5:]))
    print(f"largest growth after settling: {worst * 100:+.1f} % (target: at most {TARGET_GROWTH * 100:.0f} %)")
finally:
    process.kill()
    process.wait()
    shutil.rmtree(root, ignore_errors=True)
