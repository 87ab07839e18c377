"""The editor's outputs in the real program: an annotated capture copied to
the clipboard, saved as JPEG through the system's save dialog (the stored
edit's preview opening afterwards) and replaced, and a Recents capture
dropped into the scene and saved as the grown image."""

import json
import subprocess
import sys
import tempfile
from pathlib import Path

from harness import APP_ID, Session, check, run_cases, wait_for
import images

MAIN_PAGE = "/index.html"
MINT = (0x9E, 0xE9, 0xC4)


def page(s, expression):
    return s.evaluate(MAIN_PAGE, expression)


def rect_of(s, selector, index=0):
    rect = page(s, f"(() => {{ const e = document.querySelectorAll({json.dumps(selector)})[{index}];"
                   f" if (!e) return null; const r = e.getBoundingClientRect();"
                   f" return [r.left, r.top, r.width, r.height]; }})()")
    check(rect, f"no element {selector}")
    return rect


def click(s, window, selector, index=0):
    x, y, w, h = rect_of(s, selector, index)
    s.xdotool("mousemove", "--window", str(window), str(int(x + w / 2)), str(int(y + h / 2)), "click", "1")


def drag(s, window, a, b, steps=4):
    args = ["mousemove", "--window", str(window), str(int(a[0])), str(int(a[1])), "mousedown", "1"]
    for i in range(1, steps + 1):
        x = a[0] + (b[0] - a[0]) * i / steps
        y = a[1] + (b[1] - a[1]) * i / steps
        args += ["mousemove", "--window", str(window), str(int(x)), str(int(y)), "sleep", "0.05"]
    s.xdotool(*args, "mouseup", "1")


def status(s):
    return page(s, "document.querySelector('.editor-status')?.textContent ?? ''")


def region_capture(s, before, x, y, width, height):
    """A dragged region, once its capture has ended (its preview made)."""
    s.collect_events("captures-changed")
    s.key("ctrl+alt+s")
    wait_for(lambda: s.overlay(viewable=True), "the region overlay")
    s.xdotool("mousemove", str(x), str(y), "mousedown", "1",
              "mousemove", str(x + width // 2), str(y + height // 2),
              "mousemove", str(x + width), str(y + height), "mouseup", "1")
    capture = s.wait_new_capture(before, "the region to be stored")
    s.wait_capture_ended(capture)
    return capture


def screen_capture(s, before):
    """A capture of the whole screen, asked for as the capture menu asks for it; the
    command answers once the capture has ended."""
    wait_for(lambda: page(s, "!!document.querySelector('.editor-header')"), "the main page")
    page(s, "__BRINDLEMOOR__.invoke('begin_capture', { mode: 'screen', sourceId: null }).then(() => true)")
    return s.wait_new_capture(before, "the screen capture to be stored")


def open_in_editor(s, capture, width, height):
    page(s, f"__BRINDLEMOOR__.invoke('open_editor', {{ id: {json.dumps(capture)} }}).then(() => true)")
    main = wait_for(lambda: s.main_window(viewable=True), "the editor window to show")
    wait_for(lambda: page(s, f"(() => {{ const c = document.querySelector('canvas');"
                             f" return !!c && c.width === {width} && c.height === {height}; }})()"),
             "the capture on the editor canvas")
    return main


def clipboard_png(s):
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "image/png"],
                         env=s.env, capture_output=True, timeout=20)
    if out.returncode != 0 or not out.stdout.startswith(b"\x89PNG"):
        return None
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        f.write(out.stdout)
        f.flush()
        return images.read_png(f.name)


def decode_with_ffmpeg(path):
    """Any image file as RGB through ffmpeg (the test oracle for JPEG)."""
    with tempfile.TemporaryDirectory() as tmp:
        png = Path(tmp) / "out.png"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(path), "-pix_fmt", "rgb24", str(png)],
                       check=True, timeout=60)
        return images.read_png(png)


