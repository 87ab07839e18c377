#!/usr/bin/env python3
"""The storage panel with a large library, in the real program under Xvfb + icewm.

    python3 bench/web/bench_storage_panel.py build/src/main/brindlemoor-capture [--captures 1000] [--runs 11]

The library is filled before start-up with N captures (1920 x 1080 records,
PNG files of screenshot size, one in ten hidden from Recents, one in ten with
an editable project that uses the capture before it). Measured in the main
page, medians and 95th percentiles over the runs (a warm-up run first, not
counted):
  storage_usage   the command's round trip alone
  panel           settings button click -> the summary of all N captures and the
                  list's rows in view laid out, and the next frame painted
                  (preferences, storage_usage, list_recordings and render)
  panel CPU       processor time the program and its web processes spent on one
                  panel opening (user + system): on a machine shared with other
                  work it tells the cost apart from the wait for a core

Not run by CTest: timings are for reading, never asserted.
"""

import argparse
import json
import os
import statistics
import sys
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
sys.dont_write_bytecode = True  # nothing left in the source tree
import harness  # noqa: E402

PAGE = "/index.html"
PNG_BYTES = 180 * 1024  # a typical 1080p desktop screenshot
PREVIEW_BYTES = 60 * 1024

OPEN_AND_TIME = """
new Promise((resolve, reject) => {
  const want = %d;
  const started = performance.now();
  document.querySelector('.settings-toggle').click();
  const poll = () => {
    const error = document.querySelector('.storage-panel-error');
    if (error) return reject(new Error(error.textContent));
    const summary = document.querySelector('.storage-panel-summary');
    if (summary && summary.textContent.includes(` ${want} captures`) && document.querySelector('.storage-panel-row')) {
      // Layout, then the frame after it.
      document.querySelector('.storage-panel-list').getBoundingClientRect();
      return requestAnimationFrame(() => resolve(performance.now() - started));
    }
    requestAnimationFrame(poll);
  };
  poll();
})
"""

CLOSE = """
new Promise((resolve) => {
  document.querySelector('.settings-close').click();
  const wait = () => (document.querySelector('.settings-panel') ? requestAnimationFrame(wait) : resolve(true));
  wait();
})
"""

USAGE_ROUND_TRIP = """
(async () => {
  const started = performance.now();
  const usage = await __BRINDLEMOOR__.invoke('storage_usage', {});
  return [performance.now() - started, usage.captures.length];
})()
"""


def fill_library(data_home, count):
    root = data_home / harness.APP_ID
    captures, projects = root / "captures", root / "projects"
    captures.mkdir(parents=True)
    projects.mkdir()
    png, preview = os.urandom(PNG_BYTES), os.urandom(PREVIEW_BYTES)
    ids = [str(uuid.uuid4()) for _ in range(count)]
    created = 1_765_000_000_000
    for n, capture_id in enumerate(ids):
        (captures / f"{capture_id}.png").write_bytes(png)
        (captures / f"{capture_id}-preview.png").write_bytes(preview)
        record = {"id": capture_id, "path": str(captures / f"{capture_id}.png"),
                  "thumbnailPath": str(captures / f"{capture_id}-preview.png"),
                  "width": 1920, "height": 1080, "createdAt": created - n * 60_000}
        (captures / f"{capture_id}.json").write_text(json.dumps(record))
        if n % 10 == 5:
            (captures / f"{capture_id}.hidden").write_bytes(b"")
        if n % 10 == 0 and n > 0:
            project = {"version": 1, "sourceId": ids[n - 1], "annotations": [], "crop": None,
                       "outputSize": None}
            (projects / f"{capture_id}.json").write_text(json.dumps(project))


def cpu_seconds(pids):
    """User + system time of the processes, in seconds."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            continue
    return total / ticks


def summary(values):
    ordered = sorted(values)
    p95 = ordered[min(len(ordered) - 1, round(0.95 * (len(ordered) - 1)))]
    return f"median {statistics.median(ordered):7.1f} ms   p95 {p95:7.1f} ms   (n={len(ordered)})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--captures", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=11)
    options = parser.parse_args()

    with harness.Session(options.exe, "bench-storage", inspector=True) as s:
        fill_library(s.tmp / "data", options.captures)
        s.launch()
        s.run_program("--editor")
        harness.wait_for(lambda: s.main_window(viewable=True), "the main window to show")
        usage, panel, cpu = [], [], []
        for run in range(options.runs + 1):
            elapsed, listed = s.evaluate(PAGE, USAGE_ROUND_TRIP)
            harness.check(listed == options.captures, f"storage_usage listed {listed} captures")
            pids = s.program_pids()
            before = cpu_seconds(pids)
            opened = s.evaluate(PAGE, OPEN_AND_TIME % options.captures)
            spent = cpu_seconds(pids) - before
            s.evaluate(PAGE, CLOSE)
            if run:  # the first run warms caches and the page
                usage.append(elapsed)
                panel.append(opened)
                cpu.append(spent * 1000)
        load = os.getloadavg()[0]
        print(f"library: {options.captures} captures, WebKitGTK main page, Xvfb 1024x768, "
              f"load average {load:.1f} on {os.cpu_count()} cores")
        print(f"storage_usage  {summary(usage)}")
        print(f"panel          {summary(panel)}")
        print(f"panel CPU      {summary(cpu)}")


if __name__ == "__main__":
    main()
