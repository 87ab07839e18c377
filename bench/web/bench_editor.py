#!/usr/bin/env python3
"""Editor figures in the program's own web view (WebKitGTK under Xvfb + icewm),
driven through WebKit's inspector.

    python3 bench/web/bench_editor.py build/src/main/brindlemoor-capture [--runs 9]
        [--only open,move,keys,save] [--sizes 1920x1080,3840x2160]
        [--screen busy|pattern] [--stress 8]

The captures are of the busy screen of bench_e2e.py (photo-like noise and a
terminal full of text: bench_busy_root), or of the harness's test pattern.
--stress runs `stress-ng --cpu N` beside the whole run (the busy machine).

  open   open a capture with a 500-item project: open_editor, a real click on
         its Recents entry, and Edit in its preview with the editor window
         hidden -> the first canvas frame showing the project (not for the
         preview's Edit), and
         -> the first full frame (the page's "editor-full-frame" mark: canvas,
         texts and redaction boxes painted) (4K and 1080p screens; base image
         fetched and decoded in parallel with load_project)
  move   pointer move -> frame (handler, re-render and canvas redraw) over 300
         moves: a new arrow, a handle drag, an added-capture drag, at 4K with the
         500 items; plus the last 300 moves of a 5,000-point pen stroke
  keys   keydown -> frame for Ctrl+Z and for a keystroke in a text, 2 MB project
  save   save_project round trip of the 2 MB project (written with fsync), and of
         a 3.23 MB one; with the page's own task of each save (the text made and
         handed to the bridge)

The frame time of move and keys is the work between the event and the end of the
redraw in the next animation frame; waiting for that frame itself is not
counted. Timings are for reading, never asserted.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "e2e"))
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.dont_write_bytecode = True
import harness  # noqa: E402
import images  # noqa: E402
from bench_e2e import start_stress  # noqa: E402

MAIN = "/index.html"

# The large project of keys and save, and the larger one save also stores.
BIG_BYTES = 2.0e6
BIGGER_BYTES = 3.22e6

# Page-side helpers: one move (or key) measured as handler + render + redraw.
HELPERS = r"""
window.__frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
window.__measure = async (act) => {
  let before = 0;
  requestAnimationFrame(() => { before = performance.now(); });
  const t0 = performance.now();
  act();
  await null; await null;
  const handled = performance.now() - t0;
  const after = await __frame();
  return handled + (before ? after - before : 0);
};
window.__pointer = (type, target, x, y) => target.dispatchEvent(new PointerEvent(type, {
  bubbles: true, cancelable: true, composed: true, pointerId: 1, pointerType: 'mouse', isPrimary: true,
  button: type === 'pointermove' ? -1 : 0, buttons: type === 'pointerup' ? 0 : 1, clientX: x, clientY: y }));
window.__canvasPoint = (sx, sy) => {
  const c = document.querySelector('canvas'); const r = c.getBoundingClientRect();
  return [r.left + (sx / c.width) * r.width, r.top + (sy / c.height) * r.height];
};
window.__tool = (title) => document.querySelector(`.annotation-tools button[title='${title}']`).click();
window.__stats = (values) => { const v = [...values].sort((a, b) => a - b);
  return { median: v[Math.floor(v.length / 2)], p95: v[Math.min(v.length - 1, Math.floor(v.length * 0.95))], n: v.length }; };
