#!/usr/bin/env python3
"""Page memory benchmark: the memory of the launcher's web process while the
home screen's background cycles once through its pictures (72 s), under Xvfb
at the window's own size.

    bench/page_memory.py [build folder] [--cycles N]     (default: build/linux, 1)

Prints the web process's resident memory once the page reported ui_ready and
every 12 s after (one picture each), then its peak; the target is under
300 MB. Runs under its own Xvfb and D-Bus session when there is no display."""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from launcher_env import scratch_launcher_env, wait_for_ui_ready  # noqa: E402

CYCLE_S = 72  # six pictures, 12 s each (the home screen's slide-show animation)
TARGET_MB = 300
top = pathlib.Path(__file__).resolve().parent.parent
parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default=str(top / "build" / "linux"))
parser.add_argument("--cycles", type=int, default=1)
options = parser.parse_args()
build = pathlib.Path(options.build).resolve()
launcher = build / "src" / "launcher" / "velorum"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--",
                           sys.executable, __file__, str(build), "--cycles", str(options.cycles)])
if not launcher.exists():
    raise SystemExit(f"{launcher} is missing: build the project first")


def memory_mb(pid, field):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1]) / 1024
    return 0.0


root, env, log = scratch_launcher_env()
process = subprocess.Popen([str(launcher)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    web = wait_for_ui_ready(process, log)
    print(f"web process {web}: {memory_mb(web, 'VmRSS'):.0f} MB resident at ui_ready")
    shown = time.monotonic()
    for step in range(1, 6 * options.cycles + 1):
        time.sleep(max(0.0, shown + step * CYCLE_S / 6 - time.monotonic()))
        print(f"  after picture {step}: {memory_mb(web, 'VmRSS'):.0f} MB resident", flush=True)
    peak = memory_mb(web, "VmHWM")
    print(f"web process after {options.cycles} cycle(s) of the home background: "
          f"{memory_mb(web, 'VmRSS'):.0f} MB resident, peak {peak:.0f} MB (target: under {TARGET_MB} MB)")
finally:
    process.kill()
    process.wait()
    shutil.rmtree(root, ignore_errors=True)
