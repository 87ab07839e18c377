#!/usr/bin/env python3
"""Whole-program figures for the real executable under Xvfb + icewm, with the
peer tools scrot and maim timed in the same run on the same screens.

    python3 bench/e2e/bench_e2e.py build/src/main/brindlemoor-capture [--runs 7]
        [--sizes 1920x1080,3840x2160]

Measured, medians over the runs (a warm-up run first, not counted):
  start-up      exec -> tray icon embedded (XEmbed plug viewable in icewm's tray)
  memory        PSS of the program and its web/network processes, idle in the tray
  Ctrl+Alt+F    key press (XTest) -> capture record stored (the .json is written last)
  scrot, maim   the whole process writing a PNG of the root window
  Ctrl+Alt+S    key press -> overlay window viewable; and -> its page painted the shade
                (a pixel of the known root pattern changes under the overlay)

Not run by CTest: timings are for reading, never asserted.
"""

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
sys.dont_write_bytecode = True  # nothing left in the source tree
import harness  # noqa: E402
import images  # noqa: E402
import xlib  # noqa: E402

_xtst = ctypes.CDLL("libXtst.so.6")
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_x11 = ctypes.CDLL("libX11.so.6")
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XGetPixel.restype = ctypes.c_ulong
_x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
_x11.XDestroyImage.argtypes = [ctypes.c_void_p]
ZPixmap = 2


def press(x, *names):
    """Presses the keys in order and releases them in reverse; gives the time the
    events were flushed to the server."""
    codes = [xlib.XKeysymToKeycode(x.d, xlib.XStringToKeysym(n.encode())) for n in names]
    for code in codes:
        _xtst.XTestFakeKeyEvent(x.d, code, 1, 0)
    for code in reversed(codes):
        _xtst.XTestFakeKeyEvent(x.d, code, 0, 0)
    t = time.perf_counter()
    xlib.XFlush(x.d)
    return t


def root_pixel(x, px, py):
    image = _x11.XGetImage(x.d, x.root, px, py, 1, 1, 0xFFFFFFFF, ZPixmap)
    value = _x11.XGetPixel(image, 0, 0)
    _x11.XDestroyImage(image)
    return value & 0xFFFFFF


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def poll(predicate, timeout=60.0, interval=0.0005):
    deadline = time.perf_counter() + timeout
    while time.perf_counter() < deadline:
        value = predicate()
        if value:
            return time.perf_counter(), value
        time.sleep(interval)
    raise TimeoutError("gave up waiting")


def ms(values):
    return f"{statistics.median(values) * 1000:7.1f} ms (min {min(values) * 1000:.1f}, " \
           f"max {max(values) * 1000:.1f}, n={len(values)})"


def tray_plug(s, holder):
    """The embedded icon, by looking only below the tray window found in the warm-up."""
    _, embedders = s.x.children(holder)
    for embedder in embedders:
        _, plugs = s.x.children(embedder)
        for plug in plugs:
            if s.x.cardinals(plug, "_XEMBED_INFO") and s.x.viewable(plug):
                return plug
    return None


def bench_startup(s, runs):
    times, holder = [], None
    for run in range(runs + 1):
        t0 = time.perf_counter()
        s.launch(ready=False)
        if holder is None:  # warm-up: find where icewm puts tray icons
            icon = harness.wait_for(s.tray_icon, "the tray icon", interval=0.001)
            holder = s.x.parent(icon.parent)
            t1 = time.perf_counter()
        else:
            t1, _ = poll(lambda: tray_plug(s, holder))
        if run:
            times.append(t1 - t0)
        if run < runs:
            code = s.quit_program()
            if code != 0:
                print(f"  note: --quit ended the program with status {code}")
    return times


def bench_memory(s, settle=3.0):
    time.sleep(settle)
    rows = [(pid, comm(pid), pss_kib(pid)) for pid in s.program_pids()]
    return sum(r[2] for r in rows), rows


def bench_screen_capture(s, runs):
    times = []
    for run in range(runs + 1):
        before = set(s.captures())
        t0 = press(s.x, "Control_L", "Alt_L", "f")
        t1, _ = poll(lambda: [c for c in s.captures() if c not in before])
        if run:
            times.append(t1 - t0)
        time.sleep(0.3)  # let the store finish its own work before the next press
    return times


def bench_peer(s, argv, runs):
    out = s.tmp / "peer.png"
    times = []
    for run in range(runs + 1):
        if out.exists():
            out.unlink()
        t0 = time.perf_counter()
        subprocess.run([*argv, str(out)], env=s.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if run:
            times.append(time.perf_counter() - t0)
    return times


def bench_overlay(s, runs):
    width, height = s.size
    px, py = width // 2, height // 2
    before = root_pixel(s.x, px, py)
    mapped, painted, cold, overlay_id = [], [], None, None
    for run in range(runs + 1):
        t0 = press(s.x, "Control_L", "Alt_L", "s")
        if overlay_id is None:
            t1, w = poll(lambda: s.overlay(viewable=True), interval=0.001)
            overlay_id = w.id
        else:
            t1, _ = poll(lambda: s.x.viewable(overlay_id))
        t2, _ = poll(lambda: root_pixel(s.x, px, py) != before)
        if run:
            mapped.append(t1 - t0)
            painted.append(t2 - t0)
        else:
            cold = (t1 - t0, t2 - t0)
        press(s.x, "Escape")
        poll(lambda: not s.x.viewable(overlay_id))
        poll(lambda: root_pixel(s.x, px, py) == before)
        time.sleep(0.3)
    return mapped, painted, cold


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--sizes", default="1920x1080,3840x2160")
    args = parser.parse_args()
    peers = [(name, argv) for name, argv in (("scrot", ["scrot", "-o"]), ("maim", ["maim"]))
             if shutil.which(argv[0])]
    pattern = images.Pattern()
    print(f"machine: {os.cpu_count()} cores; program {args.exe}")
    for size in args.sizes.split(","):
        w, h = map(int, size.split("x"))
        print(f"\n== {w}x{h}")
        # Previews off: a visible preview would be hidden before each grab (and
        # waited for), which the peers do not do.
        with harness.Session(args.exe, f"bench-{size}", size=(w, h),
                             preferences={"showPreviews": False}) as s:
            s.set_root_pattern(pattern)
            startup = bench_startup(s, args.runs)
            print(f"start-up to tray icon embedded   {ms(startup)}")
            total, rows = bench_memory(s)
            detail = ", ".join(f"{name} {kib / 1024:.0f}" for _, name, kib in rows)
            print(f"PSS idle in the tray             {total / 1024:7.1f} MiB ({detail})")
            print(f"Ctrl+Alt+F -> capture stored     {ms(bench_screen_capture(s, args.runs))}")
            for name, argv in peers:
                print(f"{name + ' (whole process)':<33}{ms(bench_peer(s, argv, args.runs))}")
            mapped, painted, cold = bench_overlay(s, args.runs)
            print(f"Ctrl+Alt+S -> overlay viewable   {ms(mapped)}; first {cold[0] * 1000:.1f} ms")
            print(f"Ctrl+Alt+S -> overlay painted    {ms(painted)}; first {cold[1] * 1000:.1f} ms")


if __name__ == "__main__":
    main()
