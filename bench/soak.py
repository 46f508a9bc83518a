#!/usr/bin/env python3
"""Soak: the real launcher under Xvfb for a long run (30 minutes by default)
while its page calls every reading command in a loop (the soak build,
bench/soak/), and once a minute a game is started and stopped.

    bench/soak.py [build folder] [--minutes N] [--every S]   (default: build/linux, 30, 60)

Prints the launcher's and its web process's resident memory, threads and open
files at the start, after the first five minutes (the settled figure), every
`--every` seconds and at the end, then the growth from the settled figure to
the end; the target is no growth beyond 5 %. Kept out of CI: run it by hand.
Runs under its own Xvfb and D-Bus session when there is no display."""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from launcher_env import scratch_launcher_env, wait_for_ui_ready  # noqa: E402

SETTLE_S = 300
TARGET_GROWTH = 0.05
top = pathlib.Path(__file__).resolve().parent.parent
parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default=str(top / "build" / "linux"))
parser.add_argument("--minutes", type=float, default=30)
parser.add_argument("--every", type=float, default=60)
options = parser.parse_args()
build = pathlib.Path(options.build).resolve()
launcher = build / "bench" / "velorum_soak"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--",
                           sys.executable, __file__, str(build), "--minutes", str(options.minutes),
                           "--every", str(options.every)])
if not launcher.exists():
    raise SystemExit(f"{launcher} is missing: build the target velorum_soak first")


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


def start_and_stop_game(run):
    """One game started and stopped through the stand-in game program. The
    launcher has no game start to call yet: once it has, start the game here
    (the page's play command against a stand-in program set up in `run`),
    wait for it to run, stop it, and wait for the launcher to see it end."""
    return False


root, env, log = scratch_launcher_env()
process = subprocess.Popen([str(launcher)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    web = wait_for_ui_ready(process, log)

    def sample():
        return {"launcher": figures(process.pid), "web": figures(web)}

    start = time.monotonic()
    first = sample()
    print(line("start", first), flush=True)
    settled = None
    games = 0
    end = start + options.minutes * 60
    next_sample = start + options.every
    while time.monotonic() < end:
        if process.poll() is not None:
            raise SystemExit(f"the launcher ended during the soak (exit {process.returncode})")
        time.sleep(max(0.0, min(next_sample, end) - time.monotonic()))
        games += start_and_stop_game({"root": root, "env": env, "pid": process.pid})
        now = sample()
        elapsed = time.monotonic() - start
        if settled is None and elapsed >= min(SETTLE_S, options.minutes * 60 / 6):
            settled = now
            print(line(f"settled {elapsed / 60:.0f} min", now), flush=True)
        elif time.monotonic() < end:
            print(line(f"{elapsed / 60:.1f} min", now), flush=True)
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
    print(f"games started and stopped: {games}")
    print(f"largest growth after settling: {worst * 100:+.1f} % (target: at most {TARGET_GROWTH * 100:.0f} %)")
finally:
    process.kill()
    process.wait()
    shutil.rmtree(root, ignore_errors=True)
