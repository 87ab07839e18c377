#!/usr/bin/env python3
"""The program's own memory over many captures with previews on, and its web
processes, for the real executable under Xvfb + icewm.

    python3 bench/e2e/bench_previews_memory.py build/src/main/brindlemoor-capture
        [--captures 200] [--every 25] [--size 1920x1080]

Ctrl+Alt+F (XTest) `--captures` times, each once the last one's preview window
showed, with default preferences (previews on). Printed: the USS (private
resident memory) of the program's own process idle in the tray, then every
`--every` captures, and again once the previews have closed; beside each, the
program's web processes and their USS. Not run by CTest: figures are for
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
from bench_e2e import comm, press  # noqa: E402


def uss_kib(pid):
    """Private_Clean + Private_Dirty: what the process alone keeps resident."""
    total = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def web_processes(s):
    return [pid for pid in s.program_pids()[1:] if comm(pid).startswith("WebKitWebProces")]


def line(s, what):
    own = uss_kib(s.program.pid) / 1024
    webs = web_processes(s)
    detail = ", ".join(f"{uss_kib(pid) / 1024:.0f}" for pid in webs)
    print(f"{what:<34} program USS {own:7.1f} MiB; {len(webs)} web processes (USS MiB: {detail}); "
          f"load {os.getloadavg()[0]:.1f}", flush=True)
    return own


def settle(s, seconds=3.0):
    """Memory is read once the program has been quiet for a moment."""
    time.sleep(seconds)


def preview_pages(s):
    from test_scrolling import Inspector
    return [url for url, _ in Inspector(s.inspector_port).targets() if "view=preview" in url]


def capture(s):
    """One Ctrl+Alt+F, done once its preview's page is there."""
    before = set(s.captures())
    press(s.x, "Control_L", "Alt_L", "f")
    new = harness.wait_for(lambda: [c for c in s.captures() if c not in before], "a capture")[0]
    harness.wait_for(lambda: any(url.endswith(f"id={new}") for url in preview_pages(s)),
                     "its preview's page")
    return new


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--captures", type=int, default=200)
    parser.add_argument("--every", type=int, default=25)
    parser.add_argument("--size", default="1920x1080")
    args = parser.parse_args()
    size = tuple(map(int, args.size.split("x")))
    print(f"screen {args.size}; {args.exe}", flush=True)
    with harness.Session(args.exe, "bench-previews-memory", size=size, inspector=True) as s:
        s.launch()
        settle(s)
        idle = line(s, "idle in the tray")
        # The first captures make what every later one reuses.
        for _ in range(5):
            capture(s)
        settle(s)
        warm = line(s, "after 5 captures")
        for n in range(1, args.captures + 1):
            capture(s)
            if n % args.every == 0:
                settle(s)
                line(s, f"after 5 + {n} captures")
        # The previews' own close buttons.
        for url in preview_pages(s):
            s.act(url[url.index("/index.html"):], "document.querySelector('.dismiss').click()")
        harness.wait_for(lambda: not s.previews(viewable=True), "the previews to close")
        settle(s)
        last = line(s, "previews closed")
        print(f"growth over {args.captures} captures: {last - warm:+.1f} MiB "
              f"(idle {idle:.1f} MiB)")


if __name__ == "__main__":
    main()
