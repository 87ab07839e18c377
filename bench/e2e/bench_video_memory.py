#!/usr/bin/env python3
"""The main window's web process around a recording played in the recorder
panel, for the real executable under Xvfb + icewm.

    python3 bench/e2e/bench_video_memory.py build/src/main/brindlemoor-capture
        [--seconds 8] [--size 1024x768]

Records the display for `--seconds`, opens the editor's recorder panel, picks
the recording in its list, plays it (muted) to its end in the panel's video
element and closes the panel. Printed: the USS and RSS of each web process and
the program's USS before the panel opened, after the video ended, once the
panel closed, and 20 s and 40 s later. Not run by CTest: figures are for
reading, never asserted.
"""

import argparse
import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
sys.dont_write_bytecode = True  # nothing left in the source tree
import harness  # noqa: E402
from bench_previews_memory import uss_kib, web_processes  # noqa: E402


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            return next((int(line.split()[1]) for line in f if line.startswith("VmRSS:")), 0)
    except OSError:
        return 0


def line(s, what):
    webs = ", ".join(f"USS {uss_kib(pid) / 1024:.0f} / RSS {rss_kib(pid) / 1024:.0f}"
                     for pid in web_processes(s))
    print(f"{what:<30} web processes (MiB): {webs}; program USS {uss_kib(s.program.pid) / 1024:.0f} MiB; "
          f"load {os.getloadavg()[0]:.1f}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--seconds", type=float, default=8)
    parser.add_argument("--size", default="1024x768")
    args = parser.parse_args()
    from test_recording import MAIN, click_text, invoke, recorded_for, start, wait_finished
    size = tuple(map(int, args.size.split("x")))
    print(f"screen {args.size}; {args.exe}", flush=True)
    with harness.Session(args.exe, "bench-video-memory", size=size, inspector=True) as s:
        s.launch()
        start(s, "screen")
        recorded_for(s, args.seconds)
        invoke(s, "stop_recording")
        result = wait_finished(s)
        print(f"recorded {result['durationSeconds']:.1f} s at {result['width']}x{result['height']}",
              flush=True)
        s.run_program("--editor")
        harness.wait_for(lambda: s.main_window(viewable=True), "the main window")
        time.sleep(3)
        line(s, "before the panel")
        harness.wait_for(lambda: s.evaluate(MAIN, "(b => !!b && (b.click(), true))"
                                                  "(document.querySelector('.capture-menu-toggle'))"),
                         "the capture menu")
        click_text(s, MAIN, "Record video")
        harness.wait_for(lambda: s.evaluate(MAIN, "!!document.querySelector('.recorder-history-row button')"),
                         "the recordings list")
        s.evaluate(MAIN, "(document.querySelector('.recorder-history-row button').click(), true)")
        harness.wait_for(lambda: s.evaluate(MAIN, "(v => !!v && v.readyState >= 1)(document.querySelector('video'))"),
                         "the video's metadata", timeout=60)
        s.evaluate(MAIN, "(v => (v.muted = true, v.play().then(() => true, (e) => String(e))))"
                         "(document.querySelector('video'))")
        harness.wait_for(lambda: s.evaluate(MAIN, "document.querySelector('video').ended"),
                         "the video to end", timeout=args.seconds + 120, interval=0.5)
        line(s, "played to the end")
        s.evaluate(MAIN, "(document.querySelector('.recorder-close').click(), true)")
        harness.wait_for(lambda: not s.evaluate(MAIN, "!!document.querySelector('video')"), "the panel to close")
        time.sleep(1)
        line(s, "panel closed")
        for later in (20, 40):
            time.sleep(20)
            line(s, f"{later} s after closing")


if __name__ == "__main__":
    main()
