"""Ctrl+Alt+W captures the active window of another program, never one of
ours; a combination that another client holds leaves the others working."""

import re
import sys

from harness import Session, check, check_same_pixels, check_solid, run_cases, wait_for

COLOUR = (0xC0, 0x40, 0x20)


def case_window_shortcut_with_only_our_windows_stores_nothing(exe):
    with Session(exe, "window-none") as s:
        s.launch()
        s.key("ctrl+alt+w")
        # The failure is reported to the pages and the main window comes up with it.
        wait_for(lambda: s.main_window(viewable=True),
                 "the main window to show the failed window capture")
        check(s.captures() == [], f"a capture was stored: {s.captures()}")
        s.screenshot("no-window")


def case_combination_held_by_another_client(exe):
    with Session(exe, "shortcut-taken", inspector=True) as s:
        blocker = s.client(window="360x240+520+160", colour=COLOUR,
                           grab="ctrl+alt+f")
        check(blocker.grab == "ok", "the helper could not grab Ctrl+Alt+F first")
        s.launch()
        s.activate(blocker.window)

        # The combination goes to the client that holds it, and no capture is made.
        s.key("ctrl+alt+f")
        wait_for(blocker.keys, "the other client to receive Ctrl+Alt+F")

        # The program survived the refused grab and its other shortcuts work.
        screen = s.grab_screen()
        s.collect_events("captures-changed")
        s.key("ctrl+alt+w")
        capture = s.wait_new_capture([], "Ctrl+Alt+W to capture the other client's window")
        # The next shortcut waits for this capture to end, or it would be refused as busy.
        s.wait_capture_ended(capture)
        check(s.captures() == [capture], f"stored: {s.captures()}")
        image = s.capture_image(capture)
        fx, fy, fw, fh = s.frame(blocker.window)
        check((image.width, image.height) == (fw, fh),
              f"PNG is {image.width}x{image.height}, the framed window {fw}x{fh}")
        check_same_pixels(image, screen.crop(fx, fy, fw, fh), "the window against the screen")
        client = s.x.describe(blocker.window, 0)
        check_solid(image, (client.x - fx, client.y - fy, client.width, client.height), COLOUR,
                    "the window's contents")

        s.key("ctrl+alt+s")
        wait_for(lambda: s.overlay(viewable=True), "the region overlay to show")
        s.key("Escape")
        wait_for(lambda: not s.overlay(viewable=True), "Escape to close the overlay")
        check(s.captures() == [capture], f"stored: {s.captures()}")

        # The main page gets the registration warning, and only that one.
        warning = s.startup_warning()
        check(isinstance(warning, str) and re.fullmatch(
            r"Shortcut Ctrl\+Alt\+F unavailable: [^\n]+\. Use the tray menu or capture buttons\.",
            warning), f"startup warning: {warning!r}")
        check(s.run_program("--editor").returncode == 0, "the --editor start failed")
        wait_for(lambda: s.main_window(viewable=True), "the main window to show")
        s.screenshot("shortcut-warning")


def case_an_xterm_title_is_listed_as_typed(exe):
    # xterm under a UTF-8 locale sets its title as COMPOUND_TEXT in WM_NAME only,
    # the em dash in a UTF-8 segment of it, the e-acute in its Latin-1 part.
    title = "xterm \u2014 logs \u00e9"
    with Session(exe, "window-titles", inspector=True) as s:
        s.launch()
        s.start_other("xterm", ["env", "LC_ALL=C.UTF-8", "xterm", "-T", title, "-e", "sleep", "600"])

        def listed():
            sources = s.evaluate("/index.html", "__BRINDLEMOOR__.invoke('capture_sources')")
            return [x["name"] for x in sources if x["kind"] == "window" and x["name"].startswith("xterm")]
        names = wait_for(listed, "the xterm among the capture sources")
        check(names == [title], f"listed as {names!r}")


if __name__ == "__main__":
    run_cases(globals(), sys.argv)