"""


def page(s, expression):
    return s.evaluate(MAIN, expression)


def setup(s, ids, width, height, big=False):
    """Stores a project for each capture; gives the JSON size of the last."""
    page(s, "(() => {" + (HERE / "content.js").read_text() + HELPERS +
         "; window.__benchProjects = {}; return true; })()")
    size = 0
    for index, capture in enumerate(ids):
        other = ids[(index + 1) % len(ids)]
        maker = f"__benchBigItems({width}, {height}, {BIG_BYTES})" if big else f"__benchItems({width}, {height}, {json.dumps(other)})"
        size = page(s, f"""(async () => {{
            const project = {{ version: 1, sourceId: {json.dumps(capture)}, annotations: {maker}, crop: null, outputSize: null }};
            await __BRINDLEMOOR__.invoke('save_project', {{ id: {json.dumps(capture)}, project }});
            __benchProjects[{json.dumps(capture)}] = project.annotations;
            return JSON.stringify(project).length; }})()""")
    return size


# Waits until a spot under one of the capture's redactions turns black (the
# previous document shows no redaction there), and for the page's full-frame
# mark; gives ms from window.__openedAt, which `start` sets, to the end of the
# draw that blackened it (canvas) and to the mark (full), with the text and
# redaction boxes then in the page against the project's. The canvas
# draws in an animation frame, so the spot is looked at after each frame's
# callbacks: a timer's look alone came before the window's repaint of the new
# canvas (40-65 ms here) or after it, as the event loop ordered the two. The
# timer still looks, for a draw made outside a frame.
PAINTED = r"""(async (id, start) => {
    const canvas = () => document.querySelector('canvas');
    const pixel = (p) => { const c = canvas(); return c ? Array.from(c.getContext('2d').getImageData(p.x, p.y, 1, 1).data).slice(0, 3).join() : ''; };
    const spots = __benchProjects[id].filter((i) => i.tool === 'redact')
        .map((i) => ({ x: Math.round((i.start.x + i.end.x) / 2), y: Math.round((i.start.y + i.end.y) / 2) }));
    const spot = spots.find((p) => pixel(p) !== '0,0,0');
    if (!spot) return -1;
    let drawnAt = null;
    const look = () => {
        if (drawnAt === null && window.__openedAt !== null && pixel(spot) === '0,0,0') drawnAt = performance.now();
    };
    const own = window.requestAnimationFrame;
    window.requestAnimationFrame = (callback) => own.call(window, (time) => { callback(time); look(); });
    const mark = () => performance.getEntriesByName('editor-full-frame', 'mark')
        .find((m) => window.__openedAt !== null && m.startTime >= window.__openedAt);
    try {
        window.__openedAt = null;
        performance.clearMarks('editor-full-frame');
        start();
        const t0 = performance.now();
        while (drawnAt === null || !mark()) {
            await new Promise((r) => setTimeout(r, 1));
            look();
            if (performance.now() - t0 > 30000) return -2;
        }
        const items = __benchProjects[id];
        return { canvas: drawnAt - window.__openedAt, full: mark().startTime - window.__openedAt,
                 texts: [document.querySelectorAll('.text-object').length, items.filter((i) => i.tool === 'text').length],
                 boxes: [document.querySelectorAll('.redaction-box').length, items.filter((i) => i.tool === 'redact').length],
                 stages: performance.getEntriesByType('mark').filter((m) => m.startTime >= window.__openedAt)
                     .map((m) => [m.name, m.startTime - window.__openedAt]) };
    } finally {
        window.requestAnimationFrame = own;
    }
})"""


def open_and_paint(s, capture):
    """ms from open_editor to the end of the first canvas frame showing the
    capture's project."""
    return page(s, f"""{PAINTED}({json.dumps(capture)}, () => {{
        window.__openedAt = performance.now();
        void __BRINDLEMOOR__.invoke('open_editor', {{ id: {json.dumps(capture)} }});
    }})""")


def click_and_paint(s, capture):
    """ms from a real click on the capture's Recents entry (the click event's
    time) to the end of the first canvas frame showing its project. The
    entries are the two captures; the one not open is clicked. The pointer
    comes to rest on the entry before the press, as a user's does: a press
    sent with the move waited for the hovered entry's own style, layout and
    paint (18-30 ms), which is no part of an opening."""
    page(s, """(() => {
        if (!document.querySelector('.history-item')) document.querySelector('.recents-toggle').click();
        return true; })()""")
    harness.wait_for(lambda: page(s, "document.querySelectorAll('.history-item:not(.selected)').length === 1"),
                     "the Recents entries")
    r = page(s, """(() => { const r = document.querySelector('.history-item:not(.selected)').getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2]; })()""")
    page(s, f"""(() => {{ window.__painted = {PAINTED}({json.dumps(capture)}, () => {{
        window.addEventListener('click', (e) => {{ window.__openedAt = e.timeStamp; }}, {{ capture: true, once: true }});
    }}); return true; }})()""")
    main = s.main_window()
    s.xdotool("mousemove", "--window", str(main.id), str(int(r[0])), str(int(r[1])))
    page(s, "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => r(true), 50))))")
    s.xdotool("click", "1")
    return page(s, "window.__painted")


