#!/usr/bin/env python3
"""Output, estimate, Recents and memory figures in the program's own web view
(WebKitGTK under Xvfb + icewm), driven through WebKit's inspector.

    python3 bench/web/bench_outputs.py build/src/main/brindlemoor-capture [--runs 5] [--only outputs|recents|large]
    python3 bench/web/bench_outputs.py NEW_EXE --against OLD_EXE [--runs 5] [--rounds 3]

--against runs only the copy and exports (and the 4K estimate), for both builds: each round one
session per screen size of each, in turn (A then B, then B then A), with the load average at
each session's start; medians and spread over all runs of each build.

  copy      copy of an edited capture: the Copy click -> the clipboard offers
            image/png (4K and 1080p screens, 500-item project); and the export of
            the same edit to PNG and JPEG through the save dialog's path
  estimate  JPEG estimate at 4K: the last quality change -> the estimate shown
            (the 150 ms wait included)
  recents   Recents with 100 captures (stored before start-up): the Recents toggle
            -> every thumbnail shown; a refresh afterwards and the number of
            thumbnails fetched again
  memory    PSS of the main window's web process: idle with nothing open, with the
            4K capture just opened, the peak while opening, editing and saving it,
            after opening another 4K capture, and after opening a 1080p one (read
            against idle, also after a forced collection)
  large     a 16384 x 3906 scene (the editor's largest): opened, edited and copied;
            the copy's time, whether it stored the whole image, and the PSS peak

Timings are for reading, never asserted.
"""

import argparse
import ctypes
import json
import os
import statistics
import struct
import subprocess
import sys
import threading
import time
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "e2e"))
sys.dont_write_bytecode = True
import harness  # noqa: E402
import images  # noqa: E402
from test_editor_output import choose_in_save_dialog  # noqa: E402

MAIN = "/index.html"


def page(s, expression):
    return s.evaluate(MAIN, expression)


def open_capture(s, capture, width, height):
    page(s, f"__BRINDLEMOOR__.invoke('open_editor', {{ id: {json.dumps(capture)} }}).then(() => true)")
    harness.wait_for(lambda: page(s, f"(() => {{ const c = document.querySelector('canvas');"
                                     f" return !!c && c.width === {width} && c.height === {height}"
                                     f" && !document.querySelector('.editor-status')?.textContent.startsWith('Working'); }})()"),
                     "the capture on the canvas")


def store_project(s, capture, width, height, other):
    page(s, "(() => { " + (HERE / "content.js").read_text() + "\n; return true; })()")
    page(s, f"""(async () => {{
        const project = {{ version: 1, sourceId: {json.dumps(capture)},
          annotations: __benchItems({width}, {height}, {json.dumps(other)}), crop: null, outputSize: null }};
        await __BRINDLEMOOR__.invoke('save_project', {{ id: {json.dumps(capture)}, project }});
        return true; }})()""")


def clipboard_has_png(s):
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], env=s.env,
                         capture_output=True, text=True, timeout=20)
    return "image/png" in out.stdout


def clear_clipboard(s):
    subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], env=s.env, timeout=20)
    time.sleep(0.2)


def nudge_edit(s, i):
    """A new change, so the next output renders and stores again."""
    page(s, f"""(() => {{ const b = [...document.querySelectorAll('.annotation-tools button')]
        .find((x) => x.title === 'Rectangle'); b.click(); return true; }})()""")
    c = page(s, "(() => { const r = document.querySelector('canvas').getBoundingClientRect(); return [r.left, r.top]; })()")
    main = s.main_window()
    x, y = int(c[0] + 60 + i * 7), int(c[1] + 60)
    s.xdotool("mousemove", "--window", str(main.id), str(x), str(y), "mousedown", "1",
              "mousemove", "--window", str(main.id), str(x + 30), str(y + 20),
              "mousemove", "--window", str(main.id), str(x + 60), str(y + 40), "mouseup", "1")
    harness.wait_for(lambda: page(s, "!!document.querySelector('.unsaved')"), "an unsaved edit")


