"""Scrolling capture of real windows, with the real program.

    python3 test_scrolling_windows.py PATH-TO-brindlemoor-capture [case names]

The scrolled programs are this machine's own: Chromium in a normal window (its
toolbar, the info bar that --no-sandbox opens, its classic scroll bar, smooth
scrolling) showing documentation pages from /usr/share/doc, among them the
Node.js API pages with their fixed side bar and sticky header; and xterm
running less. Between frames the test turns the mouse wheel (xdotool click 5)
or presses keys, then waits until the region's pixels stay the same for half a
second before a real click on "Add frame".

The truth is the page itself: Chromium's own scroll position (its DevTools
protocol gives scrollY) and the region the test grabs itself once it is still.
Each frame whose content overlaps the last accepted one must be placed exactly
where it moved, each move past 90 % of the region must be refused, and the
stored capture must hold, in the columns of the page's content, the first
frame and then each row every accepted frame revealed, once.
All cases share one program start.
"""

import contextlib
import json
import sys
import time
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import harness  # noqa: E402
from harness import TIMEOUT, check, wait_for  # noqa: E402
import images  # noqa: E402
from test_scrolling import Scrolling, WebSocket  # noqa: E402

NOT_MOVED = "The selected area has not moved. Scroll it before adding another frame."
UNRELIABLE = "No reliable overlap found. Scroll a smaller distance, then add the frame again."
AMBIGUOUS = ("Several overlaps look equally likely. Include more varied content in the "
             "selected area, then retry.")
REFUSALS = (NOT_MOVED, UNRELIABLE, AMBIGUOUS)
SCREEN = (1720, 1200)
MARK = (1, 2, 3)  # a colour no page here draws, for finding the page on the screen
CONTROL_AT = (1340, 960)  # where the scroll control is dragged, clear of every region
AWAY = (SCREEN[0] - 5, SCREEN[1] - 5)  # where the pointer rests: over no window


