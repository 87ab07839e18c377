"""Ctrl+Alt+S: the frozen screen covers the display, a mouse drag stores
exactly the dragged rectangle, Escape cancels."""

import sys
import time

import xlib
from harness import Session, check, check_same_pixels, run_cases, stays, wait_for
from images import Pattern


def show_overlay(s):
    overlay = s.open_region_overlay()
    width, height = s.size
    check(overlay.rect == (0, 0, width, height),
          f"the overlay {overlay.rect} does not cover the display {s.size}")
    return overlay


def case_overlay_is_on_top_of_everything(exe):
    with Session(exe, "region-on-top") as s:
        s.launch()
        other = s.client(window="300x200+200+150")
        s.activate(other.window)
        overlay = show_overlay(s)
        wait_for(lambda: s.x.input_focus() in (overlay.id, *s.x.descendants(overlay.id)),
                 "the overlay to take the keyboard focus")
        # Nothing may stay visible over the frozen screen, the taskbar included.
        width, height = s.size
        above = [(hex(w), title, rect) for w, title, rect in s.x.painted_above(overlay.id)
                 if rect[0] < width and rect[1] < height and rect[0] + rect[2] > 0 and
                 rect[1] + rect[3] > 0]
        check(not above, f"windows stay on top of the overlay: {above}")


def overlay_readied(s):
    """The overlay mapped as start-up readies it: viewable for the server, showing nothing."""
    overlay = s.overlay()
    attrs = overlay and s.x.attributes(overlay.id)
    return attrs and attrs.map_state == xlib.IsViewable and s.x.shape_is_empty(overlay.id)


def drag_stores_the_screen(s, screen, what):
    x, y, width, height = 100, 120, 300, 180
    s.xdotool("mousemove", str(x), str(y), "mousedown", "1",
              "mousemove", str(x + width), str(y + height), "mouseup", "1")
    capture = s.wait_new_capture([], what)
    check_same_pixels(s.capture_image(capture), screen.crop(x, y, width, height), what)


def start_beside_another_program(s):
    """Starts the program while another program has the focus, until the overlay is
    readied; gives that program's window, the work area and the screen before."""
    s.set_root_pattern(Pattern())
    other = s.client(window="300x200+200+150")
    s.activate(other.window)
    area = s.x.work_area()
    screen = s.grab_screen()
    s.launch()
    wait_for(lambda: overlay_readied(s), "start-up to ready the overlay", timeout=60)
    return other, area, screen


def case_start_up_readies_the_overlay_unseen(exe):
    with Session(exe, "region-readied") as s:
        other, (left, top, width, height), screen = start_beside_another_program(s)
        # While it is readied and after: the same pixels, the same focus.
        end = time.monotonic() + 2.0
        while time.monotonic() < end:
            check(s.overlay(viewable=True) is None, "the readied overlay counts as shown")
            overlay = s.overlay()
            check(s.x.active_window() == other.window and
                  s.x.input_focus() not in (overlay.id, *s.x.descendants(overlay.id)),
                  "readying the overlay took the focus")
            check_same_pixels(s.grab_screen().crop(left, top, width, height),
                              screen.crop(left, top, width, height),
                              "the screen while the overlay is readied")
        show_overlay(s)
        drag_stores_the_screen(s, screen, "the first region after start-up")


def case_first_press_while_the_overlay_is_readied(exe):
    with Session(exe, "region-while-readied") as s:
        s.set_root_pattern(Pattern())
        screen = s.grab_screen()
        s.launch()
        wait_for(lambda: overlay_readied(s), "start-up to ready the overlay", timeout=60,
                 interval=0.005)
        s.key("ctrl+alt+s")
        overlay = wait_for(lambda: s.overlay(viewable=True), "the region overlay")
        width, height = s.size
        check(overlay.rect == (0, 0, width, height),
              f"the overlay {overlay.rect} does not cover the display {s.size}")
        wait_for(lambda: s.x.input_focus() in (overlay.id, *s.x.descendants(overlay.id)),
                 "the overlay to take the keyboard focus")
        drag_stores_the_screen(s, screen, "the region pressed while the overlay was readied")


def case_the_overlay_stays_readied_between_presses(exe):
    """Readied once, the overlay stays so: each press shows it with the keys, and
    Escape leaves it readied again, unseen, the keys back where they were."""
    with Session(exe, "region-kept-readied") as s:
        other, (left, top, width, height), screen = start_beside_another_program(s)
        for attempt in ("first", "second"):
            stays(lambda: overlay_readied(s), f"the overlay to stay readied before the {attempt} "
                  "press", seconds=2.0)
            overlay = show_overlay(s)
            wait_for(lambda: s.x.input_focus() in (overlay.id, *s.x.descendants(overlay.id)),
                     f"the {attempt} overlay to take the keyboard focus")
            s.key("Escape")
            wait_for(lambda: overlay_readied(s), f"Escape to leave the {attempt} overlay readied")
            wait_for(lambda: s.x.input_focus() in (other.window, *s.x.descendants(other.window)),
                     f"the keys to go back to the other program after the {attempt} overlay")
            check(s.x.active_window() == other.window, "the other program is no longer active")
            check_same_pixels(s.grab_screen().crop(left, top, width, height),
                              screen.crop(left, top, width, height),
                              f"the screen after the {attempt} overlay")
        check(s.captures() == [], f"Escape stored {s.captures()}")
        show_overlay(s)
        drag_stores_the_screen(s, screen, "a region after the overlay was readied again")