def bench_copy(s, runs):
    times = []
    main = s.main_window()
    for i in range(runs):
        nudge_edit(s, i)
        clear_clipboard(s)
        r = page(s, "(() => { const r = document.querySelector('.copy-button').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()")
        t0 = time.monotonic()
        s.xdotool("mousemove", "--window", str(main.id), str(int(r[0])), str(int(r[1])), "click", "1")
        harness.wait_for(lambda: clipboard_has_png(s), "the clipboard to offer image/png", interval=0.01)
        times.append((time.monotonic() - t0) * 1000)
        harness.wait_for(lambda: not page(s, "document.querySelector('.copy-button').disabled"), "the copy to end")
    return times


def bench_export(s, runs, fmt):
    """The save dialog's action with a path already chosen through the system's
    dialog (the page's bridge is frozen, so its calls cannot be faked): click
    -> the dialog closes after the notice."""
    times = []
    for i in range(runs):
        nudge_edit(s, 100 + i)
        # A name not used before in the session: an existing file would stop
        # the system's dialog at its replace question.
        target = s.tmp / "home" / f"export-{fmt}-{uuid.uuid4().hex[:8]}.{fmt}"
        page(s, f"""(async () => {{
            document.querySelector('.save-button').click();
            await new Promise((r) => setTimeout(r, 50));
            const select = document.querySelector('[aria-label="Image format"]');
            select.value = {json.dumps(fmt)}; select.dispatchEvent(new Event('change', {{ bubbles: true }}));
            return true; }})()""")
        choose_in_save_dialog(s, target)
        ms = page(s, """(async () => {
            const t0 = performance.now();
            document.querySelector('.save-dialog footer .primary').click();
            while (document.querySelector('.save-dialog')) await new Promise((r) => setTimeout(r, 2));
            return performance.now() - t0; })()""")
        times.append(ms)
    return times


def bench_estimate(s, runs):
    return page(s, f"""(async () => {{
        document.querySelector('.save-button').click();
        await new Promise((r) => setTimeout(r, 50));
        const select = document.querySelector('[aria-label="Image format"]');
        select.value = 'jpg'; select.dispatchEvent(new Event('change', {{ bubbles: true }}));
        const note = () => document.querySelector('.save-quality small')?.textContent ?? '';
        while (!note().startsWith('Estimated')) await new Promise((r) => setTimeout(r, 5));
        const times = [];
        for (let i = 0; i < {runs}; i++) {{
          const slider = document.querySelector('[aria-label="JPEG quality"]');
          slider.value = String(60 + i * 5); slider.dispatchEvent(new Event('input', {{ bubbles: true }}));
          const t0 = performance.now();
          while (!note().startsWith('Estimating')) await new Promise((r) => setTimeout(r, 1));
          while (!note().startsWith('Estimated')) await new Promise((r) => setTimeout(r, 1));
          times.push(performance.now() - t0);
        }}
        document.querySelector('.save-dialog footer button').click();
        return times; }})()""")


def put_capture(s, n, image, png=None, colour=(40, 90, 140)):
    """Stores capture number `n` (its image, a plain preview and its record) in
    the library's folder, written here: made in the page, large ones would
    time out the inspector on a loaded machine. The library reads records
    from the folder, so this works before and after start-up."""
    captures = s.captures_dir
    captures.mkdir(parents=True, exist_ok=True)
    capture_id = str(uuid.UUID(int=n + 1, version=4))
    if png is None:
        images.write_png(captures / f"{capture_id}.png", image)
    else:
        (captures / f"{capture_id}.png").write_bytes(png)
    images.write_png(captures / f"{capture_id}-preview.png", images.Image(560, 320, bytes(colour) * (560 * 320)))
    record = {"id": capture_id, "path": str(captures / f"{capture_id}.png"),
              "thumbnailPath": str(captures / f"{capture_id}-preview.png"),
              "width": image.width, "height": image.height, "createdAt": 1_765_000_000_000 - n * 60_000}
    (captures / f"{capture_id}.json").write_text(json.dumps(record))
    return capture_id


