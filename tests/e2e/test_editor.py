"""The editor in the real program: a region capture opened from its preview,
a rectangle dragged onto it, and after a restart the layer is back from the
stored editable project; a pen stroke drawn while the button is held, then
stored with its points; an image pasted while a text annotation is typed."""

import json
import sys

import images
from harness import APP_ID, Session, check, run_cases, wait_for

MAIN_PAGE = "/index.html"
MINT = [0x9E, 0xE9, 0xC4]


def editor_eval(s, expression):
    return s.evaluate(MAIN_PAGE, expression)


def canvas_ready(s, width, height):
    return editor_eval(
        s, f"(() => {{ const c = document.querySelector('canvas'); "
           f"return !!c && c.width === {width} && c.height === {height}; }})()")


def client_rect(s, selector):
    """The element's box in the page (CSS pixels = device pixels here)."""
    rect = editor_eval(s, f"(() => {{ const r = document.querySelector({json.dumps(selector)})"
                          f".getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; }})()")
    check(rect, f"no element {selector}")
    return rect


def press_at(s, window, x, y):
    s.xdotool("mousemove", "--window", str(window), str(int(x)), str(int(y)), "click", "1")


def project_file(s, capture_id):
    return s.tmp / "data" / APP_ID / "projects" / f"{capture_id}.json"


def layer_pixel(s, x, y):
    return editor_eval(s, f"Array.from(document.querySelector('canvas').getContext('2d')"
                          f".getImageData({x}, {y}, 1, 1).data).slice(0, 3)")