def edit_from_preview(s, capture):
    """ms from a click on the Edit button of the capture's preview, with the
    editor window hidden (a user's way to a new capture), to the end of the
    editor's first full frame, both pages' times on the system's clock."""
    page(s, "__BRINDLEMOOR__.hide().then(() => true)")
    harness.wait_for(lambda: not s.main_window(viewable=True), "the editor window to hide")
    page(s, f"__BRINDLEMOOR__.invoke('reshow_preview', {{ id: {json.dumps(capture)}, force: true }}).then(() => true)")
    harness.wait_for(lambda: s.previews(viewable=True), "the capture's preview")
    s.evaluate(f"id={capture}", "true")  # the inspector and the preview's page, once
    page(s, "(performance.clearMarks('editor-full-frame'), true)")
    # The click's time on the system's clock, kept where the main page reads it (the same
    # origin's storage): the preview's page goes away with the click.
    s.act(f"id={capture}", "localStorage.setItem('bench-clicked', String(performance.timeOrigin + "
                           "performance.now())), document.querySelector('.preview-actions button').click()")
    mark = "performance.getEntriesByName('editor-full-frame', 'mark')[0]"
    harness.wait_for(lambda: page(s, f"!!{mark}"), "the editor's first full frame")
    items = page(s, f"""(() => {{ const items = __benchProjects[{json.dumps(capture)}];
        return {{ full: performance.timeOrigin + {mark}.startTime,
                  texts: [document.querySelectorAll('.text-object').length, items.filter((i) => i.tool === 'text').length],
                  boxes: [document.querySelectorAll('.redaction-box').length, items.filter((i) => i.tool === 'redact').length],
                  stages: performance.getEntriesByType('mark').map((m) => [m.name, performance.timeOrigin + m.startTime]) }}; }})()""")
    clicked = float(page(s, "localStorage.getItem('bench-clicked')"))
    items["stages"] = [(name, at - clicked) for name, at in items["stages"] if at >= clicked]
    return {**items, "canvas": None, "full": items["full"] - clicked}


def bench_open(s, ids, runs, opener=open_and_paint, stages=False):
    """Alternates between the two captures; the first opening is a warm-up.
    Gives the canvas and the full-frame times."""
    canvas, full = [], []
    for run in range(runs + 1):
        opened = opener(s, ids[run % 2])
        if not isinstance(opened, dict):
            raise RuntimeError(f"the opening was never painted ({opened})")
        for what in ("texts", "boxes"):
            shown, stored = opened[what]
            if shown != stored:
                raise RuntimeError(f"the first full frame showed {shown} of the project's {stored} {what}")
        if run:
            canvas.append(opened["canvas"])
            full.append(opened["full"])
            if stages:
                print("  stages: " + ", ".join(f"{name} {ms:.0f}" for name, ms in opened["stages"]))
    return canvas, full


def bench_moves(s):
    return page(s, r"""(async () => {
      const out = {};
      const stage = document.querySelector('.canvas-stage');
      const canvas = document.querySelector('canvas');
      // A new arrow.
      __tool('Arrow');
      let [x, y] = __canvasPoint(1000, 900);
      __pointer('pointerdown', canvas, x, y);
      const arrow = [];
      for (let i = 1; i <= 300; i++) arrow.push(await __measure(() => __pointer('pointermove', stage, x + i, y + i / 2)));
      __pointer('pointerup', stage, x + 300, y + 150);
      out.arrow = __stats(arrow);
      await __frame();
      // The arrow is selected: drag its tip handle.
      const tip = document.querySelector('.annotation-handle.handle-end');
      const box = tip.getBoundingClientRect();
      [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
      __pointer('pointerdown', tip, x, y);
      const handle = [];
      for (let i = 1; i <= 300; i++) handle.push(await __measure(() => __pointer('pointermove', tip, x - i, y + i / 3)));
      __pointer('pointerup', tip, x - 300, y + 100);
      out.handle = __stats(handle);
      await __frame();
      // The added capture, with the hand tool.
      __tool('Hand');
      await __frame();
      const picture = document.querySelector('.image-object');
      const pbox = picture.getBoundingClientRect();
      [x, y] = [pbox.left + 20, pbox.top + 20];
      __pointer('pointerdown', picture, x, y);
      const image = [];
      for (let i = 1; i <= 300; i++) image.push(await __measure(() => __pointer('pointermove', picture, x + i, y + i / 4)));
      __pointer('pointerup', picture, x + 300, y + 75);
      out.image = __stats(image);
      await __frame();
      // A 5,000-point pen stroke: the last 300 moves measured.
      __tool('Draw');
      await __frame();
      [x, y] = __canvasPoint(300, 1500);
      __pointer('pointerdown', canvas, x, y);
      for (let i = 1; i <= 4700; i++) __pointer('pointermove', stage, x + (i % 800) * 0.5, y + Math.sin(i / 20) * 30);
      const pen = [];
      for (let i = 4701; i <= 5000; i++) pen.push(await __measure(() => __pointer('pointermove', stage, x + (i % 800) * 0.5, y + Math.sin(i / 20) * 30)));
      __pointer('pointerup', stage, x, y);
      out.pen = __stats(pen);
      return out;
    })()""")


