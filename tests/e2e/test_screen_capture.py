"""Ctrl+Alt+F: the display under the pointer is stored as a new capture, and a
preview appears bottom left without taking the focus."""

import sys

from harness import (Session, check, check_same_pixels, check_solid, run_cases, stays,
                     wait_for)
from images import Pattern

OTHER = (320, 200, 600, 120)  # a window of another program: width, height, x, y
OTHER_COLOUR = (0x20, 0x80, 0xC0)


def case_screen_shortcut_with_numlock_stores_the_screen(exe):
    pattern = Pattern()
    with Session(exe, "screen") as s:
        s.set_root_pattern(pattern)
        s.launch()
        w, h, x, y = OTHER
        other = s.client(window=f"{w}x{h}+{x}+{y}", colour=OTHER_COLOUR)
        s.activate(other.window)
        s.key("Num_Lock")
        wait_for(s.numlock_on, "NumLock to be on")
        screen = s.grab_screen()

        s.key("ctrl+alt+f")
        capture = s.wait_new_capture([], "Ctrl+Alt+F with NumLock on to store a capture")
        record = s.record(capture)
        check((record["width"], record["height"]) == s.size, f"record size: {record}")
        check(sorted(s.files()) == sorted([f"{capture}.png", f"{capture}.json",
                                          f"{capture}-preview.png"]),
              f"library files: {s.files()}")
        image = s.capture_image(capture)
        check((image.width, image.height) == s.size, f"PNG is {image.width}x{image.height}")
        check_same_pixels(image, screen, "the stored PNG against the screen")
        # Independent of the reference grab: the known root tile around the other
        # program's window, and that window's colour.
        work = s.x.work_area()
        fx, fy, fw, fh = s.frame(other.window)
        for name, area in (("above", (0, 0, work[2], fy)),
                           ("below", (0, fy + fh, work[2], work[3] - fy - fh)),
                           ("left of", (0, fy, fx, fh)),
                           ("right of", (fx + fw, fy, work[2] - fx - fw, fh))):
            count, first = pattern.mismatches(image, *area)
            check(count == 0, f"root pattern {name} the window: {count} wrong, first {first}")
        check_solid(image, s.x.describe(other.window, 0).rect, OTHER_COLOUR,
                    "the other program's window")

        preview = wait_for(lambda: s.previews(viewable=True), "the preview window to show")
        check(len(preview) == 1, f"previews: {preview}")
        expected = (work[0] + 16, work[1] + work[3] - 224, 288, 196)
        check(preview[0].rect == expected,
              f"preview at {preview[0].rect}, expected {expected} (bottom left of {work})")
        active, focus = s.x.active_window(), s.x.input_focus()
        check(active == other.window and focus == other.window,
              f"the preview took the focus from the other program 0x{other.window:x}: active "
              f"0x{active or 0:x}, input focus 0x{focus:x}, preview 0x{preview[0].id:x}")
        stays(lambda: s.x.input_focus() == other.window, "the focus moved after the preview",
              seconds=1.0)
        check(s.main_window(viewable=True) is None, "the main window showed")
        s.screenshot("preview")


def case_no_preview_when_previews_are_off(exe):
    with Session(exe, "screen-no-preview", preferences={"showPreviews": False}) as s:
        s.launch()
        s.key("ctrl+alt+f")
        capture = s.wait_new_capture([], "Ctrl+Alt+F to store a capture")
        check(s.record(capture)["width"] == s.size[0], "not the whole display")
        stays(lambda: not s.previews() and not s.visible_windows(),
              f"a window showed with previews off: {s.visible_windows()}", seconds=3.0)


def web_processes(s):
    return sorted(pid for pid in s.program_pids() if comm(pid).startswith("WebKitWebProces"))


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def case_previews_share_one_web_process_and_still_show_and_close(exe):
    with Session(exe, "screen-previews", inspector=True) as s:
        s.launch()
        # The pages made at start-up (editor, overlay) have their processes.
        wait_for(lambda: len(web_processes(s)) >= 2, "the start-up pages' web processes")
        stays(lambda: True, "", seconds=1.0)
        before = web_processes(s)
        captures = []
        for n in (1, 2, 3):
            s.key("ctrl+alt+f")
            captures.append(s.wait_new_capture(captures, f"capture {n} to be stored"))
            wait_for(lambda: len(s.previews(viewable=True)) == n, f"{n} previews to show")
            check(web_processes(s) == before,
                  f"capture {n} started a web process: {before} -> {web_processes(s)}")
        # Each preview shows its own capture.
        for capture in captures:
            shown = s.evaluate(f"id={capture}",
                               "document.querySelector('img[alt=\"Captured screenshot\"]')"
                               "?.naturalWidth > 0")
            check(shown, f"the preview of {capture} shows no image")

        # Closing one leaves the others, and the shared process, working.
        s.act(f"id={captures[1]}",
              "document.querySelector('button[aria-label=\"Close preview\"]').click()")
        wait_for(lambda: len(s.previews()) == 2, "the closed preview to go away")
        check(len(s.previews(viewable=True)) == 2, f"previews: {s.previews()}")
        s.key("ctrl+alt+f")
        s.wait_new_capture(captures, "a capture after a preview was closed")
        wait_for(lambda: len(s.previews(viewable=True)) == 3, "the new preview to show")
        check(web_processes(s) == before, f"web processes {before} -> {web_processes(s)}")


if __name__ == "__main__":
    run_cases(globals(), sys.argv)
