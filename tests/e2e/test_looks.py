"""Every page and dialog state of the real program as WebKitGTK draws it: each
visible text against its own field at 4.5:1 (3:1 when large), no control's
centre covered, nothing cut off at the window's default size, form fields and
scroll bars in the page's colours (looks.py). The screenshots of every state
stay as test output. Real key presses show that Shift+Tab stays inside the
save dialog, Settings and the storage panel, and a real click at the centre of
"Draw new crop" reaches it."""

import json
import sys

import looks
from harness import Session, check, run_cases, wait_for

MAIN = "/index.html"
OVERLAY = "?view=selection"
COUNTDOWN_TITLE = "Brindlemoor Capture \u2014 Countdown"
RECORD_COUNTDOWN_TITLE = "Brindlemoor Capture \u2014 Recording countdown"
CONTROLS_TITLE = "Brindlemoor Capture \u2014 Recording"
SCROLL_TITLE = "Brindlemoor Capture \u2014 Scrolling"
SCROLL = "?view=scroll"
# A window of another program, for the recorder's source drop-down.
OTHER_WINDOW = "Other program"
TOOLS = ["Hand", "Arrow", "Rectangle", "Ellipse", "Step", "Draw", "Text", "Highlight", "Pixelate",
         "Redact"]

# States whose faults other work under way mends; their problems are listed
# apart and do not fail the test.
EXPECTED_ELSEWHERE = ()


def main_eval(s, expression):
    return s.evaluate(MAIN, expression)


def click(s, page, selector):
    """A page-made click: for reaching a state, not for proving input."""
    done = s.evaluate(page, f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
                            " if (!e) return false; e.click(); return true; })()")
    check(done, f"no {selector} to click")


def click_text(s, page, text):
    script = ("(() => { const b = [...document.querySelectorAll('button')].find(b => "
              f"b.textContent.trim().startsWith({json.dumps(text)}) && !b.disabled);"
              " if (!b) return false; setTimeout(() => b.click(), 0); return true; })()")
    wait_for(lambda: s.evaluate(page, script), f"a button {text!r}")


def present(s, page, selector):
    return s.evaluate(page, f"!!document.querySelector({json.dumps(selector)})")


def focus_inside(s, selector):
    return main_eval(s, f"!!document.activeElement?.closest({json.dumps(selector)})")


def focused_name(s):
    return main_eval(s, "(e => e ? (e.getAttribute('aria-label') || e.textContent.trim()) : null)"
                        "(document.activeElement)")


def real_click(s, window, page, selector):
    at = looks.centre(s, page, selector)
    check(at, f"no {selector}")
    s.xdotool("mousemove", "--window", str(window), str(int(at[0])), str(int(at[1])), "click", "1")


def shift_tab_stays(s, container, start):
    """Shift+Tab pressed for real from the control named start stays inside
    container (WebKitGTK names the key "Unidentified")."""
    wait_for(lambda: focused_name(s) == start, f"the focus on {start!r} (it is on {focused_name(s)!r})")
    s.key("shift+Tab")
    wait_for(lambda: focused_name(s) != start, f"Shift+Tab to move the focus from {start!r}")
    check(focus_inside(s, container), f"Shift+Tab from {start!r} left {container}: the focus is on "
                                      f"{focused_name(s)!r}")


