#!/usr/bin/env python3
"""Page memory benchmark: the resident memory of the launcher's web process on
Home after a full cycle of its background pictures (72 s), against a bare
web-view window (bench/webkit_reference) showing the same pictures at the same
size, one after the other on the same 12 s beat, in the same go. Both run side
by side under one Xvfb with GPU acceleration on (the launcher's default).

    bench/page_memory.py [build folder] [--rounds N] [--cycles N]
                                         (default: build/linux, 3 rounds, 1 cycle)

Home needs a set-up game: build game_stand_in and run ctest -R e2e_set_up_game
in the build folder first (the window tests' set-up game is copied). Prints
each round's figures and the median ratio (the target: within 1.05x of the
bare window). Pin it to chosen cores with taskset to keep other load out. Runs
under its own Xvfb and D-Bus session when there is no display."""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from launcher_env import wait_for_ui_ready, web_process  # noqa: E402

CYCLE_S = 72  # six pictures, 12 s each (the home screen's slide show)
TARGET = 1.05
top = pathlib.Path(__file__).resolve().parent.parent
parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default=str(top / "build" / "linux"))
parser.add_argument("--rounds", type=int, default=3)
parser.add_argument("--cycles", type=int, default=1)
options = parser.parse_args()
build = pathlib.Path(options.build).resolve()
launcher = build / "src" / "launcher" / "velorum"
reference = build / "bench" / "webkit_reference"
pictures = build / "src" / "launcher" / "page-assets" / "assets" / "backgrounds"
set_up_game = build / "e2e" / "set-up-game"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--",
                           sys.executable, __file__, str(build), "--rounds", str(options.rounds),
                           "--cycles", str(options.cycles)])
for needed in (launcher, reference):
    if not needed.exists():
        raise SystemExit(f"{needed} is missing: build the project first")
if not (set_up_game / "install" / "version.json").is_file():
    raise SystemExit(f"Home needs a set-up game: run ctest -R e2e_set_up_game in {build} first")

os.environ["VELORUM_BIN"] = str(launcher)
os.environ["VELORUM_SET_UP_GAME"] = str(set_up_game)
sys.path.insert(0, str(top / "tests" / "launcher" / "e2e"))
from harness import Launcher, copy_set_up_game  # noqa: E402

# The same pictures at the window's size, each shown for 12 s in turn: what a
# plain page does to show them.
REFERENCE_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; overflow: hidden; background: #0a0c14; }
img { position: absolute; inset: 0; width: 100%; height: 100%; object-fit: cover; object-position: 60% 30%;
      display: none; }
img.on { display: block; }
</style></head><body>
IMAGES
<script>
var shown = 0, all = document.images;
all[0].className = 'on';
setInterval(function() {
  all[shown].className = '';
  shown = (shown + 1) % all.length;
  all[shown].className = 'on';
}, 12000);
requestAnimationFrame(function() { window.webkit.messageHandlers.ready.postMessage(''); });
</script></body></html>
"""


def resident_mb(pid, field="VmRSS"):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1]) / 1024
    return 0.0


def one_round(scratch):
    page = scratch / "reference.html"
    names = sorted(p.name for p in pictures.iterdir())
    for name in names:
        shutil.copy2(pictures / name, scratch / name)
    page.write_text(REFERENCE_PAGE.replace("IMAGES", "\n".join(f'<img src="{n}" alt="">' for n in names)))
    install = Launcher(scratch / "launcher", copy_set_up_game(scratch / "launcher"))
    ours = subprocess.Popen([str(install.program)], env=install.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    bare = subprocess.Popen([str(reference), str(page)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        our_web = wait_for_ui_ready(ours, install.log_file)
        if bare.stdout.readline().strip() != b"ready":
            raise SystemExit("the reference window did not report")
        bare_web = web_process(bare.pid)
        begun = time.monotonic()
        steps = 6 * options.cycles
        for step in range(1, steps + 1):
            time.sleep(max(0.0, begun + step * CYCLE_S / 6 + 1 - time.monotonic()))
            print(f"    after picture {step}: launcher {resident_mb(our_web):.0f} MB, "
                  f"bare window {resident_mb(bare_web):.0f} MB", flush=True)
        return (resident_mb(our_web), resident_mb(bare_web), resident_mb(our_web, "VmHWM"),
                resident_mb(bare_web, "VmHWM"))
    finally:
        for process in (ours, bare):
            process.kill()
            process.wait()


results = []
for number in range(1, options.rounds + 1):
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="velorum-bench-"))
    (scratch / "launcher").mkdir()
    try:
        print(f"round {number}:", flush=True)
        results.append(one_round(scratch))
        ours, bare, our_peak, bare_peak = results[-1]
        print(f"  web process after {options.cycles} cycle(s): launcher's Home {ours:.0f} MB (peak {our_peak:.0f}), "
              f"bare window {bare:.0f} MB (peak {bare_peak:.0f}), ratio {ours / bare:.2f}", flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
ratio = statistics.median(ours / bare for ours, bare, _, _ in results)
print(f"launcher's Home: median {statistics.median(r[0] for r in results):.0f} MB, bare window with the same "
      f"pictures: median {statistics.median(r[1] for r in results):.0f} MB over {len(results)} rounds")
print(f"ratio Home / bare window: {ratio:.2f} (target: {TARGET}x; {'met' if ratio <= TARGET else 'NOT met'})")
