#!/usr/bin/env python3
"""Start-up benchmark: from process start to the page's first `ui_ready`,
median of 10 runs of the real launcher under Xvfb, against the same count of
runs of a bare web-view window (bench/webkit_reference) in the same go,
interleaved so that both see the same machine load; each run starts once
every process of the one before has ended.

    bench/startup_to_ui_ready.py [build folder] [--runs N]   (default: build/linux, 10)

Prints both medians of the time to the first draw and of the processor time
the program and its web processes spent until then, and their ratios (the
target: the launcher within 1.1x of the bare window). Pin it to chosen cores
with taskset to keep other load out. Runs under its own Xvfb and D-Bus session
when there is no display.

The bare window runs the engine as the launcher ships it: the launcher has its
web process paint on the processor (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1, for
its memory), so the reference gets the same setting (a value in the caller's
environment wins for both). Measured on this machine, the setting does not
move either side's time to the first draw; it keeps the two doing the same
painting work."""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from launcher_env import end_tree, scratch_launcher_env, tree_cpu_seconds  # noqa: E402

TARGET = 1.1
top = pathlib.Path(__file__).resolve().parent.parent
parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default=str(top / "build" / "linux"))
parser.add_argument("--runs", type=int, default=10)
options = parser.parse_args()
build = pathlib.Path(options.build).resolve()
launcher = build / "src" / "launcher" / "velorum"
reference = build / "bench" / "webkit_reference"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--",
                           sys.executable, __file__, str(build), "--runs", str(options.runs)])


def launcher_once():
    root, env, log = scratch_launcher_env()
    start = time.monotonic()
    process = subprocess.Popen([str(launcher)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while b"ui ready after" not in (log.read_bytes() if log.exists() else b""):
            if process.poll() is not None or time.monotonic() - start > 60:
                raise SystemExit(f"the launcher did not report ui_ready (exit {process.poll()})")
            # Looked for often: the bare window's signal is read the moment it is written.
            time.sleep(0.0005)
        return time.monotonic() - start, tree_cpu_seconds(process.pid)
    finally:
        end_tree(process)
        shutil.rmtree(root, ignore_errors=True)


def reference_once():
    env = dict(os.environ)
    env.setdefault("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1")
    start = time.monotonic()
    process = subprocess.Popen([str(reference)], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        line = process.stdout.readline()
        elapsed = time.monotonic() - start
        if line.strip() != b"ready":
            raise SystemExit("the reference window did not report")
        return elapsed, tree_cpu_seconds(process.pid)
    finally:
        end_tree(process)


for program in (launcher, reference):
    if not program.exists():
        raise SystemExit(f"{program} is missing: build the project first")
launcher_once()  # one warm-up of the page cache and the shader caches
reference_once()
ours, bare = [], []
for _ in range(options.runs):
    ours.append(launcher_once())
    bare.append(reference_once())
wall = statistics.median(t for t, _ in ours), statistics.median(t for t, _ in bare)
cpu = statistics.median(c for _, c in ours), statistics.median(c for _, c in bare)
print(f"launcher start to ui_ready: median {wall[0] * 1000:.0f} ms over {options.runs} runs "
      f"(min {min(t for t, _ in ours) * 1000:.0f}, max {max(t for t, _ in ours) * 1000:.0f}), "
      f"processor {cpu[0]:.2f} s")
print(f"bare web-view window:       median {wall[1] * 1000:.0f} ms over {options.runs} runs "
      f"(min {min(t for t, _ in bare) * 1000:.0f}, max {max(t for t, _ in bare) * 1000:.0f}), "
      f"processor {cpu[1]:.2f} s")
rounds = sorted(a[0] / b[0] for a, b in zip(ours, bare))
print(f"ratio launcher / bare web view by round (same go): median {statistics.median(rounds):.2f}, "
      f"{rounds[0]:.2f} to {rounds[-1]:.2f}")
print(f"ratio launcher / bare web view: {wall[0] / wall[1]:.2f} in time, {cpu[0] / cpu[1]:.2f} in processor time "
      f"(target: {TARGET}x; {'met' if wall[0] / wall[1] <= TARGET else 'NOT met'})")
