"""The README's run command as a newcomer meets it: `scripts/run` with no X
display starts its own Xvfb and icewm, and the program comes up in the tray
and answers Ctrl+Alt+S with the selection overlay; `brindlemoor-capture
--quit` then ends it, and scripts/run, with status 0.

    python3 tests/e2e/run_command.py BUILD_DIR

scripts/test runs it once after its build: scripts/run then finds the build up
to date and starts it. Its own folders (home, XDG) are private; its
screenshots go where the end-to-end tests' go.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import images  # noqa: E402
import xlib  # noqa: E402
from harness import (ARTIFACTS, OVERLAY_TITLE, TIMEOUT, check, process_tree,  # noqa: E402
                     wait_for)

ROOT = HERE.parents[1]
# scripts/run's own line, the display number read from it.
STARTED = re.compile(r"No X display: started a private Xvfb on (:\d+) with icewm")


def our_windows(x, pids):
    return [w for w in x.windows() if w.pid in pids]


def tray_icon(x, pids):
    """The program's XEmbed icon, taken in by the tray and shown."""
    return next((w for w in our_windows(x, pids)
                 if w.xembed is not None and w.parent != x.root and w.viewable), None)


def overlay(x, pids):
    return next((w for w in our_windows(x, pids) if w.title == OVERLAY_TITLE and w.viewable),
                None)


def screenshot(env, tmp, moment):
    path = tmp / "screen.xwd"
    subprocess.run(["xwd", "-root", "-silent", "-out", str(path)], env=env, check=True,
                   timeout=TIMEOUT)
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    images.write_png(ARTIFACTS / f"run-command-{moment}.png", images.read_xwd(path))


def main(build_dir):
    build_dir = Path(build_dir).resolve()
    exe = build_dir / "src" / "main" / "brindlemoor-capture"
    tmp = Path(tempfile.mkdtemp(prefix="bm-run-"))
    for sub in ("home", "config", "data", "cache", "runtime"):
        (tmp / sub).mkdir()
    os.chmod(tmp / "runtime", 0o700)
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                        "SESSION_MANAGER", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP")}
    env.update({"HOME": str(tmp / "home"), "XDG_CONFIG_HOME": str(tmp / "config"),
                "XDG_DATA_HOME": str(tmp / "data"), "XDG_CACHE_HOME": str(tmp / "cache"),
                "XDG_RUNTIME_DIR": str(tmp / "runtime"), "BM_BUILD_DIR": str(build_dir)})
    run = subprocess.Popen([str(ROOT / "scripts" / "run")], cwd=ROOT, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, start_new_session=True)
    output, display = [], []
    started = threading.Event()

    def read():
        for line in run.stdout:
            output.append(line)
            found = STARTED.search(line)
            if found and not display:
                display.append(found.group(1))
                started.set()
        started.set()
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    x = None
    try:
        # install-deps and an up-to-date build come first: a minute or so at most.
        check(started.wait(TIMEOUT * 5) and display,
              "scripts/run did not say it started a private Xvfb")
        env["DISPLAY"] = display[0]
        x = xlib.Display(display[0])
        # The program is a child of scripts/run (through dbus-run-session).
        pids = lambda: set(process_tree(run.pid))  # noqa: E731

        def alive():
            check(run.poll() is None, f"scripts/run ended with status {run.returncode}")
            return True
        wait_for(lambda: alive() and tray_icon(x, pids()), "the tray icon to show")
        screenshot(env, tmp, "tray")

        # On a loaded machine the first press can come before the shortcut is grabbed.
        for attempt in range(3):
            subprocess.run(["xdotool", "key", "ctrl+alt+s"], env=env, check=True, timeout=TIMEOUT)
            try:
                wait_for(lambda: alive() and overlay(x, pids()),
                         "Ctrl+Alt+S to show the selection overlay", timeout=20)
                break
            except AssertionError:
                if attempt == 2:
                    raise
        screenshot(env, tmp, "overlay")
        # Let go of the display first: --quit ends scripts/run, which ends its Xvfb, and a
        # connection still open then dies in Xlib's handler, which exits this test at once.
        x.close()
        x = None

        quit_run = subprocess.run([str(exe), "--quit"], env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=TIMEOUT)
        check(quit_run.returncode == 0,
              f"--quit ended with status {quit_run.returncode}: {quit_run.stderr.strip()}")
        code = run.wait(TIMEOUT)
        check(code == 0, f"scripts/run ended with status {code} after --quit")
        reader.join(TIMEOUT)
        print("".join(output), end="")
        print("run command: the tray icon showed, Ctrl+Alt+S showed the overlay, --quit ended it")
        return 0
    except Exception as error:
        print("".join(output), end="")
        print(f"run command FAILED: {error}")
        return 1
    finally:
        if x:
            x.close()
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGTERM)
            try:
                run.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait(5)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} BUILD_DIR")
    sys.exit(main(sys.argv[1]))
