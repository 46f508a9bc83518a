"""What the benchmarks share: a launcher run in a scratch folder of its own,
and its web process."""
import os
import pathlib
import signal
import tempfile
import time


def scratch_launcher_env():
    """A fresh scratch folder, the launcher's environment pointing every folder
    into it and the release service at a closed loopback port (no setting of
    the caller's own leaks in), and its log file."""
    root = pathlib.Path(tempfile.mkdtemp(prefix="velorum-bench-"))
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VELORUM_", "WEBVIEW2_"))}
    for name, folder in {"VELORUM_DATA_DIR": "data", "VELORUM_USER_DIR": "user", "VELORUM_LOCAL_DIR": "local",
                         "VELORUM_DOCUMENTS_DIR": "docs", "XDG_RUNTIME_DIR": "run"}.items():
        (root / folder).mkdir(mode=0o700)
        env[name] = str(root / folder)
    # The release service is a closed loopback port: the start-up update check
    # is refused at once and never reaches the public service.
    env["VELORUM_RELEASE_API"] = "http://127.0.0.1:9"
    return root, env, root / "data" / "logs" / "launcher.log"


def children(pid):
    found = []
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            found += [int(c) for c in (task / "children").read_text().split()]
        except OSError:
            pass
    return found


def descendants(pid):
    """Every process below pid, its grandchildren too."""
    found, todo = [], children(pid)
    while todo:
        child = todo.pop()
        found.append(child)
        try:
            todo += children(child)
        except OSError:
            pass
    return found


def end_tree(process, timeout=10):
    """Kills the process and every process below it, and waits until all of
    them are gone: a web process still tearing down would weigh on the next
    run measured."""
    tree = [process.pid] + descendants(process.pid)
    for each in tree:
        try:
            os.kill(each, signal.SIGKILL)
        except OSError:
            pass
    process.wait()
    begun = time.monotonic()
    while time.monotonic() - begun < timeout:
        alive = []
        for each in tree[1:]:
            try:
                state = pathlib.Path(f"/proc/{each}/stat").read_bytes().rsplit(b")", 1)[1].split()[0]
            except OSError:
                continue
            if state != b"Z":
                alive.append(each)
        if not alive:
            return
        time.sleep(0.005)


def tree_cpu_seconds(pid):
    """Processor seconds (user and system) spent so far by pid and every
    process below it that still runs."""
    total = 0
    for each in [pid] + descendants(pid):
        try:
            stat = pathlib.Path(f"/proc/{each}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(stat[11]) + int(stat[12])
    return total / os.sysconf("SC_CLK_TCK")


def web_process(pid):
    """The WebKit web process below the launcher (its grandchildren count)."""
    todo = children(pid)
    while todo:
        child = todo.pop()
        try:
            if "WebKitWebProcess" in pathlib.Path(f"/proc/{child}/cmdline").read_bytes().decode(errors="replace"):
                return child
        except OSError:
            continue
        todo += children(child)
    return None


def wait_for_ui_ready(process, log, timeout=60):
    """Waits for the launcher's log line of the page's first draw; answers its
    WebKit web process."""
    begun = time.monotonic()
    while b"ui ready after" not in (log.read_bytes() if log.exists() else b""):
        if process.poll() is not None or time.monotonic() - begun > timeout:
            raise SystemExit(f"the launcher did not report ui_ready (exit {process.poll()})")
        time.sleep(0.05)
    web = web_process(process.pid)
    if web is None:
        raise SystemExit("no WebKit web process found below the launcher")
    return web
