"""A web process killed outright (kill -9) while the program runs: its pages
load again in a new process, and the tray icon, the capture shortcut and the
pages' commands go on working. A burst of such kills with the editor open (new
processes killed as they start would end the program inside WebKit) is lived
through, and the pages come back once it is over."""

import json
import os
import signal
import sys
import time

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


def kill_burst(s, rounds, spacing):
    """Kills every web process of the program, `rounds` times `spacing` seconds
    apart (on a fixed schedule, so a slow round does not stretch the burst);
    gives the processes killed."""
    killed = set()
    start = time.monotonic()
    for n in range(rounds):
        time.sleep(max(0.0, start + n * spacing - time.monotonic()))
        for pid in web_processes(s):
            try:
                os.kill(pid, signal.SIGKILL)
                killed.add(pid)
            except ProcessLookupError:
                pass
    return killed


def case_a_burst_of_kills_with_the_editor_open_is_lived_through(exe):
    from test_editor import canvas_ready, open_region_in_editor
    with Session(exe, "web-process-burst", inspector=True) as s:
        s.launch()
        wait_for(lambda: main_page_answers(s), "the main page to answer")
        first, _ = open_region_in_editor(s, 150, 140, 200, 120)
        killed = kill_burst(s, rounds=5, spacing=0.2)
        s.forget_pages()
        check(killed, "no web process was killed")
        # An end of the program fails the wait at once, with its status.
        wait_for(lambda: s._check_alive() and (now := web_processes(s)) and not set(now) & killed,
                 f"new web processes in place of {sorted(killed)}", timeout=3 * TIMEOUT)
        wait_for(lambda: s._check_alive() and main_page_answers(s),
                 "the main page to load again and answer", timeout=3 * TIMEOUT)
        # The pages work again: the overlay's takes a region, and the editor
        # opens the first capture again.
        before = s.captures()
        s.open_region_overlay()
        x, y, width, height = 120, 100, 240, 160
        s.xdotool("mousemove", str(x), str(y), "mousedown", "1",
                  "mousemove", str(x + width), str(y + height), "mouseup", "1")
        capture = s.wait_new_capture(before, "the region after the burst")
        image = s.capture_image(capture)
        check((image.width, image.height) == (width, height),
              f"the capture is {image.width}x{image.height}")
        s.evaluate(MAIN_PAGE, f"__BRINDLEMOOR__.invoke('open_editor', {{ id: {json.dumps(first)} }})"
                              ".then(() => true)")
        wait_for(lambda: canvas_ready(s, 200, 120), "the first capture on the editor canvas again")
        s.screenshot("after-web-process-burst")


if __name__ == "__main__":
    run_cases(globals(), sys.argv)
