#!/usr/bin/env python3
"""Whole-program figures for the real executable under Xvfb + icewm, with the
peer tools scrot and maim timed in the same run, on the same busy screen:
photo-like fractal noise with a terminal full of text (bench_busy_root).

    python3 bench/e2e/bench_e2e.py build/src/main/brindlemoor-capture [--runs 7]
        [--sizes 1920x1080,3840x2160] [--captures 20] [--against OTHER_EXE]
        [--stress 8] [--no-previews-run]

--against runs a second build (say main's, before a change) in its own session
beside the first, on the same screen; every timed step alternates between the
two and the peers, so both see the same load. Figures are then labelled A (the
first executable) and B (the other).

Measured, medians over the runs, the load average printed with each size:
  start-up      exec -> tray icon embedded (XEmbed plug viewable in icewm's tray)
  first press   Ctrl+Alt+S 2 s after the tray icon showed, in a fresh start:
                key press -> overlay painted (a pixel under the overlay changes)
  memory        PSS of the program and its web/network processes, idle in the
                tray, and again after N screen captures (previews off)
  Ctrl+Alt+F    key press (XTest) -> capture record stored (the .json is written
                last), interleaved with one scrot and one maim run of the root
                window each, with previews off and with default preferences;
                the PNG files' sizes beside
  CPU           user + system time of the program and its processes for N
                captures, against N whole runs of scrot and of maim
  Ctrl+Alt+S    warm: key press -> overlay viewable, and -> painted

Not run by CTest: timings are for reading, never asserted.
"""

import argparse
import atexit
import contextlib
import ctypes
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
sys.dont_write_bytecode = True  # nothing left in the source tree
import harness  # noqa: E402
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


def busy_root(s, tool):
    subprocess.run([str(tool)], env=s.env, check=True, stdout=subprocess.DEVNULL)


def load():
    return os.getloadavg()[0]


def cpu_seconds(pids):
    total = 0.0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except (OSError, IndexError, ValueError):
            pass
    return total


