#!/usr/bin/env python3
"""Start-up benchmark: from process start to the page's first `ui_ready`,
median of 10 runs of the real launcher under Xvfb, against the same count of
runs of a bare web-view window (bench/webkit_reference) in the same go.

    bench/startup_to_ui_ready.py [build folder]     (default: build/linux)

Prints both medians and their ratio. Runs under its own Xvfb and D-Bus session
when there is no display."""
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from launcher_env import scratch_launcher_env  # noqa: E402

RUNS = 10
top = pathlib.Path(__file__).resolve().parent.parent
build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else top / "build" / "linux").resolve()
launcher = build / "src" / "launcher" / "velorum"
reference = build / "bench" / "webkit_reference"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--",
                           sys.executable, __file__, str(build)])


def launcher_once():
    root, env, log = scratch_launcher_env()
    start = time.monotonic()
    process = subprocess.Popen([str(launcher)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while b"ui ready after" not in (log.read_bytes() if log.exists() else b""):
            if process.poll() is not None or time.monotonic() - start > 60:
                raise SystemExit(f"the launcher did not report ui_ready (exit {process.poll()})")
            time.sleep(0.002)
        return time.monotonic() - start
    finally:
        process.kill()
        process.wait()
        shutil.rmtree(root, ignore_errors=True)


def reference_once():
    start = time.monotonic()
    process = subprocess.Popen([str(reference)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = process.stdout.readline()
    elapsed = time.monotonic() - start
    process.kill()
    process.wait()
    if line.strip() != b"ready":
        raise SystemExit("the reference window did not report")
    return elapsed


for program in (launcher, reference):
    if not program.exists():
        raise SystemExit(f"{program} is missing: build the project first")
launcher_once()  # one warm-up of the page cache and the shader caches
reference_once()
launcher_times, reference_times = [], []
for _ in range(RUNS):  # interleaved, so both see the same machine load
    launcher_times.append(launcher_once())
    reference_times.append(reference_once())
ours, bare = statistics.median(launcher_times), statistics.median(reference_times)
print(f"launcher start to ui_ready: median {ours * 1000:.0f} ms over {RUNS} runs "
      f"(min {min(launcher_times) * 1000:.0f}, max {max(launcher_times) * 1000:.0f})")
print(f"bare web-view window:       median {bare * 1000:.0f} ms over {RUNS} runs")
print(f"ratio launcher / bare web view: {ours / bare:.2f}  (target: launcher under 1000 ms)")