class DevTools(WebSocket):
    """Chromium's DevTools protocol on one page."""

    def __init__(self, port):
        def page():
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/json", timeout=5) as r:
                    targets = json.loads(r.read())
            except OSError:
                return None
            found = [t for t in targets if t.get("type") == "page"]
            return found[0] if found else None
        target = wait_for(page, "Chromium's DevTools to list the page")
        super().__init__(port, target["webSocketDebuggerUrl"].split(str(port), 1)[1])
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self._send({"id": self.next_id, "method": method, "params": params})
        while True:
            message = self._receive()
            if message.get("id") == self.next_id:
                check("error" not in message, f"DevTools refused {method}: {message}")
                return message["result"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        check("exceptionDetails" not in result, f"the page threw: {result}")
        return result["result"].get("value")


class Steps:
    """One scrolling capture of a screen rectangle: what the program answered and what
    the test saw, frame by frame."""

    def __init__(self, s, run, rect, content, bottom_band=0):
        self.s, self.run = s, run
        self.x, self.y, self.width, self.height = rect
        self.content = content  # (first column, end column) of the page's content, in the region
        self.bottom_band = bottom_band  # rows at the region's bottom that never move (a prompt)
        self.expected = None
        self.tally = {"placed right": 0, "refused rightly": 0}

    def grab(self):
        return self.s.grab_screen().crop(self.x, self.y, self.width, self.height)

    def still(self):
        """The region once its pixels stayed the same for half a second."""
        seen = {"image": None, "since": 0.0}

        def settled():
            image = self.grab()
            now = time.monotonic()
            if seen["image"] is None or image.rgb != seen["image"].rgb:
                seen["image"], seen["since"] = image, now
                return None
            return image if now - seen["since"] >= 0.5 else None
        return wait_for(settled, "the region to stand still")

    def start(self):
        first = self.still()
        control, self.state = self.run.start(self.x, self.y, self.width, self.height)
        # Where the window manager put the control window it may cover the region, in the
        # test's own grabs: the user drags it aside.
        self.s.xdotool("windowmove", str(control.id), str(CONTROL_AT[0]), str(CONTROL_AT[1]))

        def aside():
            window = self.run.control_window(viewable=True)
            return window and window.x >= CONTROL_AT[0] and window.y >= CONTROL_AT[1]
        wait_for(aside, "the scroll control to move aside")
        self.state = self.run.control_state()
        self.expected = first
        self.frames, self.stitched_height = 1, self.height

    def add(self, moved, what):
        """A real click on "Add frame" once the region is still; `moved` is how far the
        page's content moved since the last accepted frame, None where it is unknown."""
        frame = self.still()
        hi = self.height * 9 // 10
        shared = self.height - self.bottom_band - moved if moved is not None else 0
        control = self.run.control_window(viewable=True)
        self.run.click("Add frame", self.state, away=AWAY)
        # The control hides for the grab: the answer read afterwards is this frame's.
        wait_for(lambda: not self.s.x.viewable(control.id), "the scroll control to hide")

        def answered():
            state = self.run.control_state()
            buttons = state["buttons"]
            if not buttons or any(b["disabled"] for b in buttons.values()):
                return None
            if state["error"]:
                return state
            want = f"{self.frames + 1} frame"
            return state if state["count"].startswith(want) else None
        state = wait_for(answered, f"the answer to {what}")
        if state["error"]:
            check(state["error"] in REFUSALS, f"{what}: unexpected message {state['error']!r}")
            check(moved is None or moved == 0 or moved > hi or shared < 48,
                  f"{what}: refused ({state['error']!r}) a move of {moved} rows of "
                  f"{self.height}")
            check(moved != 0 or state["error"] == NOT_MOVED,
                  f"{what}: the content did not move, but the answer was {state['error']!r}")
            self.tally["refused rightly"] += 1
            # The message stays until the next answer; the next frame starts afresh.
            self.state = state
            return False
        got = int(state["count"].split(" \u00d7 ")[1].split()[0]) - self.stitched_height
        check(moved is not None and 0 < moved <= hi,
              f"{what}: placed {got} rows for a move of {moved} rows, past 90 % of "
              f"{self.height}")
        check(got == moved, f"{what}: placed {got} rows, the content moved {moved}")
        self.tally["placed right"] += 1
        self.frames += 1
        self.stitched_height += got
        self.state = state
        # What the capture must show: the rows built so far but for the last frame's
        # bottom band, then the new frame's rows from the first it revealed down.
        keep = self.expected.height - self.bottom_band
        start = self.height - self.bottom_band - got
        self.expected = images.Image(
            self.width, keep + self.height - start,
            self.expected.rgb[:keep * self.width * 3] + frame.rgb[start * self.width * 3:])
        return True

    def finish(self, name):
        """Finish stores the capture; its content columns must be the expected rows."""
        before = self.s.captures()
        self.run.click("Finish", self.state, away=AWAY)
        capture = self.s.wait_new_capture(before, "the stitched capture to be stored")
        got = self.s.capture_image(capture)
        want = self.expected
        check((got.width, got.height) == (want.width, want.height),
              f"{name}: the capture is {got.width} x {got.height}, expected "
              f"{want.width} x {want.height}")
        left, right = self.content
        count, first = got.crop(left, 0, right - left, got.height).differences(
            want.crop(left, 0, right - left, want.height))
        if count:
            harness.ARTIFACTS.mkdir(parents=True, exist_ok=True)
            images.write_png(harness.ARTIFACTS / f"{name}-expected.png", want)
            images.write_png(harness.ARTIFACTS / f"{name}-got.png", got)
        check(count == 0, f"{name}: {count} pixels of the content differ; first (x, y, got, "
                          f"want): {first}")
        self.run.main_page.evaluate(
            f"__BRINDLEMOOR__.invoke('dismiss_preview', {{id: {json.dumps(capture)}}})")
        wait_for(lambda: not self.s.previews(viewable=True), "the preview to close")
        return capture


class Chromium:
    """A Chromium window of the given outer size at the screen's top left, on one page."""

    def __init__(self, s, url, size, label):
        self.s = s
        port = harness.free_listening_port()
        profile = s.tmp / f"chromium-{label}"
        self.proc = s._spawn(label, ["chromium", f"--user-data-dir={profile}", "--no-sandbox",
                         "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                         "--disable-sync", "--disable-background-networking",
                         "--disable-component-update", "--password-store=basic",
                         "--disable-backgrounding-occluded-windows",
                         "--disable-renderer-backgrounding",
                         "--disable-features=Translate,OverlayScrollbar",
                         f"--remote-debugging-port={port}", "--window-position=0,0",
                         f"--window-size={size[0]},{size[1]}", url])
        self.tools = DevTools(port)
        wait_for(lambda: self.tools.evaluate(
            f"location.href === {json.dumps(url)} && document.readyState === 'complete'"),
            "the page to load")
        self.window = wait_for(lambda: next((w.id for w in s.x.windows() if w.viewable and
                                             w.title.endswith("Chromium")), None),
                               "Chromium's window to show")

    def view(self):
        """The page's view on the screen: (x, y, width with the scroll bar, height, width
        of the content without it), found by a mark the page draws down its top left corner
        (its lowest rows: the info bar's shadow darkens the top ones)."""
        tall = 40
        self.tools.evaluate(
            "(() => { const d = document.createElement('div'); d.id = 'bm-mark';"
            f"d.style.cssText = 'position:fixed;left:0;top:0;width:6px;height:{tall}px;"
            f"z-index:2147483647;background:rgb{MARK}'; document.body.appendChild(d); }})()")

        def marked():
            screen = self.s.grab_screen()
            mark = bytes(MARK) * 6
            found = None
            for y in range(screen.height):
                x = screen.row(y).find(mark)
                if x >= 0 and x % 3 == 0:
                    found = (x // 3, y)
                elif found:
                    break
            return found and (found[0], found[1] - tall + 1)
        origin = wait_for(marked, "the page's mark to show")
        self.tools.evaluate("document.getElementById('bm-mark').remove()")
        inner = self.tools.evaluate("[innerWidth, innerHeight, document.documentElement.clientWidth]")
        return origin[0], origin[1], inner[0], inner[1], inner[2]

    def scroll_y(self):
        return self.tools.evaluate("scrollY")

    def close(self):
        self.tools.close()
        self.proc.terminate()
        self.proc.wait(timeout=TIMEOUT)
        wait_for(lambda: not self.s.x.viewable(self.window), "Chromium's window to close")


def wheel(s, point, notches):
    s.xdotool("mousemove", *map(str, point))
    for _ in range(notches):
        s.xdotool("click", "5")
    # Off the region, so no hover is left over.
    s.xdotool("mousemove", *map(str, AWAY))


def chromium_case(s, run, browser, name, region, content, moves):
    """One capture of `region` in `browser`, scrolled by each of `moves` (wheel notches,
    or a key name), the truth of each being Chromium's own scroll position."""
    steps = Steps(s, run, region, content)
    steps.start()
    accepted = browser.scroll_y()
    x, y, w, h = region
    point = (x + w // 2, y + h // 2)
    for i, move in enumerate(moves):
        if isinstance(move, int):
            wheel(s, point, move)
        else:
            s.activate(browser.window)
            s.key(move)
        wait_for(lambda: browser.scroll_y() != accepted, f"{name}: the page to scroll")
        steps.still()
        now = browser.scroll_y()
        if steps.add(now - accepted, f"{name}, move {i + 1} ({move!r})"):
            accepted = now
    steps.finish(name)
    return steps.tally


def case_real_windows(exe):
    """Chromium over documentation pages and over the Node.js API docs, and xterm with
    less, in one program start."""
    with harness.Session(exe, "scrolling-windows", size=SCREEN) as s:
        run = Scrolling(s, exe)
        tallies = {}
        try:
            tallies.update(chromium_cases(s, run))
            tallies.update(node_docs_cases(s, run))
            tallies.update(less_cases(s, run))
        finally:
            run.close()
            for name, tally in tallies.items():
                print(f"{name}: {tally}")


@contextlib.contextmanager
def chromium_on(s, url, size, label):
    """A Chromium window on `url` and its page's view on the screen."""
    browser = Chromium(s, url, size, label)
    try:
        yield browser, browser.view()
    finally:
        browser.close()


def chromium_cases(s, run):
    tallies = {}
    url = "file:///usr/share/doc/python3/python-policy.html"
    with chromium_on(s, url, (1100, 1150), "chromium") as (browser, (vx, vy, vw, vh, cw)):
        check(vw > cw, "Chromium should show its classic scroll bar")
        # (a) Inside the page, over the scroll bar: a notch is the smallest move, Page Down
        # (most of the view) past 90 % of the region.
        region = (vx + 120, vy + 60, vw - 120, vh - 120)
        tallies["chromium, scroll bar"] = chromium_case(
            s, run, browser, "chromium-scroll-bar", region, (0, cw - 120),
            [1, 2, 3, 1, "Next", 2])
        # Starting in the shadow the info bar casts over the page's top rows.
        region = (vx + 200, vy, vw - 200, vh - 200)
        tallies["chromium, info bar shadow"] = chromium_case(
            s, run, browser, "chromium-shadow", region, (0, cw - 200), [2, 1, 4])
        # Starting inside the toolbar, above the info bar: a still band at the top.
        top = 40
        region = (vx + 60, top, vw - 60, vy - top + vh - 260)
        tallies["chromium, toolbar"] = chromium_case(
            s, run, browser, "chromium-toolbar", region, (0, cw - 60), [1, 3, 2])
    return tallies


def node_docs_cases(s, run):
    tallies = {}
    url = "file:///usr/share/doc/nodejs/api/fs.html"
    with chromium_on(s, url, (1300, 1150), "chromium-node") as (browser, view):
        vx, vy, vw, vh, cw = view
        side = browser.tools.evaluate(
            "Math.ceil(document.getElementById('column2').getBoundingClientRect().right)")
        # The header turns sticky once the page moves (one row higher than at the top):
        # the capture starts a notch down, the fixed side bar and the header in the region.
        wheel(s, (vx + vw // 2, vy + vh // 2), 1)
        wait_for(lambda: browser.scroll_y() > 0, "the page to scroll")
        region = (vx, vy, vw, vh - 100)
        tallies["node docs, side bar and header"] = chromium_case(
            s, run, browser, "node-docs", region, (side + 4, cw), [2, 3, 1, 2])
        # Further down, without the side bar.
        region = (vx + side, vy + 50, vw - side, vh - 200)
        tallies["node docs, content"] = chromium_case(
            s, run, browser, "node-docs-content", region, (4, cw - side), [3, 1, 5])
    return tallies


LINE_HEIGHT = 13  # xterm's default font, "fixed" 6 x 13
TEXT_INSET = 3  # the window's own border and xterm's inner border of 2


def line_shift(previous, following, lines):
    """How many text lines the terminal's text moved up between two grabs, found exactly
    on the lines above the prompt; None when no line of it is in both."""
    width = previous.width * 3

    def rows(image, first, count):
        return image.rgb[first * LINE_HEIGHT * width:(first + count) * LINE_HEIGHT * width]
    text = lines - 2  # the region's grid of lines may be a little off the terminal's
    found = [k for k in range(text) if rows(following, 0, text - k) == rows(previous, k, text - k)
             and len(set(rows(following, 0, text - k))) > 1]
    return found[0] if len(found) == 1 else None


def less_cases(s, run):
    lines = 40
    path = s.tmp / "header.txt"
    path.write_text(Path("/usr/include/stdio.h").read_text())
    title = "less"
    s._spawn("xterm-less", ["xterm", "-T", title, "-geometry", f"80x{lines}+900+300", "-e",
                            "less", "--mouse", "--wheel-lines=3", str(path)])
    term = wait_for(lambda: next((w for w in s.x.windows() if w.title == title and w.viewable),
                                 None), "the terminal to show")
    ox, oy = s.x.origin(term.id)
    width, height = 80 * 6, lines * LINE_HEIGHT
    region = (ox + TEXT_INSET, oy + TEXT_INSET, width, height)
    # The region starts a row into the text, so the prompt line takes its last 14 rows.
    steps = Steps(s, run, region, (0, width), bottom_band=LINE_HEIGHT + TEXT_INSET - 2)
    # The prompt line is the file's name at first, ":" once the text moved.
    steps.start()
    accepted = steps.still()
    point = (region[0] + width // 2, region[1] + height // 2)
    # Wheel notches of 3 lines, `d` half a screen, Space a whole one (39 of its 40 rows,
    # past 90 % of the region: refused), `b` back to the last frame (not moved), `d` again.
    moves = [("wheel", 1), ("wheel", 2), ("key", "d"), ("key", "space"), ("key", "b"),
             ("key", "d"), ("wheel", 1)]
    for i, (kind, what) in enumerate(moves):
        before = steps.grab()
        s.activate(term.id)
        if kind == "wheel":
            wheel(s, point, what)
        else:
            s.key(what)
        wait_for(lambda: steps.grab().rgb != before.rgb, "less to move")
        now = steps.still()
        shift = line_shift(accepted, now, lines)
        if steps.add(None if shift is None else shift * LINE_HEIGHT,
                     f"less, move {i + 1} ({kind} {what!r})"):
            accepted = now
    steps.finish("less")
    return {"xterm less": steps.tally}


if __name__ == "__main__":
    harness.run_cases(globals())