def start_stress(workers):
    """`stress-ng --cpu N` for the rest of this process's life (the busy machine)."""
    if not workers:
        return
    stress = subprocess.Popen(["stress-ng", "--cpu", str(workers), "--quiet"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    atexit.register(lambda: (os.killpg(stress.pid, signal.SIGTERM), stress.wait()))
    time.sleep(5.0)  # the load average follows


def first_press_overlay(s):
    """Key press -> overlay painted, the first press after a start."""
    width, height = s.size
    px, py = width // 2, height // 2
    before = root_pixel(s.x, px, py)
    t0 = press(s.x, "Control_L", "Alt_L", "s")
    t1, _ = poll(lambda: root_pixel(s.x, px, py) != before)
    press(s.x, "Escape")
    poll(lambda: root_pixel(s.x, px, py) == before)
    return t1 - t0


def bench_startup(programs, runs):
    """Start-up to tray, and the first overlay of each start, for each program in turn."""
    times = {label: [] for label, _ in programs}
    first = {label: [] for label, _ in programs}
    holders = {}
    for run in range(runs + 1):
        for label, s in programs:
            t0 = time.perf_counter()
            s.launch(ready=False)
            if label not in holders:  # warm-up: find where icewm puts tray icons
                icon = harness.wait_for(s.tray_icon, "the tray icon", interval=0.001)
                holders[label] = s.x.parent(icon.parent)
                t1 = time.perf_counter()
            else:
                # The tray may hand a later start's icon another holder.
                t1, _ = poll(lambda: tray_plug(s, holders[label]) or s.tray_icon())
            time.sleep(2.0)  # a user's first press comes a moment after the icon shows
            f = first_press_overlay(s)
            if run:
                times[label].append(t1 - t0)
                first[label].append(f)
            if run < runs:
                code = s.quit_program()
                if code != 0:
                    print(f"  note: --quit ended {label} with status {code}")
    return times, first


def memory(s):
    rows = [(pid, comm(pid), pss_kib(pid)) for pid in s.program_pids()]
    return sum(r[2] for r in rows), rows


def pss_text(total, rows):
    detail = ", ".join(f"{name} {kib / 1024:.0f}" for _, name, kib in rows)
    return f"{total / 1024:7.1f} MiB ({detail})"


def capture_once(s, sizes=None):
    before = set(s.captures())
    t0 = press(s.x, "Control_L", "Alt_L", "f")
    t1, new = poll(lambda: [c for c in s.captures() if c not in before])
    if sizes is not None:
        sizes.append((s.captures_dir / f"{new[0]}.png").stat().st_size)
    return t1 - t0


def peer_once(s, argv, sizes=None):
    out = s.tmp / "peer.png"
    if out.exists():
        out.unlink()
    t0 = time.perf_counter()
    subprocess.run([*argv, str(out)], env=s.env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    took = time.perf_counter() - t0
    if sizes is not None:
        sizes.append(out.stat().st_size)
    return took


def bench_interleaved(programs, peers, runs, settle, sizes=None):
    """Ctrl+Alt+F of each program, then each peer once, `runs` times after one
    warm-up round. Peers run on the first program's screen. `sizes`, when
    given, gathers each one's PNG file sizes."""
    names = [label for label, _ in programs] + [name for name, _ in peers]
    figures = {name: [] for name in names}
    if sizes is not None:
        sizes.update({name: [] for name in names})
    for run in range(runs + 1):
        for label, s in programs:
            took = capture_once(s, sizes.get(label) if sizes is not None else None)
            time.sleep(settle)  # the store's own work and any preview finish first
            if run:
                figures[label].append(took)
        for name, argv in peers:
            took = peer_once(programs[0][1], argv, sizes.get(name) if sizes is not None else None)
            if run:
                figures[name].append(took)
    return figures


def print_sizes(sizes):
    first = next(iter(sizes.values()))
    for name, values in sizes.items():
        ratio = statistics.median(values) / statistics.median(first)
        print(f"{f'  PNG size ({name})':<50}{statistics.median(values) / 1e6:7.2f} MB "
              f"({ratio:.3f} x the first)")


def bench_cpu(programs, peers, count, settle):
    """CPU seconds for `count` captures of each program, and `count` runs of each peer."""
    figures = {}
    for label, s in programs:
        start = cpu_seconds(s.program_pids())
        for _ in range(count):
            capture_once(s)
            time.sleep(settle)
        figures[label] = cpu_seconds(s.program_pids()) - start
    for name, argv in peers:
        before = os.times()
        for _ in range(count):
            peer_once(programs[0][1], argv)
        after = os.times()
        figures[name] = (after.children_user - before.children_user +
                         after.children_system - before.children_system)
    return figures


def bench_overlay(programs, runs):
    """Warm Ctrl+Alt+S -> overlay viewable and -> painted, the programs in turn."""
    mapped = {label: [] for label, _ in programs}
    painted = {label: [] for label, _ in programs}
    overlay_ids = {}
    for run in range(runs + 1):
        for label, s in programs:
            width, height = s.size
            px, py = width // 2, height // 2
            before = root_pixel(s.x, px, py)
            t0 = press(s.x, "Control_L", "Alt_L", "s")
            if label not in overlay_ids:
                t1, w = poll(lambda: s.overlay(viewable=True), interval=0.001)
                overlay_ids[label] = w.id
            else:
                t1, _ = poll(lambda: s.x.viewable(overlay_ids[label]))
            t2, _ = poll(lambda: root_pixel(s.x, px, py) != before)
            if run:
                mapped[label].append(t1 - t0)
                painted[label].append(t2 - t0)
            press(s.x, "Escape")
            poll(lambda: not s.x.viewable(overlay_ids[label]))
            poll(lambda: root_pixel(s.x, px, py) == before)
            time.sleep(0.3)
    return mapped, painted


def print_interleaved(title, figures, labels):
    for name, values in figures.items():
        label = f"{title} ({name})" if name in labels else f"  {name} (whole process)"
        print(f"{label:<50}{ms(values)}")


def print_each(title, figures):
    for label, values in figures.items():
        print(f"{title if len(figures) == 1 else f'{title} ({label})':<50}{ms(values)}")


def sessions(stack, programs, name, size, **options):
    """One session per program, each with the busy screen of the first build."""
    tool = Path(programs[0][1]).resolve().parents[2] / "bench" / "e2e" / "bench_busy_root"
    opened = []
    for label, exe in programs:
        s = stack.enter_context(harness.Session(exe, f"{name}-{label}", size=size, **options))
        busy_root(s, tool)
        opened.append((label, s))
    return opened


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--sizes", default="1920x1080,3840x2160")
    parser.add_argument("--captures", type=int, default=20)
    parser.add_argument("--against", help="a second build's executable, run interleaved with the first")
    parser.add_argument("--stress", type=int, default=0,
                        help="run `stress-ng --cpu N` beside the whole run (the busy machine)")
    parser.add_argument("--no-previews-run", action="store_true",
                        help="leave out the second session with default preferences")
    args = parser.parse_args()
    start_stress(args.stress)
    peers = [(name, argv) for name, argv in (("scrot", ["scrot", "-o"]), ("maim", ["maim"]))
             if shutil.which(argv[0])]
    programs = [("A", args.exe), ("B", args.against)] if args.against else [("program", args.exe)]
    labels = {label for label, _ in programs}
    print(f"machine: {os.cpu_count()} cores; stress-ng --cpu {args.stress or 'not run'}; " +
          "; ".join(f"{label} {exe}" for label, exe in programs) +
          f"; peers {', '.join(name for name, _ in peers) or 'none installed'}")
    for size in args.sizes.split(","):
        w, h = map(int, size.split("x"))
        print(f"\n== {w}x{h}, busy screen; load average {load():.1f} at the start")
        with contextlib.ExitStack() as stack:
            running = sessions(stack, programs, f"bench-{size}", (w, h), preferences={"showPreviews": False})
            startup, first = bench_startup(running, args.runs)
            print_each("start-up -> tray icon embedded", startup)
            print_each("Ctrl+Alt+S first press -> overlay painted", first)
            time.sleep(3.0)
            idle = {label: memory(s) for label, s in running}
            for label, figures in idle.items():
                print(f"{f'PSS idle in the tray ({label})':<50}{pss_text(*figures)}")
            mapped, painted = bench_overlay(running, args.runs)
            print_each("Ctrl+Alt+S warm -> overlay viewable", mapped)
            print_each("Ctrl+Alt+S warm -> overlay painted", painted)
            sizes = {}
            print_interleaved("Ctrl+Alt+F -> stored, previews off",
                              bench_interleaved(running, peers, args.runs, 0.3, sizes), labels)
            print_sizes(sizes)
            cpu = bench_cpu(running, peers, args.captures, settle=0.3)
            print(f"CPU for {args.captures} captures, previews off: " +
                  ", ".join(f"{name} {sec:.2f} s" for name, sec in cpu.items()))
            time.sleep(3.0)
            for label, s in running:
                after = memory(s)
                print(f"{f'PSS after {args.captures + args.runs + 1} captures ({label})':<50}"
                      f"{pss_text(*after)}; {(after[0] - idle[label][0]) / 1024:+.1f} MiB over idle")
            print(f"  load average {load():.1f}")
        if args.no_previews_run:
            continue
        with contextlib.ExitStack() as stack:
            running = sessions(stack, programs, f"bench-{size}-previews", (w, h))
            for _, s in running:
                s.launch()
            time.sleep(3.0)
            sizes = {}
            print_interleaved("Ctrl+Alt+F -> stored, default preferences",
                              bench_interleaved(running, peers, args.runs, 1.0, sizes), labels)
            print_sizes(sizes)
            cpu = bench_cpu(running, peers, args.captures, settle=1.0)
            print(f"CPU for {args.captures} captures, default preferences: " +
                  ", ".join(f"{name} {sec:.2f} s" for name, sec in cpu.items()))
            print(f"  load average {load():.1f}")


if __name__ == "__main__":
    main()