def fill_recents(s, count):
    """Stores `count` 1080p captures in the library before start-up, each with
    its own preview, newest first."""
    full = images.Image(1920, 1080, bytes((40, 90, 140)) * (1920 * 1080))
    png = None
    for n in range(count):
        capture_id = put_capture(s, n, full, png, ((n * 37) % 256, (n * 91) % 256, (n * 53) % 256))
        png = png or (s.captures_dir / f"{capture_id}.png").read_bytes()


def striped(width, height):
    """Screen-like content that compresses as screenshots do: rows of coloured
    runs, shifted from band to band."""
    rows = []
    for band in range(16):
        row = bytearray()
        for x in range(0, width, 64):
            c = (x // 64 * 37 + band * 53) % 256
            row += bytes((c, (c * 3) % 256, 255 - c)) * min(64, width - x)
        rows.append(bytes(row))
    return images.Image(width, height, b"".join(rows[(y // 40) % 16] for y in range(height)))


class PreviewReads:
    """Counts openings of capture previews in the library folder through
    inotify: every thumbnail the page fetches is one. (The page's bridge is
    frozen, so its calls cannot be counted from inside the page.)"""
    IN_OPEN = 0x20

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, str(folder).encode(), self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def count(self):
        """Preview openings since the last count."""
        seen = 0
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return seen
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0")
                if mask & self.IN_OPEN and name.endswith(b"-preview.png"):
                    seen += 1
                offset += 16 + length

    def close(self):
        os.close(self.fd)


def bench_recents(s, count, reads):
    """Opens Recents over a library of `count` captures."""
    reads.count()
    result = page(s, f"""(async () => {{
        const toggle = document.querySelector('.recents-toggle');
        if (document.querySelector('.sidebar')) toggle.click();
        await new Promise((r) => setTimeout(r, 500));
        const shown = () => [...document.querySelectorAll('.history-thumb img')].filter((i) => i.complete && i.naturalWidth > 0).length;
        const total = () => document.querySelectorAll('.history-item').length;
        const t0 = performance.now();
        toggle.click();
        while (total() < {count} || shown() < total()) {{
          await new Promise((r) => requestAnimationFrame(r));
          if (performance.now() - t0 > 60000) break;
        }}
        return {{ open: performance.now() - t0, entries: total(), thumbnails: shown() }};
    }})()""")
    result["fetched"] = reads.count()
    return result


def refetch_after_refresh(s, reads):
    """A "captures-changed" refresh with Recents open: thumbnails fetched again."""
    reads.count()
    page(s, """(async () => {
        const invoke = (name, args) => __BRINDLEMOOR__.invoke(name, args);
        await invoke('remove_recent_capture', { id: (await invoke('list_captures')).at(-1).id });
        await new Promise((r) => setTimeout(r, 1500));
        return true; })()""")
    return reads.count()


def web_process_pss(s):
    """PSS in MB of the WebKit web process that hosts the pages."""
    best = 0
    for pid in s.program_pids():
        try:
            cmd = Path(f"/proc/{pid}/cmdline").read_bytes()
            if b"WebKitWebProcess" not in cmd:
                continue
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    best = max(best, int(line.split()[1]) / 1024)
        except OSError:
            continue
    return best


class Sampler:
    def __init__(self, s):
        self.s, self.peak, self._stop = s, 0, False
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop:
            self.peak = max(self.peak, web_process_pss(self.s))
            time.sleep(0.05)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self._stop = True
        self.thread.join()


def screens(s, count):
    s.set_root_pattern(images.Pattern())
    s.launch()
    ids = []
    harness.wait_for(lambda: page(s, "!!document.querySelector('.editor-header')"), "the main page")
    for _ in range(count):
        page(s, "__BRINDLEMOOR__.invoke('begin_capture', { mode: 'screen', sourceId: null }).then(() => true)")
        ids.append(s.wait_new_capture(ids, "a screen capture"))
    return ids


def bench_large(exe):
    """The editor's largest scene, 16384 x 3906 (64 MP): opened, edited, copied."""
    width, height = 16384, 3906
    with harness.Session(exe, "bench-large", size=(1920, 1080), inspector=True) as s:
        s.launch()
        harness.wait_for(lambda: page(s, "!!document.querySelector('.editor-header')"), "the main page")
        big = put_capture(s, 0, striped(width, height))
        time.sleep(1.0)
        idle = web_process_pss(s)
        with Sampler(s) as sampler:
            page(s, f"__BRINDLEMOOR__.invoke('open_editor', {{ id: {json.dumps(big)} }}).then(() => true)")
            harness.wait_for(lambda: page(s, f"(document.querySelector('.capture-info')?.textContent ?? '')"
                                             f".includes('{width} × {height}')"), "the large capture open", timeout=120)
            nudge_edit(s, 0)
            clear_clipboard(s)
            before = set(s.captures())
            t0 = time.monotonic()
            page(s, "(document.querySelector('.copy-button').click(), true)")
            harness.wait_for(lambda: clipboard_has_png(s) or page(s, "!!document.querySelector('.notice.error')"),
                             "the copy to end", timeout=120)
            ms = (time.monotonic() - t0) * 1000
            error = page(s, "document.querySelector('.notice.error')?.textContent ?? ''")
        stored = [json.loads((s.captures_dir / f"{c}.json").read_text()) for c in set(s.captures()) - before]
        sizes = [(r["width"], r["height"]) for r in stored]
        print(f"large {width}x{height} scene: copy {ms:.0f} ms, {'error: ' + error if error else 'stored ' + str(sizes)}; "
              f"PSS idle {idle:.0f} MB, peak {sampler.peak:.0f} MB (+{sampler.peak - idle:.0f} MB)", flush=True)


def collect_garbage(s):
    """A full collection in the main page's script engine, asked through the
    inspector: what it frees was only waiting for the collector."""
    try:
        s._inspector.page(MAIN)._call("Heap.gc", {})
    except KeyError:  # the call answers no value, which the client expects
        pass


def stats(times):
    return f"median {statistics.median(times):.0f} ms, max {max(times):.0f} ms (n={len(times)})"


def bench_outputs_against(programs, runs, rounds):
    """The copy and exports (and at 4K the estimate) for two builds, session by session in turn
    (A B, then B A, ...), so both meet the same load; medians and spread over all their runs."""
    times = {(name, size, what): [] for name, _ in programs for size in ("1080p", "4K")
             for what in ("copy", "png", "jpg", "estimate")}
    loads = []
    for r in range(rounds):
        for name, exe in programs if r % 2 == 0 else programs[::-1]:
            for (w, h), size in (((1920, 1080), "1080p"), ((3840, 2160), "4K")):
                with harness.Session(exe, f"bench-out-{name}-{w}", size=(w, h), inspector=True) as s:
                    ids = screens(s, 2)
                    store_project(s, ids[0], w, h, ids[1])
                    open_capture(s, ids[0], w, h)
                    loads.append(os.getloadavg()[0])
                    times[(name, size, "copy")] += bench_copy(s, runs)
                    for fmt in ("png", "jpg"):
                        times[(name, size, fmt)] += bench_export(s, runs, fmt)
                    if size == "4K":
                        times[(name, size, "estimate")] += bench_estimate(s, runs)
        print(f"round {r + 1} of {rounds} done", flush=True)
    spread = lambda xs: f"{statistics.median(xs):.0f} ms ({min(xs):.0f}-{max(xs):.0f}, n={len(xs)})"
    for size in ("1080p", "4K"):
        for name, exe in programs:
            copy = statistics.median(times[(name, size, "copy")])
            print(f"copy {size} {name} ({exe}): copy {spread(times[(name, size, 'copy')])}; "
                  f"PNG export {spread(times[(name, size, 'png')])}, "
                  f"{statistics.median(times[(name, size, 'png')]) - copy:+.0f} over the copy; "
                  f"JPEG export {spread(times[(name, size, 'jpg')])}, "
                  f"{statistics.median(times[(name, size, 'jpg')]) - copy:+.0f} over the copy")
    for name, exe in programs:
        print(f"estimate 4K {name} ({exe}): quality change -> JPEG estimate shown "
              f"{spread(times[(name, '4K', 'estimate')])}")
    print(f"load average (1 min) at each session's start: median {statistics.median(loads):.1f}, "
          f"{min(loads):.1f}-{max(loads):.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", choices=("outputs", "recents", "large"), help="run one part")
    parser.add_argument("--against", help="the copy, exports and estimate only, for this build and a second one (say main's) in turn")
    parser.add_argument("--rounds", type=int, default=3, help="with --against: sessions of each build per size")
    args = parser.parse_args()

    if args.against:
        bench_outputs_against([("A", args.exe), ("B", args.against)], args.runs, args.rounds)
        return
    for size in ((1920, 1080), (3840, 2160)) if args.only in (None, "outputs") else ():
        with harness.Session(args.exe, f"bench-out-{size[0]}", size=size, inspector=True) as s:
            ids = screens(s, 2)
            store_project(s, ids[0], *size, ids[1])
            if size[0] == 3840:
                idle = web_process_pss(s)
            with Sampler(s) as sampler:
                open_capture(s, ids[0], *size)
                if size[0] == 3840:
                    time.sleep(2.0)
                    opened = web_process_pss(s)
                copy = bench_copy(s, args.runs)
                print(f"copy {size[0]}x{size[1]}, 500-item project: Copy click -> clipboard image/png {stats(copy)}",
                      flush=True)
                for fmt in ("png", "jpg"):
                    export = bench_export(s, args.runs, fmt)
                    print(f"export {size[0]}x{size[1]}: {fmt.upper()} of the edit {stats(export)}", flush=True)
            if size[0] == 3840:
                estimate = bench_estimate(s, args.runs)
                print(f"estimate 4K: quality change -> JPEG estimate shown {stats(estimate)}")
                peak = sampler.peak
                open_capture(s, ids[1], *size)
                time.sleep(2.0)
                after = web_process_pss(s)
                print(f"memory 4K: web process PSS idle {idle:.0f} MB, the capture just opened {opened:.0f} MB, "
                      f"peak while editing and saving {peak:.0f} MB (+{peak - idle:.0f} MB), after opening another "
                      f"capture {after:.0f} MB (+{after - idle:.0f} MB over idle, {after - opened:+.0f} MB against "
                      f"the capture just opened)")
                # The stricter reading: a smaller capture needs less than the
                # 4K one did, so anything the edit and save kept shows here.
                small = put_capture(s, 900, images.Image(1920, 1080, bytes((40, 90, 140)) * (1920 * 1080)))
                open_capture(s, small, 1920, 1080)
                time.sleep(2.0)
                hd = web_process_pss(s)
                collect_garbage(s)
                time.sleep(2.0)
                collected = web_process_pss(s)
                print(f"memory 4K: after editing and saving it, a 1080p capture opened: {hd:.0f} MB "
                      f"({hd - idle:+.0f} MB over idle); after a forced collection {collected:.0f} MB "
                      f"({collected - idle:+.0f} MB)", flush=True)

    if args.only in (None, "large"):
        bench_large(args.exe)
    if args.only in ("outputs", "large"):
        return
    with harness.Session(args.exe, "bench-recents", size=(1920, 1080), inspector=True) as s:
        fill_recents(s, 100)
        s.launch()
        s.run_program("--editor")  # a hidden page gets no animation frames
        harness.wait_for(lambda: s.main_window(viewable=True), "the main window to show")
        harness.wait_for(lambda: page(s, "!!document.querySelector('.editor-header')"), "the main page")
        reads = PreviewReads(s.captures_dir)
        recents = bench_recents(s, 100, reads)
        again = refetch_after_refresh(s, reads)
        reads.close()
        print(f"recents: Recents with {recents['entries']} captures: toggle -> all {recents['thumbnails']} thumbnails shown "
              f"{recents['open']:.0f} ms ({recents['fetched']} fetched); a refresh afterwards fetched {again} again")


if __name__ == "__main__":
    main()