def open_region_in_editor(s, x, y, width, height):
    """Drags out a region, opens it from its preview's Edit button and waits
    for it on the editor canvas; gives the capture's id and the main window."""
    s.open_region_overlay()
    s.xdotool("mousemove", str(x), str(y), "mousedown", "1",
              "mousemove", str(x + width // 2), str(y + height // 2),
              "mousemove", str(x + width), str(y + height), "mouseup", "1")
    capture = s.wait_new_capture([], "the region to be stored")
    wait_for(lambda: s.previews(viewable=True), "the preview of the region")
    # The click closes the preview: an action, its page not read afterwards.
    s.act(f"id={capture}", "document.querySelector('.preview-actions button').click()")
    main = wait_for(lambda: s.main_window(viewable=True), "the editor window to show")
    wait_for(lambda: canvas_ready(s, width, height), "the capture on the editor canvas")
    return capture, main


def choose_tool(s, window, title):
    tool = client_rect(s, f".annotation-tools button[title='{title}']")
    press_at(s, window, tool[0] + tool[2] / 2, tool[1] + tool[3] / 2)
    wait_for(lambda: editor_eval(s, "document.querySelector('.annotation-tools .active')?.title") == title,
             f"the {title} tool to be chosen")


def case_a_drawn_rectangle_survives_a_restart(exe):
    with Session(exe, "editor", inspector=True) as s:
        s.launch()
        x, y, width, height = 100, 120, 300, 180
        capture, main = open_region_in_editor(s, x, y, width, height)
        choose_tool(s, main.id, "Rectangle")
        left, top, shown_w, shown_h = client_rect(s, "canvas")
        check((round(shown_w), round(shown_h)) == (width, height), f"canvas shown at {shown_w}x{shown_h}")
        a = (left + 40, top + 30)
        b = (left + 200, top + 130)
        s.xdotool("mousemove", "--window", str(main.id), str(int(a[0])), str(int(a[1])), "mousedown", "1",
                  "mousemove", "--window", str(main.id), str(int((a[0] + b[0]) / 2)), str(int((a[1] + b[1]) / 2)),
                  "mousemove", "--window", str(main.id), str(int(b[0])), str(int(b[1])), "mouseup", "1")
        s.screenshot("editor-rectangle")

        stored = project_file(s, capture)
        wait_for(lambda: stored.exists() and json.loads(stored.read_text())["annotations"],
                 "the editable project to be stored")
        project = json.loads(stored.read_text())
        check(project["sourceId"] == capture, f"project: {project}")
        check([item["tool"] for item in project["annotations"]] == ["rectangle"], f"project: {project}")
        item = project["annotations"][0]
        check(round(item["start"]["x"]) == 40 and round(item["end"]["y"]) == 130, f"item: {item}")

        s.quit_program()
        s.launch()
        # Opening the capture again, as the preview or the tray hands it to the editor.
        editor_eval(s, f"__BRINDLEMOOR__.invoke('open_editor', {{ id: {json.dumps(capture)} }}).then(() => true)")
        wait_for(lambda: s.main_window(viewable=True), "the editor window to show again")
        wait_for(lambda: canvas_ready(s, width, height), "the capture on the editor canvas again")
        # The rectangle's outline (width 4, mint) is drawn again at its top edge.
        wait_for(lambda: layer_pixel(s, 120, 30) == MINT, "the rectangle layer to be drawn")
        check(layer_pixel(s, 120, 80) != MINT, "the rectangle is filled")
        s.screenshot("editor-restored")


def case_a_pen_stroke_is_drawn_while_held_and_stored_with_its_points(exe):
    with Session(exe, "editor-pen", inspector=True) as s:
        s.launch()
        width, height = 320, 200
        capture, main = open_region_in_editor(s, 100, 120, width, height)
        choose_tool(s, main.id, "Draw")
        left, top, shown_w, shown_h = client_rect(s, "canvas")
        check((round(shown_w), round(shown_h)) == (width, height), f"canvas shown at {shown_w}x{shown_h}")
        # A staircase of horizontal and vertical runs, 10 px a step: every
        # move adds a point, and the middle of a 4 px run is wholly covered.
        path = [(30, 40)]
        for i in range(12):
            x, y = path[-1]
            path.append((x + 20, y) if i % 2 == 0 else (x, y + 10))
        steps = []
        for (x0, y0), (x1, y1) in zip(path, path[1:]):
            steps += [(x0 + (x1 - x0) * k / 2, y0 + (y1 - y0) * k / 2) for k in (1, 2)]
        half = len(steps) // 2

        # The page records the last position it was handed. Each move waits for
        # it: X and GDK merge motions queued together, so a burst of synthetic
        # moves reaches no page whole, whatever the page keeps of them.
        editor_eval(s, "(window.__lastMove = null, document.addEventListener('pointermove', "
                       "(e) => { window.__lastMove = [e.clientX, e.clientY]; }, true), true)")

        def move_through(points):
            for px, py in points:
                at = [int(left + px), int(top + py)]
                s.xdotool("mousemove", "--window", str(main.id), *map(str, at))
                wait_for(lambda: editor_eval(s, "window.__lastMove") == at, f"the page to see the pointer at {at}")

        s.xdotool("mousemove", "--window", str(main.id), str(int(left + path[0][0])), str(int(top + path[0][1])),
                  "mousedown", "1")
        move_through(steps[:half])
        # Still held: the stroke so far is on the canvas, its end not yet.
        wait_for(lambda: layer_pixel(s, 40, 40) == MINT and layer_pixel(s, 50, 45) == MINT,
                 "the stroke to be drawn while the button is held")
        check(layer_pixel(s, 150, 95) != MINT, "the end of the stroke drawn before the pointer got there")
        move_through(steps[half:])
        s.xdotool("mouseup", "1")
        s.screenshot("editor-pen")

        stored = project_file(s, capture)
        wait_for(lambda: stored.exists() and json.loads(stored.read_text())["annotations"],
                 "the editable project to be stored")
        project = json.loads(stored.read_text())
        check([item["tool"] for item in project["annotations"]] == ["pen"], f"project: {project}")
        points = [(round(p["x"]), round(p["y"])) for p in project["annotations"][0]["points"]]
        check(points[0] == path[0] and points[-1] == path[-1], f"points: {points}")
        check(set(path) <= set(points) and len(points) >= len(path), f"points: {points}")
        # Every run is drawn (its middle in the stroke's colour), the corners
        # between them are not filled in.
        for (x0, y0), (x1, y1) in zip(path, path[1:]):
            middle = ((x0 + x1) // 2, (y0 + y1) // 2)
            check(layer_pixel(s, *middle) == MINT, f"run {(x0, y0)} -> {(x1, y1)} is not drawn")
        check(layer_pixel(s, 40, 48) != MINT, "the stroke is drawn too wide")


def case_an_image_pasted_over_a_text_being_typed(exe):
    with Session(exe, "editor-paste-text", inspector=True) as s:
        s.launch()
        capture, main = open_region_in_editor(s, 100, 120, 300, 180)
        choose_tool(s, main.id, "Text")
        left, top, _, _ = client_rect(s, "canvas")
        press_at(s, main.id, left + 60, top + 50)
        wait_for(lambda: editor_eval(s, "document.activeElement?.tagName") == "TEXTAREA",
                 "the text field to take the keys")
        s.xdotool("type", "--delay", "20", "note")
        wait_for(lambda: editor_eval(s, "document.activeElement?.value") == "note", "the typed text")

        # An image on the clipboard, owned by another program.
        pasted = images.Image(64, 48, bytes([0x30, 0x60, 0xF0]) * (64 * 48))
        png = s.tmp / "pasted.png"
        images.write_png(png, pasted)
        s.offer_clipboard(png, "image/png")

        # Ctrl+V in the text field: the web engine's own paste, which reads the clipboard.
        editor_eval(s, "(window.__pasteTypes = null, document.addEventListener('paste', "
                       "(e) => { window.__pasteTypes = Array.from(e.clipboardData.types); }, true), true)")
        s.key("ctrl+v")
        wait_for(lambda: editor_eval(s, "window.__pasteTypes !== null"), "the text field's paste")
        check(editor_eval(s, "document.activeElement?.value") == "note", "the image went into the text")

        # Finished, the text stays selected; Ctrl+V now pastes the image as a new capture.
        s.key("Escape")
        wait_for(lambda: editor_eval(s, "document.activeElement?.tagName") != "TEXTAREA",
                 "the text editing to finish")
        s.key("ctrl+v")
        new = s.wait_new_capture([capture], "the pasted image to be stored")
        wait_for(lambda: canvas_ready(s, 64, 48), "the pasted image on the editor canvas")
        check(s.program.poll() is None, "the program ended")
        check(s.capture_image(new).rgb == pasted.rgb, "the stored capture is not the pasted image")
        stored = project_file(s, capture)
        wait_for(lambda: stored.exists() and json.loads(stored.read_text())["annotations"],
                 "the text to be stored with the first capture")
        texts = [item.get("text") for item in json.loads(stored.read_text())["annotations"]]
        check(texts == ["note"], f"annotations: {texts}")
        s.screenshot("editor-paste-over-text")


# A large edit: 480 items of every kind but images, each alone in its cell of
# a 24 x 20 grid over a 1920 x 1080 capture, so what each draws can be read.
GRID_COLUMNS, GRID_ROWS, CELL_W, CELL_H = 24, 20, 80, 54
GRID_TOOLS = ["rectangle", "ellipse", "arrow", "pen", "step", "highlight", "blur", "text", "redact"]
GRID_COLOURS = ["#ff6969", "#9ee9c4", "#ffd36c", "#7ab7ff", "#c59bff", "#ffffff"]


def grid_project(capture):
    items = []
    for n in range(GRID_COLUMNS * GRID_ROWS):
        tool = GRID_TOOLS[n % len(GRID_TOOLS)]
        x, y = (n % GRID_COLUMNS) * CELL_W + 10, (n // GRID_COLUMNS) * CELL_H + 10
        end = {"x": x + 56, "y": y + 30}
        item = {"id": f"00000000-0000-4000-8000-{n + 1:012x}", "tool": tool, "start": {"x": x, "y": y},
                "end": end, "color": GRID_COLOURS[n % len(GRID_COLOURS)], "width": 4, "text": "",
                "fontSize": 16, "opacity": 0.3, "points": []}
        if tool in ("arrow", "pen"):
            item["start"]["y"] = item["end"]["y"] = y + 15  # horizontal
        if tool == "pen":
            item["points"] = [{"x": x + 14 * k, "y": y + 15} for k in range(1, 4)]
        if tool == "step":
            item["text"] = str(n % 99 + 1)
        if tool == "text":
            item["text"] = f"Note {n}"
        if tool == "redact":
            item["color"] = "#000000"
            item["opacity"] = 1
        items.append(item)
    return {"version": 1, "sourceId": capture, "annotations": items, "crop": None, "outputSize": None}


# In the page: each item's drawing read back from the canvas at a point its
# kind covers whole; the texts and redaction boxes in the page; and where on
# the screen a redaction box is seen: over the canvas, not under a floating panel.
GRID_READ = r"""((items) => {
  const canvas = document.querySelector('canvas');
  const context = canvas.getContext('2d');
  const at = (x, y) => Array.from(context.getImageData(Math.floor(x), Math.floor(y), 1, 1).data.slice(0, 3));
  const hex = (c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
  const wrong = [];
  for (const item of items) {
    const { start, end, tool } = item;
    const expect = (point, colour) => {
      const got = at(...point);
      if (got.some((v, i) => Math.abs(v - colour[i]) > 2)) wrong.push([item.id, tool, point, got, colour]);
    };
    if (tool === 'rectangle' || tool === 'ellipse') expect([start.x, (start.y + end.y) / 2], hex(item.color));
    if (tool === 'arrow') expect([start.x + 6, start.y], hex(item.color));
    if (tool === 'pen') expect([start.x + 20, start.y], hex(item.color));
    if (tool === 'step') expect([(start.x + end.x) / 2, (start.y + end.y) / 2 - 25], hex(item.color));
    if (tool === 'redact') expect([(start.x + end.x) / 2, (start.y + end.y) / 2], [0, 0, 0]);
    if (tool === 'blur') {
      // One block of the pixelation (4 x 2 blocks over 56 x 30): every pixel the same.
      const block = context.getImageData(start.x, start.y, 14, 15).data;
      for (let i = 4; i < block.length; i += 4)
        if ([0, 1, 2].some((k) => block[i + k] !== block[k])) { wrong.push([item.id, tool, 'block not uniform']); break; }
    }
  }
  const box = canvas.getBoundingClientRect();
  const onScreen = items.filter((i) => i.tool === 'redact').map((i) => {
    const x = box.left + (((i.start.x + i.end.x) / 2) / canvas.width) * box.width;
    const y = box.top + (((i.start.y + i.end.y) / 2) / canvas.height) * box.height;
    return document.elementFromPoint(x, y)?.closest('.canvas-surface') ? [x, y] : null;
  }).filter(Boolean);
  return { wrong, onScreen,
           texts: [...document.querySelectorAll('.text-object')].map((t) => t.textContent.trim()),
           boxes: document.querySelectorAll('.redaction-box').length };
})"""


def case_d_large_edit_opens_with_every_item(exe):
    with Session(exe, "editor-large", size=(1920, 1080), inspector=True) as s:
        s.set_root_pattern(images.Pattern())
        s.launch()
        s.key("ctrl+alt+f")
        capture = s.wait_new_capture([], "the screen capture")
        project = grid_project(capture)
        # Stored as the program stores one (too large an argument for the inspector's evaluate).
        stored = project_file(s, capture)
        stored.parent.mkdir(parents=True, exist_ok=True)
        stored.write_text(json.dumps(project, sort_keys=True, separators=(",", ":")))
        # Opened from its preview's Edit button, as a user opens a new capture: the first
        # opening of the editor, so its page lays the mark once.
        wait_for(lambda: s.previews(viewable=True), "the preview of the capture")
        s.act(f"id={capture}", "document.querySelector('.preview-actions button').click()")
        main = wait_for(lambda: s.main_window(viewable=True), "the editor window to show")
        wait_for(lambda: editor_eval(s, "performance.getEntriesByName('editor-full-frame').length > 0"),
                 "the editor's first full frame")
        items = project["annotations"]
        read = editor_eval(s, f"(async () => {GRID_READ}((await __BRINDLEMOOR__.invoke('load_project', "
                              f"{json.dumps({'id': capture})})).annotations))()")
        check(not read["wrong"], f"items drawn wrong: {read['wrong'][:5]}")
        texts = sorted(i["text"] for i in items if i["tool"] == "text")
        check(sorted(read["texts"]) == texts, f"texts shown: {len(read['texts'])} of {len(texts)}")
        check(read["boxes"] == sum(i["tool"] == "redact" for i in items), f"redaction boxes: {read['boxes']}")
        # The screen shows them: every redaction box not under a panel is black there.
        check(len(read["onScreen"]) > 20, f"redaction boxes on screen: {len(read['onScreen'])}")
        shot = s.grab_screen(main.id)
        unseen = [p for p in read["onScreen"] if shot.pixel(int(p[0]), int(p[1]))[:3] != (0, 0, 0)]
        check(not unseen, f"redaction boxes not black on screen at {unseen[:5]}")
        s.screenshot("editor-large-edit")


if __name__ == "__main__":
    run_cases(globals(), sys.argv)
