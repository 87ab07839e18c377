"""End-to-end harness: the real program on a private X desktop.

A Session starts its own Xvfb (display number chosen by the server through
-displayfd), a private D-Bus session bus from dbus-run-session, optionally
icewm (window manager, work area and XEmbed tray), and then the program with
private XDG folders in a temporary directory. Input goes through xdotool;
windows are read from the server's window tree (xlib.py). Everything started
is killed when the session ends, also when a case fails, and a last sweep
kills any process that still carries the session's marker variable.

Cases are functions named case_* in a case file; run_cases() runs them in
the order they are defined and exits non-zero when one fails. Screenshots of
notable moments go to tests/e2e/artifacts/ (or $BM_E2E_ARTIFACTS).

    python3 tests/e2e/test_region.py build/src/main/brindlemoor-capture [case_name ...]

BM_E2E_KEEP=1 keeps the session's folder (logs, library); BM_E2E_TIMEOUT sets
the longest wait for any one step (60 s).

A sanitizer's report in the program's log (a sanitized build of it) fails the
case that ran it, even when the case itself saw nothing wrong.
"""

import json
import os
import queue
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import images  # noqa: E402
import xlib  # noqa: E402

APP_ID = "com.brindlemoor.capture"
MAIN_TITLE = "Brindlemoor Capture"
OVERLAY_TITLE = "Brindlemoor Capture \u2014 Select region"
PREVIEW_TITLE = "Brindlemoor Capture \u2014 Screenshot"
ARTIFACTS = Path(os.environ.get("BM_E2E_ARTIFACTS", HERE / "artifacts"))

# Generous: a loaded CI machine may take many times longer than a quiet one.
TIMEOUT = float(os.environ.get("BM_E2E_TIMEOUT", "60"))

# The first line of an ASan, LSan or UBSan report.
SANITIZER_REPORT = re.compile(rb"^==\d+==ERROR: \w+Sanitizer|^\S+:\d+:\d+: runtime error: ", re.M)
# A critical warning of GTK, GDK or GLib (GObject, GIO): a call the toolkit refused,
# whatever else went on working.
TOOLKIT_CRITICAL = re.compile(rb"^.*\b(?:Gtk|Gdk|GLib(?:-GObject|-GIO)?)-CRITICAL \*\*.*$", re.M)

# What icewm shows besides the tray changes on its own (clock, load meters, the
# workspace popup at start, tooltips): off, so two grabs of an idle screen are equal.
ICEWM_PREFERENCES = """\
TaskBarShowClock=0
TaskBarShowAPMStatus=0
TaskBarShowCPUStatus=0
TaskBarShowMEMStatus=0
TaskBarShowNetStatus=0
TaskBarShowMailboxStatus=0
TaskBarShowWorkspaces=0
TaskBarShowCollapseButton=0
ShowWorkspaceStatus=0
ToolTipDelay=5000
"""


