"""A web process killed outright (kill -9) while the program runs: its pages
load again in a new process, and the tray icon, the capture shortcut and the
pages' commands go on working."""

import os
import signal
import sys

from harness import TIMEOUT, Session, check, run_cases, wait_for

MAIN_PAGE = "/index.html"


def web_processes(s):
    """WebKit's web processes below the program (not its network process)."""
    found = []
    for pid in s.program_pids()[1:]:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0", 1)[0]
        except OSError:
            continue
        if argv0.endswith(b"WebKitWebProcess"):
            found.append(pid)
    return found


def main_page_answers(s):
    """The main page reaches the program's commands and gets their answer. Asked
    only once the inspector lists the page at its address again (a view shows
    about:blank for a moment after its process went); a connection made before
    the page was replaced is dropped and made anew."""
    from test_scrolling import Inspector
    if not any(url.endswith(MAIN_PAGE) for url, _ in Inspector(s.inspector_port).targets()):
        return False
    try:
        return s.evaluate(MAIN_PAGE, "__BRINDLEMOOR__.invoke('get_preferences')"
                                     ".then((p) => typeof p === 'object' && p !== null)")
    except (AssertionError, OSError):
        s.forget_pages()
        return False


def case_a_killed_web_process_is_replaced_and_capture_goes_on(exe):
    with Session(exe, "web-process-kill", inspector=True) as s:
        s.launch()
        wait_for(lambda: main_page_answers(s), "the main page to answer")
        before = wait_for(lambda: web_processes(s), "the program's web processes")
        for pid in before:
            os.kill(pid, signal.SIGKILL)
        s.forget_pages()
        wait_for(lambda: (now := web_processes(s)) and not set(now) & set(before),
                 f"new web processes in place of {before}")
        wait_for(lambda: main_page_answers(s), "the main page to load again and answer",
                 timeout=3 * TIMEOUT)
        check(s.program.poll() is None, "the program ended with its web process")

        # The tray icon still opens the main window (before a capture's preview
        # can lie over the icon).
        icon = wait_for(lambda: s.tray_icon(), "the tray icon")
        s.xdotool("mousemove", str(icon.x + icon.width // 2), str(icon.y + icon.height // 2),
                  "click", "1")
        wait_for(lambda: s.main_window(viewable=True), "the main window after a click on the icon")

        # The shortcut's overlay (its page in the new process too) takes a region.
        s.open_region_overlay()
        x, y, width, height = 120, 100, 240, 160
        s.xdotool("mousemove", str(x), str(y), "mousedown", "1",
                  "mousemove", str(x + width), str(y + height), "mouseup", "1")
        capture = s.wait_new_capture([], "the region after the web process was replaced")
        image = s.capture_image(capture)
        check((image.width, image.height) == (width, height),
              f"the capture is {image.width}x{image.height}")
        s.screenshot("after-web-process-kill")


if __name__ == "__main__":
    run_cases(globals(), sys.argv)