def close_to(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def draw_rectangle(s, main, a, b):
    click(s, main.id, ".annotation-tools button[title='Rectangle']")
    wait_for(lambda: page(s, "document.querySelector('.annotation-tools .active')?.title") == "Rectangle",
             "the rectangle tool")
    left, top, shown_w, _ = rect_of(s, "canvas")
    scale = shown_w / page(s, "document.querySelector('canvas').width")
    drag(s, main.id, (left + a[0] * scale, top + a[1] * scale), (left + b[0] * scale, top + b[1] * scale))
    wait_for(lambda: page(s, "!!document.querySelector('.unsaved')"), "the edit to count as unsaved")


def choose_in_save_dialog(s, path, replace=False):
    """Types the path into the system's save dialog and accepts it."""
    main = s.main_window()
    click(s, main.id, ".save-location button")
    dialog = wait_for(lambda: next(iter(s.windows_titled("Choose screenshot location", viewable=True)), None),
                      "the system's save dialog")
    s.xdotool("windowactivate", "--sync", str(dialog.id))
    wait_for(lambda: s.takes_keys(dialog.id), "the save dialog to take the keys")

    def typed():
        # Its name entry holds the path once the entry's selected text, all of
        # it, is the path; keys that came while the dialog still set its name
        # up are typed again.
        s.key("ctrl+a")
        s.xdotool("type", "--delay", "5", str(path))
        s.key("ctrl+a")
        try:
            return wait_for(lambda: s.primary_selection() == str(path), "the typed path", timeout=10)
        except AssertionError:
            return False
    wait_for(typed, "the path in the save dialog's name entry")
    s.key("Return")
    if replace:
        # The dialog asks, in a window of its own, before choosing an existing file.
        def asking():
            active = s.x.active_window()
            others = {w.id for w in s.visible_windows()} - {dialog.id, main.id}
            return active if active in others and s.takes_keys(active) else None
        question = wait_for(asking, "the question whether to replace the file, taking the keys")
        s.key("alt+r")
        wait_for(lambda: not s.x.viewable(question), "the question to close")
    wait_for(lambda: page(s, "document.querySelector('#save-location')?.value") == str(path),
             "the chosen location in the page")


def case_annotate_and_copy(exe):
    with Session(exe, "editor-copy", inspector=True) as s:
        s.launch()
        width, height = 300, 180
        capture = region_capture(s, [], 100, 120, width, height)
        main = open_in_editor(s, capture, width, height)
        draw_rectangle(s, main, (40, 30), (200, 130))

        before = set(s.captures())
        click(s, main.id, ".copy-button")
        wait_for(lambda: status(s) == "Image copied to clipboard", "the copy notice")
        edited = wait_for(lambda: next(iter(set(s.captures()) - before - {capture}), None), "the edited capture")
        project = json.loads((s.tmp / "data" / APP_ID / "projects" / f"{edited}.json").read_text())
        check(project["sourceId"] == capture, f"the new capture's project points elsewhere: {project['sourceId']}")

        image = wait_for(lambda: clipboard_png(s), "a PNG on the clipboard")
        check((image.width, image.height) == (width, height), f"clipboard image {image.width}x{image.height}")
        # The rectangle's top edge (stroke 4, mint) is in the copied image; its inside is not painted.
        check(close_to(image.pixel(120, 30), MINT, 2), f"no annotation at the edge: {image.pixel(120, 30)}")
        check(not close_to(image.pixel(120, 80), MINT, 30), "the rectangle is filled")
        stored = images.read_png(s.captures_dir / f"{edited}.png")
        check(stored.differences(image)[0] == 0, "the clipboard holds another image than the stored edit")
        s.screenshot("editor-copied")


def case_the_crop_fields_show_the_crop_that_applies(exe):
    """Typed past the image, the crop fields show the crop cut back to it as
    the keys come, and the stored edit is what they show."""
    with Session(exe, "editor-crop-fields", inspector=True) as s:
        s.launch()
        width, height = 440, 230
        capture = region_capture(s, [], 100, 120, width, height)
        main = open_in_editor(s, capture, width, height)
        click(s, main.id, ".annotation-tools button[title='Crop']")
        wait_for(lambda: page(s, "!!document.querySelector('.crop-options')"), "the crop fields")
        fields = ("X", "Y", "Width", "Height")

        def shown():
            return [page(s, f"document.querySelector('[aria-label=\"{f}\"]').value") for f in fields]
        # (field, typed, the fields after): sizes past the image, then a left edge that
        # shortens the width with it.
        for field, typed, expected in (("Width", "1200", ["0", "0", "440", "230"]),
                                       ("Height", "800", ["0", "0", "440", "230"]),
                                       ("X", "300", ["300", "0", "140", "230"])):
            click(s, main.id, f"[aria-label='{field}']")
            s.key("ctrl+a")
            s.xdotool("type", "--delay", "20", typed)
            wait_for(lambda: shown() == expected, f"the fields to show {expected} after {typed} "
                     f"typed into {field} (they show {shown()})")
        s.screenshot("crop-fields")
        s.key("Return")
        click(s, main.id, ".apply-crop")
        wait_for(lambda: status(s) == "Crop applied", "the crop to apply")
        before = set(s.captures())
        click(s, main.id, ".copy-button")
        edited = wait_for(lambda: next(iter(set(s.captures()) - before - {capture}), None),
                          "the edited capture")
        stored = images.read_png(s.captures_dir / f"{edited}.png")
        check((stored.width, stored.height) == (140, 230),
              f"the stored edit is {stored.width} x {stored.height}, the fields showed 140 x 230")
        original = images.read_png(s.captures_dir / f"{capture}.png")
        check(stored.differences(original.crop(300, 0, 140, 230))[0] == 0,
              "the stored edit is not the part of the capture the fields showed")


def case_save_jpeg_through_the_dialog_and_replace(exe):
    with Session(exe, "editor-save", inspector=True) as s:
        s.launch()
        width, height = 1024, 768
        capture = screen_capture(s, [])
        main = open_in_editor(s, capture, width, height)
        draw_rectangle(s, main, (20, 20), (150, 120))
        target = s.tmp / "home" / "shot.jpg"

        click(s, main.id, ".save-button")
        page(s, "(() => { const f = document.querySelector('[aria-label=\"Image format\"]');"
                " f.value = 'jpg'; f.dispatchEvent(new Event('change', { bubbles: true })); return true; })()")
        def estimate_shown():
            text = page(s, "document.querySelector('.save-quality small')?.textContent") or ""
            return text if text.startswith("Estimated size: ") else None

        estimate = wait_for(estimate_shown, "the JPEG size estimate")
        choose_in_save_dialog(s, target)
        click(s, main.id, ".save-dialog footer .primary")
        wait_for(lambda: status(s) == "JPEG saved", "the save notice")
        # The stored edit's preview opens once the export has ended.
        wait_for(lambda: len(s.previews(viewable=True)) == 1, "the saved edit's preview")
        first = decode_with_ffmpeg(target)
        check((first.width, first.height) == (width, height), f"saved {first.width}x{first.height}")
        check(close_to(first.pixel(80, 20), MINT, 40), f"no annotation in the JPEG: {first.pixel(80, 20)}")
        first_bytes = target.read_bytes()
        # The estimate is the exported file's size, as the dialog writes sizes.
        size = len(first_bytes)
        written = f"{-(-size // 1024)} KB" if size < 1 << 20 else f"{size / (1 << 20):.1f} MB"
        check(estimate.startswith(f"Estimated size: {written} "), f"{estimate!r} for a file of {size} bytes")

        # Another edit, saved over the same file: the page asks again, then replaces it.
        draw_rectangle(s, main, (200, 40), (300, 180))
        click(s, main.id, ".save-button")
        choose_in_save_dialog(s, target, replace=True)
        click(s, main.id, ".save-dialog footer .primary")
        wait_for(lambda: page(s, "document.querySelector('.save-dialog footer .primary')?.textContent")
                 == "Replace existing file", "the page to offer replacing the file")
        # The export was refused, the second edit is stored all the same: its preview opens.
        wait_for(lambda: len(s.previews(viewable=True)) == 2, "the second edit's preview")
        click(s, main.id, ".save-dialog footer .primary")
        wait_for(lambda: status(s) == "JPEG saved", "the replace notice")
        check(target.read_bytes() != first_bytes, "the file was not replaced")
        second = decode_with_ffmpeg(target)
        check(close_to(second.pixel(250, 40), MINT, 40), f"the second edit is missing: {second.pixel(250, 40)}")
        s.screenshot("editor-saved-jpeg")


def case_drop_a_recents_capture_and_save_the_grown_image(exe):
    with Session(exe, "editor-drop", inspector=True) as s:
        s.launch()
        first = screen_capture(s, [])
        second = screen_capture(s, [first])
        main = open_in_editor(s, second, 1024, 768)
        click(s, main.id, ".recents-toggle")
        wait_for(lambda: page(s, "document.querySelectorAll('.history-item').length") == 2, "two Recents entries")
        # The second entry is the older capture; dropped at (200, 120) of the scene.
        x, y, w, h = rect_of(s, ".history-item", 1)
        left, top, shown_w, _ = rect_of(s, "canvas")
        scale = shown_w / 1024
        drag(s, main.id, (x + w / 2, y + 30), (left + 200 * scale, top + 120 * scale), steps=8)
        wait_for(lambda: status(s) == "Capture added. Drag to move; use the corner to resize.", "the drop notice")
        info = wait_for(lambda: page(s, "document.querySelector('.capture-info')?.textContent"), "the footer")
        # Autosave waits for a pause in the changes, so the project may lag the drop.
        dropped = wait_for(lambda: page(s, "(async () => (await __BRINDLEMOOR__.invoke('load_project', { id: "
                                        f"{json.dumps(second)} }}))?.annotations.at(-1)?.start ?? null)()"),
                           "the autosaved drop")
        dx, dy = dropped["x"], dropped["y"]
        check(f"{1024 + dx} × {768 + dy}" in info, f"footer {info}, drop at {dropped}")

        target = s.tmp / "home" / "grown.png"
        click(s, main.id, ".save-button")
        choose_in_save_dialog(s, target)
        click(s, main.id, ".save-dialog footer .primary")
        wait_for(lambda: status(s) == "PNG saved", "the save notice")
        saved = decode_with_ffmpeg(target)  # the grown scene is transparent where nothing lies
        check((saved.width, saved.height) == (1024 + dx, 768 + dy), f"saved {saved.width}x{saved.height}")
        added = images.read_png(s.captures_dir / f"{first}.png")
        base = images.read_png(s.captures_dir / f"{second}.png")
        check(saved.crop(dx, dy, 1024, 768).differences(added)[0] == 0, "the dropped capture is not in place")
        check(saved.crop(0, 0, dx, dy).differences(base.crop(0, 0, dx, dy))[0] == 0, "the base changed")
        s.screenshot("editor-dropped")


if __name__ == "__main__":
    run_cases(globals(), sys.argv)