def _die_with_parent():
    # The children go when this process goes, even if it is killed outright.
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def free_listening_port():
    """A loopback port free now, taken below the kernel's ephemeral range: a
    port the kernel handed out would be free again once the probe closes, and
    any outgoing connection of the parallel tests could take it before the
    program binds it."""
    low = 32768
    try:
        low = int(Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    chooser = random.SystemRandom()
    for _ in range(200):
        port = chooser.randrange(10000, max(low, 10001))
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free loopback port below the ephemeral range")


def process_tree(root):
    """`root` and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        todo.extend(children.get(pid, []))
    return pids


def wait_for(predicate, what, timeout=None, interval=0.02):
    """Polls until predicate() gives a true value and returns it."""
    deadline = time.monotonic() + (TIMEOUT if timeout is None else timeout)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def stays(predicate, what, seconds=2.0, interval=0.05):
    """Checks that predicate() holds for a whole observation period: the way to
    see that something does not happen."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not predicate():
            raise AssertionError(what)
        time.sleep(interval)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def check_same_pixels(actual, expected, what):
    count, first = actual.differences(expected)
    check(count == 0, f"{what}: {count} pixels differ, first (x, y, stored, expected): {first}")


def check_solid(image, rect, colour, what):
    x, y, width, height = rect
    check(image.crop(x, y, width, height).rgb == bytes(colour) * (width * height),
          f"{what} at {rect} is not all {colour}")


class Client:
    """A stand-in for another program (xclient.py)."""

    def __init__(self, proc, window, grab):
        self.proc, self.window, self.grab = proc, window, grab
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self._lines.put(line.strip())

    def keys(self):
        out = []
        while not self._lines.empty():
            line = self._lines.get()
            if line.startswith("key "):
                out.append(line)
        return out


class Session:
    def __init__(self, exe, name, size=(1024, 768), wm=True, preferences=None, inspector=False):
        self.exe, self.name, self.size, self.wm = str(exe), name, size, wm
        self.preferences = preferences
        self.inspector_port = None
        self._inspector = None
        self._want_inspector = inspector
        self.procs = []  # (label, Popen), in start order
        self.program = None
        self.x = None
        self.marker = None
        self.sanitizer_report = None
        self.criticals = []

    # ---- life cycle --------------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            try:
                self.screenshot("failure")
            except Exception as error:  # the desktop may be what failed
                print(f"  (no failure screenshot: {error})")
            self.dump_logs()
        self.stop()
        if self.sanitizer_report:
            print(f"  --- sanitizer report of the program ---\n{self.sanitizer_report}")
            if kind is None:
                raise AssertionError("the program's log holds a sanitizer report")
        if self.criticals and kind is None:
            raise AssertionError("the program's output holds critical warnings:\n  " +
                                 "\n  ".join(self.criticals[:10]))
        return False

    def start(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="bm-e2e-"))
        self.marker = str(self.tmp)
        for sub in ("home", "config", "data", "cache", "runtime", "icewm", "logs"):
            (self.tmp / sub).mkdir()
        os.chmod(self.tmp / "runtime", 0o700)
        (self.tmp / "icewm" / "preferences").write_text(ICEWM_PREFERENCES)
        # Debian's icewm binds Ctrl+Alt+S (and others) to launch programs, which
        # would take the combination before the program can; no bindings here.
        (self.tmp / "icewm" / "keys").write_text("")
        if self.preferences is not None:
            folder = self.tmp / "config" / APP_ID
            folder.mkdir(parents=True)
            (folder / "preferences.json").write_text(json.dumps(self.preferences))

        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                            "SESSION_MANAGER", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP")}
        env.update({
            "BM_E2E_SESSION": self.marker,
            "HOME": str(self.tmp / "home"),
            "XDG_CONFIG_HOME": str(self.tmp / "config"),
            "XDG_DATA_HOME": str(self.tmp / "data"),
            "XDG_CACHE_HOME": str(self.tmp / "cache"),
            "XDG_RUNTIME_DIR": str(self.tmp / "runtime"),
            "ICEWM_PRIVCFG": str(self.tmp / "icewm"),
            "NO_AT_BRIDGE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "GDK_BACKEND": "x11",
        })
        self.env = env
        if self._want_inspector:
            # WebKit's own remote inspector, to read what the pages hold; the
            # program knows nothing of it.
            self.inspector_port = free_listening_port()
            env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{self.inspector_port}"

        read_end, write_end = os.pipe()
        w, h = self.size
        self._spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                             f"{w}x{h}x24", "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + TIMEOUT
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                raise RuntimeError("Xvfb did not report a display number")
            number += chunk
        os.close(read_end)
        env["DISPLAY"] = ":" + number.decode().strip()
        self.x = xlib.Display(env["DISPLAY"])

        bus = self._spawn("dbus", ["dbus-run-session", "--", "sh", "-c",
                                   'printf "%s\\n" "$DBUS_SESSION_BUS_ADDRESS"; '
                                   "exec sleep 1000000"], stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-run-session gave no bus address")
        env["DBUS_SESSION_BUS_ADDRESS"] = address

        if self.wm:
            self._spawn("icewm", ["icewm"])
            # icewm publishes a work area of the whole screen first and takes
            # its taskbar out of it a moment later; windows placed in between
            # would be measured against the wrong area.
            screen_height = self.x.attributes(self.x.root).height
            wait_for(lambda: self.x.cardinals(self.x.root, "_NET_SUPPORTING_WM_CHECK") and
                     self.x.selection_owner("_NET_SYSTEM_TRAY_S0") and
                     (self.x.work_area() or (0, 0, 0, screen_height))[3] < screen_height,
                     "icewm to manage the screen, own the tray and keep its taskbar out of the work area")

    def _spawn(self, label, argv, stdout=None, before_exec=None, **kw):
        def prepare():
            _die_with_parent()
            if before_exec:
                before_exec()
        log = open(self.tmp / "logs" / f"{label}.log", "ab")
        proc = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=stdout or log, stderr=log, start_new_session=True,
                                preexec_fn=prepare, **kw)
        self.procs.append((label, proc))
        return proc

    def _drop_inspector(self):
        if self._inspector:
            self._inspector.close()
            self._inspector = None

    def stop(self):
        self._drop_inspector()
        # Before the server goes: Xlib ends the process on a lost connection.
        if self.x:
            self.x.close()
            self.x = None
        for label, proc in reversed(self.procs):
            self._end(proc, grace=5.0 if label == "program" else 2.0)
        self.procs.clear()
        self._sweep()
        self._read_sanitizer_report()
        if os.environ.get("BM_E2E_KEEP"):
            print(f"  (kept {self.tmp})")
        elif getattr(self, "tmp", None):
            shutil.rmtree(self.tmp, ignore_errors=True)

    @staticmethod
    def _end(proc, grace):
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                pass
        # The group too: helpers of the process (web processes, bus services).
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            pass
        for stream in (proc.stdout, proc.stderr):
            if stream:
                stream.close()

    def _sweep(self):
        if not self.marker:
            return
        needle = f"BM_E2E_SESSION={self.marker}".encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if needle in f.read().split(b"\0"):
                        os.kill(int(entry), signal.SIGKILL)
            except (OSError, ProcessLookupError):
                continue

    def _read_sanitizer_report(self, text=None):
        """Keeps the first sanitizer report of the program and every critical
        warning of the toolkit (its log, once every start has ended, or the
        output of a start run to its end)."""
        if text is None:
            log = getattr(self, "tmp", None) and self.tmp / "logs" / "program.log"
            text = log.read_bytes() if log and log.exists() else b""
        self.criticals += [m.group(0).decode(errors="replace").strip()
                           for m in TOOLKIT_CRITICAL.finditer(text)]
        found = not self.sanitizer_report and SANITIZER_REPORT.search(text)
        if found:
            lines = text[found.start():].decode(errors="replace").splitlines()
            self.sanitizer_report = "\n".join(lines[:80])

    def dump_logs(self):
        for log in sorted((self.tmp / "logs").glob("*.log")):
            text = log.read_text(errors="replace").strip()
            if text:
                tail = "\n".join(text.splitlines()[-40:])
                print(f"  --- {log.name} (last lines) ---\n{tail}")

    # ---- the program -------------------------------------------------------------------

    def launch(self, *args, ready=True, before_exec=None):
        """Starts the program; by default waits until it can be reached: its
        tray icon is embedded, or without a tray host its main window shows.
        before_exec runs in the child just before the program is executed
        (after Python has reset the signals it ignores)."""
        # The pages of an earlier start, ended or killed, went with it: this
        # start's pages get connections of their own.
        self._drop_inspector()
        self.program = self._spawn("program", [self.exe, *args], before_exec=before_exec)
        if ready:
            what = "the tray icon to be embedded" if self.wm else "the main window to show"
            wait_for(lambda: self._check_alive() and
                     (self.tray_icon() if self.wm else self.main_window(viewable=True)),
                     what)
            if self.inspector_port:
                # Every start's main page comes up: one left on about:blank fails
                # here, naming what the inspector listed, whatever the case checks.
                self.evaluate("/index.html", "true")
        return self.program

    def quit_program(self):
        """Asks the running program to quit (a second start with --quit) and waits;
        gives the exit status of the running program."""
        # Its pages go with it; a later start gets fresh inspector connections.
        self._drop_inspector()
        proc = self.program
        self.run_program("--quit")
        try:
            code = proc.wait(TIMEOUT)
        finally:
            self._end(proc, grace=1.0)
            self.procs = [(label, p) for label, p in self.procs if p is not proc]
        return code

    def run_program(self, *args, timeout=None):
        """Runs another start of the program to its end."""
        done = subprocess.run([self.exe, *args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=TIMEOUT if timeout is None else timeout,
                              preexec_fn=_die_with_parent)
        self._read_sanitizer_report(done.stderr)
        return done

    def evaluate(self, url_end, expression):
        """The JSON value of a script expression (a promise's once settled) in the
        page whose URL ends with url_end; needs Session(inspector=True)."""
        check(self.inspector_port, "the session was started without the inspector")
        if self._inspector is None:
            from test_scrolling import Inspector  # the inspector client lives there
            self._inspector = Inspector(self.inspector_port)
        return self._inspector.page(url_end).evaluate(expression)

    def act(self, url_end, expression):
        """Runs expression in the page whose URL ends with url_end for its effect,
        such as a click that closes that very page: the call ends when the page
        has answered or has gone away. Wait on the state the action brings."""
        self.evaluate(url_end, "true")  # the inspector and the page, once
        self._inspector.act(url_end, expression)

    def collect_events(self, *names):
        """From now on the main page keeps the named events in window.seen, each
        as (name, payload); seen_events() reads them. Needs Session(inspector=True)."""
        listens = ", ".join(f"__BRINDLEMOOR__.listen({json.dumps(n)}, (p) => window.seen.push("
                            f"[{json.dumps(n)}, p.payload]))" for n in names)
        self.evaluate("/index.html", f"(window.seen = [], Promise.all([{listens}]).then(() => true))")

    def seen_events(self):
        return [tuple(e) for e in self.evaluate("/index.html", "window.seen")]

    def wait_capture_ended(self, capture_id, what=None):
        """Waits for the program to end the capture that stored capture_id. Its
        record is on disk before the capture has ended (its windows come back,
        its claim on the one capture slot ends, its preview is made), so a
        shortcut sent on the record alone can meet the capture still under way
        and be refused as busy. The capture's last step sends "captures-changed"
        with its id: collect_events("captures-changed") before the capture."""
        wait_for(lambda: ("captures-changed", capture_id) in self.seen_events(),
                 what or f"the capture {capture_id} to end")

    def forget_pages(self):
        """Drops the connections to the pages: the next evaluate makes new ones
        (after the pages loaded again, in another web process)."""
        self._drop_inspector()

    def startup_warning(self):
        """What the main page gets from the startup_warning command."""
        return self.evaluate("/index.html", "__BRINDLEMOOR__.invoke('startup_warning')")

    def _check_alive(self):
        code = self.program.poll()
        if code is not None:
            raise AssertionError(f"the program exited with status {code}")
        return True

    def program_pids(self):
        """The program and every process below it (web and network processes)."""
        return process_tree(self.program.pid)

    def our_windows(self):
        pids = set(self.program_pids())
        return [w for w in self.x.windows() if w.pid in pids]

    def tray_icon(self):
        """Our XEmbed icon when the tray has taken it in and shows it."""
        for w in self.our_windows():
            if w.xembed is not None and w.parent != self.x.root and w.viewable:
                return w
        return None

    def windows_titled(self, title, viewable=None):
        return [w for w in self.our_windows()
                if w.title == title and w.xembed is None and
                (viewable is None or w.viewable == viewable)]

    def main_window(self, viewable=None):
        found = self.windows_titled(MAIN_TITLE, viewable)
        return found[0] if found else None

    def overlay(self, viewable=None):
        found = self.windows_titled(OVERLAY_TITLE, viewable)
        return found[0] if found else None

    def open_region_overlay(self):
        """Ctrl+Alt+S until the selection overlay shows: on a loaded machine the
        first press can come before the shortcut is grabbed."""
        for attempt in range(3):
            self.key("ctrl+alt+s")
            try:
                return wait_for(lambda: self.overlay(viewable=True), "the region overlay",
                                timeout=20)
            except AssertionError:
                if attempt == 2:
                    raise

    def previews(self, viewable=None):
        return self.windows_titled(PREVIEW_TITLE, viewable)

    def visible_windows(self):
        """Our viewable windows other than the tray icon and what it holds. The
        icon is known by its XEmbed info in the same listing: asked for apart,
        it can be missed while the tray maps it again, and then counted."""
        windows = self.our_windows()
        icons = {w.id for w in windows if w.xembed is not None}
        return [w for w in windows
                if w.viewable and w.id not in icons and w.parent not in icons]

    # ---- other programs ----------------------------------------------------------------

    def client(self, window=None, colour=(0x20, 0x80, 0xC0), title="Other program", grab=None,
               paint=None, paint_delay=0):
        """Another program; with paint, `colour` is only its window's background and it
        paints `paint` over it paint_delay milliseconds after each exposure."""
        argv = [sys.executable, str(HERE / "xclient.py"), "--colour", "%02x%02x%02x" % colour,
                "--title", title]
        if window:
            argv += ["--window", window]
        if paint:
            argv += ["--paint", "%02x%02x%02x" % paint, "--paint-delay", str(paint_delay)]
        if grab:
            argv += ["--grab", grab]
        proc = self._spawn(f"client-{len(self.procs)}", argv, stdout=subprocess.PIPE, text=True)
        line = proc.stdout.readline().strip()
        check(line.startswith("ready "), f"the helper client did not start: {line!r}")
        fields = dict(part.split("=") for part in line.split()[1:])
        client = Client(proc, int(fields["window"], 16), fields["grab"])
        if window:
            wait_for(lambda: self.x.viewable(client.window), "the helper window to show")
        return client

    def start_other(self, label, argv):
        """Starts another program on the session's desktop; it ends with the session."""
        return self._spawn(label, argv)

    def offer_clipboard(self, path, target):
        """Another program (xclip) owns the clipboard with the file's bytes as
        `target` until it is taken over; gives once the offer is readable."""
        self._spawn(f"xclip-{len(self.procs)}",
                    ["xclip", "-selection", "clipboard", "-t", target, "-i", str(path)])

        def offered():
            out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"],
                                 env=self.env, capture_output=True, timeout=TIMEOUT)
            return target.encode() in out.stdout.split()
        wait_for(offered, f"the clipboard to offer {target}")

    def frame(self, window):
        """(x, y, width, height) of a client window with the window manager's frame."""
        w = self.x.describe(window, 0)
        left, right, top, bottom = self.x.cardinals(window, "_NET_FRAME_EXTENTS") or (0, 0, 0, 0)
        return (w.x - left, w.y - top, w.width + left + right, w.height + top + bottom)

    def activate(self, window):
        """Gives window the focus through the window manager and waits for it."""
        self.xdotool("windowactivate", "--sync", str(window))
        wait_for(lambda: self.x.active_window() == window, "the helper window to become active")

    def takes_keys(self, window):
        """Whether the window manager has made window the active one and the
        keyboard focus lies inside it: keys pressed now reach it."""
        if self.x.active_window() != window:
            return False
        focus = self.x.input_focus()
        return focus > 1 and self.x.toplevel(focus) == self.x.toplevel(window)

    def primary_selection(self):
        """The text of the PRIMARY selection, or None while nobody owns it: a
        GTK entry offers its selected text there."""
        out = subprocess.run(["xclip", "-o", "-selection", "primary"], env=self.env,
                             capture_output=True, timeout=TIMEOUT)
        return out.stdout.decode(errors="replace") if out.returncode == 0 else None

    # ---- input -------------------------------------------------------------------------

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=TIMEOUT,
                       stdout=subprocess.DEVNULL)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def numlock_on(self):
        out = subprocess.run(["xset", "q"], env=self.env, capture_output=True, text=True,
                             timeout=TIMEOUT).stdout
        found = re.search(r"Num Lock:\s+(on|off)", out)
        check(found, f"xset q shows no Num Lock state: {out!r}")
        return found.group(1) == "on"

    # ---- the screen --------------------------------------------------------------------

    def set_root_pattern(self, pattern):
        path = self.tmp / "tile.xbm"
        path.write_text(pattern.xbm())
        subprocess.run(["xsetroot", "-bitmap", str(path), "-fg",
                        pattern.colour(pattern.FOREGROUND), "-bg",
                        pattern.colour(pattern.BACKGROUND)],
                       env=self.env, check=True, timeout=TIMEOUT)

    def grab_screen(self, window=None):
        """The X server's own pixels of the whole screen (xwd, one GetImage of the root),
        or only of the screen under one window: a small grab is quick on a loaded machine."""
        path = self.tmp / "screen.xwd"
        what = ["-root"] if window is None else ["-id", str(window), "-nobdrs"]
        # xwd -screen reads the attributes of the windows it covers; one that goes away
        # meanwhile (a browser's popup, a tooltip) fails it with BadWindow: grab again.
        for _ in range(3):
            done = subprocess.run(["xwd", *what, "-screen", "-silent", "-out", str(path)],
                                  env=self.env, capture_output=True, timeout=TIMEOUT)
            if done.returncode == 0:
                break
        check(done.returncode == 0,
              f"xwd failed: {done.stderr.decode(errors='replace').strip()}")
        return images.read_xwd(path)

    def screenshot(self, moment):
        """Keeps a picture of the screen for a person to look at."""
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        image = self.grab_screen()
        images.write_png(ARTIFACTS / f"{self.name}-{moment}.png", image)
        return image

    # ---- the library -------------------------------------------------------------------

    @property
    def captures_dir(self):
        return self.tmp / "data" / APP_ID / "captures"

    def captures(self):
        """Ids of stored captures: the record is written last."""
        if not self.captures_dir.is_dir():
            return []
        return sorted(p.name[:-5] for p in self.captures_dir.iterdir()
                      if p.name.endswith(".json") and not p.name.endswith(".tmp"))

    def files(self):
        if not self.captures_dir.is_dir():
            return []
        return sorted(p.name for p in self.captures_dir.iterdir())

    def record(self, capture_id):
        return json.loads((self.captures_dir / f"{capture_id}.json").read_text())

    def capture_image(self, capture_id):
        return images.read_png(self.captures_dir / f"{capture_id}.png")

    def wait_new_capture(self, before, what="a capture to be stored"):
        new = wait_for(lambda: [c for c in self.captures() if c not in before], what)
        check(len(new) == 1, f"expected one new capture, got {new}")
        return new[0]


def run_cases(namespace, argv=None):
    """Runs every case_* function of a case file with the executable's path."""
    argv = sys.argv if argv is None else argv
    if len(argv) < 2:
        print(f"usage: {argv[0]} PATH-TO-brindlemoor-capture [case names]")
        sys.exit(2)
    exe, wanted = argv[1], set(argv[2:])
    cases = [(name, fn) for name, fn in namespace.items()
             if name.startswith("case_") and callable(fn) and (not wanted or name in wanted)]
    failed = []
    for name, fn in cases:
        print(f"--- {name}", flush=True)
        started = time.monotonic()
        try:
            fn(exe)
            print(f"    ok ({time.monotonic() - started:.1f} s)", flush=True)
        except Exception:
            traceback.print_exc()
            failed.append(name)
            print(f"    FAILED ({time.monotonic() - started:.1f} s)", flush=True)
    print(f"{len(cases) - len(failed)} of {len(cases)} cases passed"
          + (f"; failed: {', '.join(failed)}" if failed else ""))
    sys.exit(1 if failed or not cases else 0)