def drag(s, x, y, width, height):
    s.xdotool("mousemove", str(x), str(y), "mousedown", "1",
              "mousemove", str(x + width // 2), str(y + height // 2),
              "mousemove", str(x + width), str(y + height), "mouseup", "1")


def open_capture_in_editor(s, problems):
    """The overlay and its bar, a dragged region, its preview plain and
    hovered, then the capture in the editor; gives the main window."""
    overlay = s.open_region_overlay()
    wait_for(lambda: present(s, OVERLAY, ".selection-hint"), "the overlay's bar")
    problems += looks.audit(s, OVERLAY, overlay.id, "selection")
    width, height = 640, 420
    drag(s, 300, 240, width, height)
    capture = s.wait_new_capture([], "the region to be stored")
    preview = wait_for(lambda: s.previews(viewable=True), "the preview of the region")[0]
    page = f"id={capture}"
    wait_for(lambda: present(s, page, ".preview-image img"), "the preview's image")
    problems += looks.audit(s, page, preview.id, "preview")
    s.xdotool("mousemove", "--window", str(preview.id), "140", "80")
    wait_for(lambda: s.evaluate(page, "getComputedStyle(document.querySelector('.preview-actions'))"
                                      ".opacity === '1'"), "the preview's actions on hover")
    problems += looks.audit(s, page, preview.id, "preview-hover")
    # The click closes the preview: an action, its page not read afterwards.
    s.act(page, "document.querySelector('.preview-actions button').click()")
    main = wait_for(lambda: s.main_window(viewable=True), "the editor window to show")
    wait_for(lambda: main_eval(s, f"(c => !!c && c.width === {width})(document.querySelector('canvas'))"),
             "the capture on the editor canvas")
    return main


def opened(s, window, opener, shown, state):
    """Clicks opener on the main page, waits for shown, and audits the state."""
    click(s, MAIN, opener)
    wait_for(lambda: present(s, MAIN, shown), f"{shown} to show")
    return looks.audit(s, MAIN, window, state)


def closed_by_escape(s, shown):
    s.key("Escape")
    wait_for(lambda: not present(s, MAIN, shown), f"Escape to close {shown}")


def window_mode(s, page, window, state):
    """The recorder panel's "Window" mode, with its source drop-down showing
    the helper window: the panel's fourth drop-down."""
    # The selection bar has a "Window" of its own.
    click(s, page, ".recorder-modes button:nth-child(2)")
    wait_for(lambda: s.evaluate(page, "(e => !!e && e.selectedOptions[0]?.textContent === "
                                      f"{json.dumps(OTHER_WINDOW)})(document.querySelector("
                                      "'.recorder-panel label:not(.recorder-cursor) select'))"),
             "the window in the source drop-down")
    return looks.audit(s, page, window, state)


def case_main_window_states(exe):
    problems = []
    with Session(exe, "looks-main", size=(1920, 1080), inspector=True) as s:
        s.launch()
        s.client(window="320x200+40+60", title=OTHER_WINDOW)
        main = open_capture_in_editor(s, problems)
        check((main.width, main.height) == (1180, 800), f"the main window opened at {main.rect}")
        s.activate(main.id)

        for tool in TOOLS:
            click(s, MAIN, f".annotation-tools button[title='{tool}']")
            wait_for(lambda: main_eval(s, "document.querySelector('.annotation-tools .active')?.title")
                     == tool, f"the {tool} tool")
            problems += looks.audit(s, MAIN, main.id, f"tool-{tool.lower()}")

        click(s, MAIN, ".annotation-tools button[title='Crop']")
        wait_for(lambda: present(s, MAIN, ".crop-options"), "the crop bar")
        problems += looks.audit(s, MAIN, main.id, "crop-bar")
        real_click(s, main.id, MAIN, "[aria-label='Draw new crop']")
        try:
            wait_for(lambda: main_eval(s, "document.querySelector(\"[aria-label='Draw new crop']\")"
                                          ".getAttribute('aria-pressed') === 'true'"),
                     "a click at the centre of \"Draw new crop\" to take effect")
        except AssertionError:
            problems.append("crop-bar: a real click at the centre of \"Draw new crop\" did not reach it")
        click_text(s, MAIN, "Cancel")
        wait_for(lambda: not present(s, MAIN, ".crop-options"), "the crop bar to close")

        problems += opened(s, main.id, ".capture-menu-toggle", ".capture-menu", "capture-menu")
        closed_by_escape(s, ".capture-menu")

        problems += opened(s, main.id, ".save-button", ".save-dialog", "save-png")
        shift_tab_stays(s, ".save-dialog", "Close save dialog")
        main_eval(s, "(e => { e.value = 'jpg'; e.dispatchEvent(new Event('change', {bubbles: true}));"
                     " return true; })(document.querySelector('[aria-label=\"Image format\"]'))")
        wait_for(lambda: main_eval(s, "document.querySelector('.save-quality small')?.textContent"
                                      "?.startsWith('Estimated size') ?? false"), "the JPEG estimate")
        problems += looks.audit(s, MAIN, main.id, "save-jpeg")
        closed_by_escape(s, ".save-dialog")

        problems += opened(s, main.id, ".settings-toggle", ".settings-content .settings-row", "settings")
        shift_tab_stays(s, ".settings-panel", "Close settings")
        main_eval(s, "(document.querySelector('.storage-panel').scrollIntoView(), true)")
        wait_for(lambda: present(s, MAIN, ".storage-panel-row"), "the storage panel's rows")
        problems += looks.audit(s, MAIN, main.id, "settings-storage")
        main_eval(s, "(document.querySelector('.storage-panel-remove-all').focus(), true)")
        shift_tab_stays(s, ".storage-panel", focused_name(s))
        closed_by_escape(s, ".settings-panel")

        main_eval(s, "(window.dispatchEvent(new Event('capture-check-updates')), true)")
        wait_for(lambda: main_eval(s, "(b => !!b && !b.disabled)(document.querySelector("
                                      "'.capture-update-actions button'))"), "the update card's answer")
        problems += looks.audit(s, MAIN, main.id, "update-card")
        click_text(s, MAIN, "Close")
        wait_for(lambda: not present(s, MAIN, ".capture-update"), "the update card to close")

        click(s, MAIN, ".capture-menu-toggle")
        click_text(s, MAIN, "Record video")
        wait_for(lambda: present(s, MAIN, ".recorder-panel select"), "the recorder panel")
        problems += looks.audit(s, MAIN, main.id, "recorder-panel")
        click(s, MAIN, ".recorder-cursor input")
        wait_for(lambda: main_eval(s, "document.querySelector('.recorder-cursor input').checked"),
                 "the cursor option to be checked")
        problems += looks.audit(s, MAIN, main.id, "recorder-panel-cursor")
        problems += window_mode(s, MAIN, main.id, "recorder-panel-window")
    looks.report(problems, EXPECTED_ELSEWHERE)


def case_capture_and_recording_windows(exe):
    problems = []
    with Session(exe, "looks-windows", size=(1920, 1080), inspector=True) as s:
        s.launch()
        s.client(window="320x200+40+60", title=OTHER_WINDOW)
        overlay = s.open_region_overlay()
        click_text(s, OVERLAY, "Precision")
        drag(s, 300, 300, 500, 300)
        wait_for(lambda: present(s, OVERLAY, ".selection-controls input"), "the region's controls")
        problems += looks.audit(s, OVERLAY, overlay.id, "selection-region")
        s.key("Escape")
        wait_for(lambda: not s.overlay(viewable=True), "Escape to close the overlay")

        overlay = s.open_region_overlay()
        click_text(s, OVERLAY, "Record")
        wait_for(lambda: present(s, OVERLAY, ".recorder-floating .recorder-panel select"),
                 "the floating recorder panel")
        problems += looks.audit(s, OVERLAY, overlay.id, "recorder-floating")
        problems += window_mode(s, OVERLAY, overlay.id, "recorder-floating-window")
        s.key("Escape")
        s.key("Escape")
        wait_for(lambda: not s.overlay(viewable=True), "Escape to close the overlay")

        s.run_program("--editor")
        wait_for(lambda: s.main_window(viewable=True), "the main window")
        main_eval(s, "(__BRINDLEMOOR__.invoke('begin_capture', {mode: 'region', sourceId: null,"
                     " delaySeconds: 0, purpose: 'scroll'}), true)")
        wait_for(lambda: s.overlay(viewable=True), "the overlay for the scrolling region")
        drag(s, 300, 300, 400, 200)
        scroll = wait_for(lambda: s.windows_titled(SCROLL_TITLE, True), "the scroll control")[0]
        # Nothing scrolled: the frame added finds no overlap.
        click_text(s, SCROLL, "Add frame")
        wait_for(lambda: s.evaluate(SCROLL, "document.querySelector('.scroll-control-error')"
                                            "?.textContent ?? ''"), "the scroll control's error")
        problems += looks.audit(s, SCROLL, scroll.id, "scroll-error")
        click_text(s, SCROLL, "Cancel")
        wait_for(lambda: not s.windows_titled(SCROLL_TITLE, True), "the scrolling capture to end")

        main_eval(s, "(__BRINDLEMOOR__.invoke('begin_capture', {mode: 'screen', sourceId: null,"
                     " delaySeconds: 10}), true)")
        countdown = wait_for(lambda: s.windows_titled(COUNTDOWN_TITLE, True), "the countdown")[0]
        wait_for(lambda: present(s, "?view=countdown", ".countdown strong"), "the countdown's number")
        problems += looks.audit(s, "?view=countdown", countdown.id, "countdown",
                                ticking=[".countdown strong"])
        click(s, "?view=countdown", ".countdown-top button")
        wait_for(lambda: not s.windows_titled(COUNTDOWN_TITLE, True), "the countdown to be cancelled")

        # The recording countdown lasts 3 s from its window's map, and a loaded
        # machine may take most of them to draw it: when it ends before it was
        # read, the recording is cancelled and started again.
        for attempt in range(3):
            main_eval(s, "(__BRINDLEMOOR__.invoke('start_recording', {mode: 'screen', options: "
                         "{format: 'mp4', fps: 30, maxWidth: 0}}), true)")
            try:
                record_countdown = wait_for(lambda: s.windows_titled(RECORD_COUNTDOWN_TITLE, True),
                                            "the recording countdown")[0]
                wait_for(lambda: present(s, "?view=record-countdown", ".countdown strong"),
                         "the recording countdown's number")
                problems += looks.audit(s, "?view=record-countdown", record_countdown.id,
                                        "record-countdown", ticking=[".countdown strong"])
                break
            except looks.Gone:
                if attempt == 2:
                    raise
                main_eval(s, "__BRINDLEMOOR__.invoke('cancel_recording').then(() => true)")
                wait_for(lambda: not main_eval(s, "__BRINDLEMOOR__.invoke('recording_status')"
                                                  ".then(st => st.active)"), "the recording to end")
        controls = wait_for(lambda: s.windows_titled(CONTROLS_TITLE, True), "the recording controls")[0]
        wait_for(lambda: present(s, "?view=record-controls", ".recording-controls button"),
                 "the controls' button")
        problems += looks.audit(s, "?view=record-controls", controls.id, "record-controls",
                                ticking=[".recording-controls time"])
        main_eval(s, "(__BRINDLEMOOR__.invoke('stop_recording'), true)")
        wait_for(lambda: not s.windows_titled(CONTROLS_TITLE, True), "the recording to stop")
    looks.report(problems, EXPECTED_ELSEWHERE)


if __name__ == "__main__":
    run_cases(globals(), sys.argv)