def case_drag_stores_exactly_the_dragged_rectangle(exe):
    pattern = Pattern()
    with Session(exe, "region") as s:
        s.set_root_pattern(pattern)
        s.launch()
        screen = s.grab_screen()
        show_overlay(s)
        s.screenshot("overlay")

        # From (100, 120) to (400, 300), passing through the middle.
        x, y, width, height = 100, 120, 300, 180
        s.xdotool("mousemove", str(x), str(y), "mousedown", "1",
                  "mousemove", str(x + width // 2), str(y + height // 2),
                  "mousemove", str(x + width), str(y + height), "mouseup", "1")
        capture = s.wait_new_capture([], "the dragged region to be stored")
        record = s.record(capture)
        check((record["width"], record["height"]) == (width, height), f"record: {record}")
        image = s.capture_image(capture)
        check((image.width, image.height) == (width, height),
              f"PNG is {image.width}x{image.height}, the drag {width}x{height}")
        check_same_pixels(image, screen.crop(x, y, width, height), "the region against the screen")
        count, first = pattern.mismatches(image, 0, 0, width, height, origin=(x, y))
        check(count == 0, f"{count} pixels differ from the root pattern, first {first}")

        wait_for(lambda: not s.overlay(viewable=True), "the overlay to go after the selection")
        wait_for(lambda: s.previews(viewable=True), "the preview of the region")
        check(s.main_window(viewable=True) is None, "the main window showed")
        s.screenshot("after-region")


def case_every_drag_stores_exactly_its_pixels(exe):
    """On a 1920 x 1080 display the page's pixels map to the screen's through a
    scale of one that floating point does not always keep whole: drags whose
    edges fell a pixel short there, and one that never did, each store exactly
    the dragged pixels of the program's own frozen screen."""
    drags = [
        (1000, 350, 1560, 760),   # stored 559 wide
        (300, 156, 700, 400),     # its top taken from 155
        (124, 187, 1003, 500),    # both a column and a row short
        (1900, 1000, 1018, 110),  # dragged up and left, its left edge a column out
        (40, 40, 240, 140),
    ]
    pattern = Pattern()
    with Session(exe, "region-edges", size=(1920, 1080)) as s:
        s.set_root_pattern(pattern)
        s.launch()
        screen = s.grab_screen()
        stored = []
        for x0, y0, x1, y1 in drags:
            x, y, width, height = min(x0, x1), min(y0, y1), abs(x1 - x0), abs(y1 - y0)
            what = f"the drag from ({x0}, {y0}) to ({x1}, {y1})"
            show_overlay(s)
            s.xdotool("mousemove", str(x0), str(y0), "mousedown", "1",
                      "mousemove", str((x0 + x1) // 2), str((y0 + y1) // 2),
                      "mousemove", str(x1), str(y1), "mouseup", "1")
            capture = s.wait_new_capture(stored, what)
            stored.append(capture)
            image = s.capture_image(capture)
            check((image.width, image.height) == (width, height),
                  f"{what} stored {image.width} x {image.height}, not {width} x {height}")
            check_same_pixels(image, screen.crop(x, y, width, height), what)
            count, first = pattern.mismatches(image, 0, 0, width, height, origin=(x, y))
            check(count == 0, f"{what}: {count} pixels differ from the root pattern, first {first}")
            wait_for(lambda: not s.overlay(viewable=True), f"the overlay to go after {what}")


def case_escape_cancels_and_stores_nothing(exe):
    with Session(exe, "region-escape") as s:
        s.launch()
        for attempt in ("first", "second"):
            show_overlay(s)
            s.key("Escape")
            wait_for(lambda: not s.overlay(viewable=True),
                     f"Escape to close the {attempt} overlay")
            check(s.captures() == [], f"Escape stored {s.captures()}")
        stays(lambda: not s.visible_windows(),
              f"a window showed after the cancel: {s.visible_windows()}", seconds=1.0)

        # The cancel ended the capture: the next one proceeds and is the only one stored.
        s.key("ctrl+alt+f")
        capture = s.wait_new_capture([], "Ctrl+Alt+F after the cancelled region")
        check(s.captures() == [capture], f"stored: {s.captures()}")
        check(s.record(capture)["width"] == s.size[0], "not the whole display")


if __name__ == "__main__":
    run_cases(globals(), sys.argv)