def bench_keys(s):
    return page(s, r"""(async () => {
      const out = {};
      const stage = document.querySelector('.canvas-stage');
      const canvas = document.querySelector('canvas');
      __tool('Rectangle');
      for (let i = 0; i < 40; i++) {
        const [x, y] = __canvasPoint(100 + i * 20, 100);
        __pointer('pointerdown', canvas, x, y);
        __pointer('pointermove', stage, x + 50, y + 40);
        __pointer('pointerup', stage, x + 50, y + 40);
        await __frame();
      }
      const key = (init) => document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
      const undo = [];
      for (let i = 0; i < 40; i++) undo.push(await __measure(() => key({ key: 'z', code: 'KeyZ', ctrlKey: true })));
      out.undo = __stats(undo);
      __tool('Text');
      await __frame();
      const [x, y] = __canvasPoint(2000, 1200);
      __pointer('pointerdown', canvas, x, y);
      __pointer('pointerup', stage, x, y);
      await __frame(); await __frame();
      const area = document.querySelector('textarea');
      const typing = [];
      for (let i = 0; i < 60; i++) typing.push(await __measure(() => {
        area.value += 'abc'[i % 3];
        area.dispatchEvent(new InputEvent('input', { bubbles: true, data: 'a', inputType: 'insertText' }));
      }));
      out.typing = __stats(typing);
      return out;
    })()""")


def bench_save(s, capture, runs, size):
    """Each save changes one item. `sent` goes as the editor's autosave sends
    it: the UTF-8 bytes joined from each item's kept bytes beside the
    arguments (or, where the program does not take them so, JSON text joined
    from each item's kept text), only the changed item's made anew; `task` is
    the page's own part of that, until the bridge call returns; `whole` hands
    invoke the project to stringify whole."""
    return page(s, f"""(async () => {{
      const id = {json.dumps(capture)};
      const project = {{ version: 1, sourceId: id, annotations: __benchBigItems(3840, 2160, {size}), crop: null, outputSize: null }};
      const text = JSON.stringify(project);
      const t0 = performance.now(); JSON.stringify(project); const stringify = performance.now() - t0;
      const texts = new WeakMap();
      const itemText = (item) => {{ let t = texts.get(item); if (t === undefined) {{ t = JSON.stringify(item); texts.set(item, t); }} return t; }};
      // The text goes beside the arguments where the program takes it so (as
      // its editor then sends it: joined from each item's kept UTF-8 bytes
      // into a kept buffer), else inside them.
      const encoder = new TextEncoder();
      const itemBytes = new WeakMap();
      let kept = new Uint8Array(0);
      const bytesOf = (item) => {{ let b = itemBytes.get(item); if (b === undefined) {{ b = encoder.encode(itemText(item)); itemBytes.set(item, b); }} return b; }};
      const projectBytes = () => {{
        const parts = [encoder.encode(`{{"version":1,"sourceId":${{JSON.stringify(id)}},"annotations":[`)];
        project.annotations.forEach((item, i) => {{ if (i) parts.push(encoder.encode(',')); parts.push(bytesOf(item)); }});
        parts.push(encoder.encode('],"crop":null,"outputSize":null}}'));
        const length = parts.reduce((n, p) => n + p.length, 0);
        if (kept.length < length) kept = new Uint8Array(length + (length >> 2));
        let at = 0; for (const p of parts) {{ kept.set(p, at); at += p.length; }}
        return kept.subarray(0, length);
      }};
      const beside = __BRINDLEMOOR__.sendsData &&
        await __BRINDLEMOOR__.invokeWithData('save_project', {{ id }}, projectBytes()).then(() => true, () => false);
      const sent = [], task = [], whole = [];
      for (let i = 0; i < 2 * {runs}; i++) {{
        project.annotations[0] = {{ ...project.annotations[0], width: 4 + (i % 3) }};
        const t = performance.now();
        if (i % 2) {{
          await __BRINDLEMOOR__.invoke('save_project', {{ id, project }});
          whole.push(performance.now() - t);
        }} else {{
          const answer = beside ? __BRINDLEMOOR__.invokeWithData('save_project', {{ id }}, projectBytes())
            : __BRINDLEMOOR__.invokeJson('save_project', `{{"id":${{JSON.stringify(id)}},"project":{{"version":1,"sourceId":${{JSON.stringify(id)}},"annotations":[${{project.annotations.map(itemText).join(',')}}],"crop":null,"outputSize":null}}}}`);
          task.push(performance.now() - t);
          await answer;
          sent.push(performance.now() - t);
        }}
      }}
      return {{ bytes: text.length, beside, stringify, sent: __stats(sent), task: __stats(task), whole: __stats(whole) }};
    }})()""")


def stats(values):
    v = sorted(values)
    return {"median": statistics.median(v), "p95": v[min(len(v) - 1, int(len(v) * 0.95))], "n": len(v)}


def fmt(stats):
    return f"median {stats['median']:.1f} ms, p95 {stats['p95']:.1f} ms (n={stats['n']})"


def session(exe, size):
    return harness.Session(exe, f"bench-editor-{size[0]}", size=size, inspector=True)


BUSY_ROOT = "bench/e2e/bench_busy_root"


def two_captures(s, screen="pattern"):
    if screen == "busy":
        tool = Path(s.exe).resolve().parents[2] / BUSY_ROOT
        subprocess.run([str(tool)], env=s.env, check=True, stdout=subprocess.DEVNULL)
    else:
        s.set_root_pattern(images.Pattern())
    s.launch()
    ids = []
    for _ in range(2):
        s.key("ctrl+alt+f")
        ids.append(s.wait_new_capture(ids, "a screen capture"))
    return ids


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--only", default="open,move,keys,save", help="the figures to take, e.g. move,save")
    parser.add_argument("--sizes", default="1920x1080,3840x2160", help="the screens of open and move")
    parser.add_argument("--screen", choices=("busy", "pattern"), default="busy", help="what the captures show")
    parser.add_argument("--stress", type=int, default=0, help="run `stress-ng --cpu N` beside the whole run")
    parser.add_argument("--stages", action="store_true", help="print the page's timeline marks of each opening")
    args = parser.parse_args()
    wanted = set(args.only.lower().split(","))
    start_stress(args.stress)
    print(f"machine: {os.cpu_count()} cores; stress-ng --cpu {args.stress or 'not run'}; "
          f"{args.screen} screen; load average {os.getloadavg()[0]:.1f} at the start")

    for size in (tuple(map(int, s.split("x"))) for s in args.sizes.split(",")):
        if "open" not in wanted and ("move" not in wanted or size[0] != 3840):
            continue
        with session(args.exe, size) as s:
            ids = two_captures(s, args.screen)
            size_bytes = setup(s, ids, *size)
            if "open" in wanted:
                for name, opener in (("open_editor", open_and_paint), ("Recents click", click_and_paint),
                                     ("Edit in the preview, editor hidden", edit_from_preview)):
                    # Each series starts with the capture the last one left closed.
                    canvas, full = bench_open(s, ids, args.runs, opener, args.stages)
                    ids = ids if args.runs % 2 else ids[::-1]
                    drawn = f"canvas frame {fmt(stats(canvas))}; -> first " if None not in canvas else ""
                    print(f"open {size[0]}x{size[1]}, 500-item project ({size_bytes / 1e6:.2f} MB): {name} -> first "
                          f"{drawn}full frame {fmt(stats(full))}, "
                          f"max {max(full):.0f} ms, runs {[round(t) for t in full]}; load {os.getloadavg()[0]:.1f}")
            else:
                open_and_paint(s, ids[0])
            if size[0] == 3840 and "move" in wanted:
                moves = bench_moves(s)
                for name in ("arrow", "handle", "image", "pen"):
                    print(f"move 4K, 500 items, {name}: move -> frame {fmt(moves[name])}")

    if not wanted & {"keys", "save"}:
        return
    with session(args.exe, (3840, 2160)) as s:
        ids = two_captures(s)
        size_bytes = setup(s, ids, 3840, 2160, big=True)
        if "keys" in wanted:
            open_ms = open_and_paint(s, ids[0])["full"]
            keys = bench_keys(s)
            print(f"keys 4K, {size_bytes / 1e6:.2f} MB project (opened in {open_ms:.0f} ms): Ctrl+Z -> frame {fmt(keys['undo'])}; "
                  f"keystroke in a text -> frame {fmt(keys['typing'])}")
        if "save" in wanted:
            for size in (BIG_BYTES, BIGGER_BYTES):
                saved = bench_save(s, ids[1], 20, size)
                print(f"save save_project of {saved['bytes'] / 1e6:.2f} MB, one item changed: round trip as the editor "
                      f"sends it ({'text beside the arguments' if saved['beside'] else 'inside the arguments'}) {fmt(saved['sent'])} (the page's task {fmt(saved['task'])}); with the project "
                      f"stringified whole {fmt(saved['whole'])} (its JSON.stringify alone {saved['stringify']:.1f} ms)")


if __name__ == "__main__":
    main()
