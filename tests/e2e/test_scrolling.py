"""Scrolling capture with the real program.

    python3 test_scrolling.py PATH-TO-brindlemoor-capture [case names]

The scrolled program is scroll_page (built next to this file's CMake target;
$BM_SCROLL_PAGE names it): a long page of text-like lines whose rows all
differ, scrolled 97 rows by the Down key, that dumps its page as raw RGB.
One case scrolls a real program instead: an xterm showing a C header, turned
with the mouse wheel, compared with the same file shown whole in a tall xterm.

The route through the program:
1. Start: the editor's capture menu entry "Scrolling capture" calls
   begin_capture {mode "region", purpose "scroll"} from the main page. The
   editor page does not have that menu yet, so the test makes exactly that
   call in the main page, through WebKit's own remote inspector
   (WEBKIT_INSPECTOR_HTTP_SERVER, a WebKit feature the program knows nothing
   of). Once the menu exists, clicking it is the better route.
2. The selection overlay shows the frozen screen; a real pointer drag over
   scroll_page's window finishes the region, and "scroll-control" opens.
3. For each frame: the Down key scrolls scroll_page; a real click on
   "Add frame". The buttons' places are read from the page (they move with
   font metrics and wrapping); the inspector also reads the frame count and
   the error line, which tell when a frame is done and why one failed.
4. A click on "Finish" stores the capture, whose PNG must hold exactly the
   page's rows.
"""

import base64
import contextlib
import json
import os
import queue
import re
import socket
import struct
import subprocess
import sys
import threading
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import harness  # noqa: E402
from harness import TIMEOUT, check, stays, wait_for  # noqa: E402
import images  # noqa: E402

SCROLL_TITLE = "Brindlemoor Capture \u2014 Scrolling"
STEP = 97  # rows per Down key in scroll_page
PAGE_HEIGHT = 2000
# Low enough that the overlay's bar at the top does not cover the regions dragged.
PAGE_GEOMETRY = "420x700+800+200"


# ---- WebKit's remote inspector: evaluate an expression in one of our pages ----------------

class PageClosed(AssertionError):
    """The page's inspector connection ended (the page went away)."""


class Inspector:
    """The inspectable pages of the program, from WebKit's inspector HTTP server."""

    def __init__(self, port):
        self.port = port
        self._pages = {}

    def targets(self):
        """(page URL, socket path) of every web view, as the server lists them."""
        try:
            # A short wait a request: one the server is slow to answer is asked again
            # within the caller's own wait instead of using all of it up.
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/", timeout=5) as r:
                text = r.read().decode("utf-8", "replace")
        except OSError:
            return []
        return re.findall(r'<div class="targeturl">([^<]*)</div>.*?\'(/socket/[^\']+)\'', text,
                          re.S)

    def page(self, url_end):
        """A connection to the one page whose URL ends with url_end."""
        seen = []

        def find():
            seen[:] = self.targets()
            found = [path for url, path in seen if url.endswith(url_end)]
            return found if len(found) == 1 else None
        try:
            path = wait_for(find, f"the inspector to list the page {url_end!r}")[0]
        except AssertionError as error:
            raise AssertionError(f"{error}; it last listed {[url for url, _ in seen]}") from None
        if path not in self._pages:
            self._pages[path] = _PageSocket(self.port, path)
        return self._pages[path]

    def act(self, url_end, expression):
        """Runs expression in the page for its effect, which may close that page."""
        page = self.page(url_end)
        if not page.act(expression):
            self._pages = {path: p for path, p in self._pages.items() if p is not page}
            page.close()

    def close(self):
        for page in self._pages.values():
            page.close()
        self._pages.clear()


class WebSocket:
    """A client WebSocket to a debugging server on this machine: text messages of JSON."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            check(chunk, "the inspector closed the connection during the handshake")
            self.buf += chunk
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        check(head.startswith(b"HTTP/1.1 101"), f"inspector handshake refused: {head[:80]!r}")

    def close(self):
        self.sock.close()

    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise PageClosed("the inspector closed the connection")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _receive(self):
        data = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            mask = self._read(4) if b1 & 0x80 else None
            body = self._read(n)
            if mask:
                body = bytes(c ^ mask[i % 4] for i, c in enumerate(body))
            if b0 & 0x0F == 8:
                raise PageClosed("the inspector closed the connection")
            if b0 & 0x0F in (0, 1):
                data += body
                if b0 & 0x80:
                    return json.loads(data)

    def _send(self, message):
        data, mask = json.dumps(message).encode(), os.urandom(4)
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                                bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536 else
                                bytes([0x80 | 127]) + struct.pack(">Q", n))
        self.sock.sendall(head + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(data)))


class _PageSocket(WebSocket):
    """One inspector connection (a WebSocket speaking WebKit's protocol)."""

    def __init__(self, port, path):
        super().__init__(port, path)
        self.target = None
        self.next_id = 0
        while self.target is None:
            message = self._receive()
            if message.get("method") == "Target.targetCreated":
                self.target = message["params"]["targetInfo"]["targetId"]

    def _call(self, method, params):
        self.next_id += 1
        inner = self.next_id
        self._send({"id": inner, "method": "Target.sendMessageToTarget",
                    "params": {"targetId": self.target,
                               "message": json.dumps({"id": inner, "method": method,
                                                      "params": params})}})
        while True:
            message = self._receive()
            if (message.get("method") == "Target.targetDestroyed" and
                    message["params"].get("targetId") == self.target):
                raise PageClosed("the page went away")
            if message.get("method") != "Target.dispatchMessageFromTarget":
                continue
            reply = json.loads(message["params"]["message"])
            if reply.get("id") == inner:
                check("error" not in reply, f"the inspector refused {method}: {reply}")
                result = reply["result"]
                check(not result.get("wasThrown"), f"the page threw: {result['result']}")
                return result["result"]

    def act(self, expression):
        """Runs expression for its effect; true when the page answered, false when
        it went away first (the expression's own doing: the page ran it, as only
        the action closes it). Nothing is read from the page afterwards."""
        try:
            self._call("Runtime.evaluate", {"expression": f"void ({expression})"})
            return True
        except (PageClosed, ConnectionError):
            return False

    def evaluate(self, expression):
        """The JSON value of expression in the page, a promise's once it settles."""
        promise = self._call("Runtime.evaluate",
                             {"expression": f"Promise.resolve(({expression}))"})
        value = self._call("Runtime.awaitPromise",
                           {"promiseObjectId": promise["objectId"], "returnByValue": True})
        return value.get("value")


# ---- the scrolled program -----------------------------------------------------------------

def scroll_page_exe(exe):
    named = os.environ.get("BM_SCROLL_PAGE")
    if named:
        return named
    # The build tree's own copy: <build>/src/main/brindlemoor-capture -> <build>/tests/e2e.
    return str(Path(exe).resolve().parents[2] / "tests" / "e2e" / "scroll_page")


class ScrollPage:
    def __init__(self, session, exe, geometry):
        self.session = session
        self.dump_path = session.tmp / "page.rgb"
        self.proc = session._spawn("scroll-page", [scroll_page_exe(exe), "--geometry", geometry,
                                                   "--page-height", str(PAGE_HEIGHT),
                                                   "--step", str(STEP), "--dump",
                                                   str(self.dump_path)],
                                   stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        line = self.next_line("ready")
        fields = dict(part.split("=") for part in line.split()[1:])
        self.window = int(fields["window"], 16)
        self.width, height = map(int, fields["page"].split("x"))
        check(height == PAGE_HEIGHT and int(fields["step"]) == STEP, f"unexpected page: {line}")
        self.page = images.Image(self.width, PAGE_HEIGHT, self.dump_path.read_bytes())
        wait_for(lambda: session.x.viewable(self.window), "the scrolled page to show")
        self.top = 0

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def next_line(self, starting):
        try:
            line = self.lines.get(timeout=TIMEOUT)
        except queue.Empty:
            raise AssertionError(f"scroll_page said nothing (waiting for {starting!r})") from None
        check(line.startswith(starting), f"scroll_page said {line!r}, expected {starting!r}")
        return line

    def origin(self):
        return self.session.x.origin(self.window)

    def scroll_down(self):
        # Sent to the window itself: the focus stays where the program put it.
        self.session.xdotool("key", "--window", str(self.window), "Down")
        self.top += STEP
        check(self.next_line("scrolled") == f"scrolled {self.top}", "the page scrolled wrongly")


# ---- the program's pages ------------------------------------------------------------------

BEGIN_SCROLL = ("__BRINDLEMOOR__.invoke('begin_capture', {mode: 'region', sourceId: null, "
                "delaySeconds: 0, purpose: 'scroll'})"
                ".then(value => ({ok: true, value}), error => ({ok: false, error}))")

CONTROL_STATE = """(() => {
  const text = (selector) => document.querySelector(selector)?.textContent ?? null;
  const buttons = {};
  for (const b of document.querySelectorAll('.scroll-control-actions button')) {
    const r = b.getBoundingClientRect();
    buttons[b.textContent.trim()] = {disabled: b.disabled, x: r.left + r.width / 2,
                                     y: r.top + r.height / 2};
  }
  return {count: text('.scroll-control-count'), error: text('.scroll-control-error'),
          scale: devicePixelRatio, buttons};
})()"""


def frames_text(frames, width, height):
    return f"{frames} frame{'' if frames == 1 else 's'} \u00b7 {width} \u00d7 {height} px"


class Scrolling:
    """One program session with the inspector on, and the steps of a scrolling capture."""

    def __init__(self, session, exe):
        self.s = session
        self.port = harness.free_listening_port()
        session.env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{self.port}"
        session.launch()
        self.inspector = Inspector(self.port)
        self.main_page = self.inspector.page("/index.html")
        # The bridge is there once the page has loaded.
        wait_for(lambda: self.main_page.evaluate(
            "document.readyState === 'complete' && typeof __BRINDLEMOOR__ === 'object'"),
            "the main page to load")

    def close(self):
        self.inspector.close()

    def begin(self):
        """What the editor's "Scrolling capture" entry does; answers the command's outcome."""
        return self.main_page.evaluate(BEGIN_SCROLL)

    def start(self, x, y, width, height):
        """A scrolling capture of the screen rectangle, up to its first frame: answers the
        control window and the control page's state."""
        outcome = self.begin()
        check(outcome == {"ok": True, "value": None}, f"begin_capture answered {outcome}")
        self.drag(x, y, x + width, y + height)
        window = wait_for(lambda: self.control_window(viewable=True),
                          "the scroll control to show")
        check(not self.s.overlay(viewable=True), "the overlay should be gone")
        return window, self.wait_ready(1, width, height)

    def drag(self, x1, y1, x2, y2):
        """A real pointer drag over the rectangle (x1, y1)-(x2, y2) on the selection
        overlay, which must be showing. It starts at the bottom left corner, away from
        the overlay's bar at the top, where a press starts no drag."""
        wait_for(lambda: self.s.overlay(viewable=True), "the selection overlay to show")
        x = self.s.xdotool
        x("mousemove", str(x1), str(y2))
        x("mousedown", "1")
        for i in range(1, 5):
            x("mousemove", str(x1 + (x2 - x1) * i // 4), str(y2 + (y1 - y2) * i // 4))
        x("mouseup", "1")

    def control_window(self, viewable=None):
        found = self.s.windows_titled(SCROLL_TITLE, viewable)
        return found[0] if found else None

    def control(self):
        return self.inspector.page("index.html?view=scroll")

    def control_state(self):
        return self.control().evaluate(CONTROL_STATE)

    def wait_ready(self, frames, width, height):
        """Waits until the control shows the count and takes the next button press."""
        want = frames_text(frames, width, height)
        seen = {}

        def ready():
            state = seen["last"] = self.control_state()
            buttons = state["buttons"]
            idle = buttons and not any(b["disabled"] for b in buttons.values())
            if idle and state["error"]:
                raise AssertionError(f"the scrolling capture failed: {state['error']!r} "
                                     f"(count {state['count']!r}, waiting for {want!r})")
            return state if idle and state["count"] == want else None
        try:
            return wait_for(ready, f"the scroll control to show {want!r}")
        except AssertionError as error:
            raise AssertionError(f"{error}; it shows {seen.get('last')}") from None

    def click(self, label, state, away=None):
        window = wait_for(lambda: self.control_window(viewable=True), "the scroll control")
        check(state["scale"] == 1, f"unexpected device pixel ratio {state['scale']}")
        button = state["buttons"][label]
        self.s.xdotool("mousemove", str(window.x + round(button["x"])),
                       str(window.y + round(button["y"])))
        self.s.xdotool("click", "1")
        # Off the window and the scrolled region, so no hover is left over either.
        self.s.xdotool("mousemove", *map(str, away or (5, self.s.size[1] // 2)))


@contextlib.contextmanager
def scrolling_desktop(exe, name):
    """A desktop with the program (inspector on) and scroll_page showing."""
    with harness.Session(exe, name, size=(1280, 1024)) as s:
        run = Scrolling(s, exe)
        try:
            yield s, run, ScrollPage(s, exe, PAGE_GEOMETRY)
        finally:
            run.close()


def check_capture_shows(s, capture, want, name):
    """The stored capture's pixels are exactly `want`; both kept as artifacts if not."""
    got = s.capture_image(capture)
    check((got.width, got.height) == (want.width, want.height),
          f"the capture is {got.width} x {got.height}, expected {want.width} x {want.height}")
    count, first = got.differences(want)
    if count:
        harness.ARTIFACTS.mkdir(parents=True, exist_ok=True)
        images.write_png(harness.ARTIFACTS / f"{name}-expected.png", want)
        images.write_png(harness.ARTIFACTS / f"{name}-got.png", got)
    check(count == 0, f"{count} pixels differ from the page; first (x, y, got, want): {first}")


# ---- cases --------------------------------------------------------------------------------

def case_stitched_frames_equal_the_page(exe):
    """Four frames, 97 rows apart, stitched into one capture of the page's rows."""
    with scrolling_desktop(exe, "scrolling-stitch") as (s, run, page):
        px, py = page.origin()
        # The region, in the page's own coordinates at the start.
        rx, ry, width, height = 10, 20, 400, 400
        check(py + ry + height < s.size[1] - 40, "the region must stay clear of the task bar")
        _, state = run.start(px + rx, py + ry, width, height)
        s.screenshot("first-frame")

        frames = 4
        for n in range(2, frames + 1):
            page.scroll_down()
            run.click("Add frame", state)
            state = run.wait_ready(n, width, height + (n - 1) * STEP)
        check(s.captures() == [], "adding frames must not store a capture")

        run.click("Finish", state)
        capture = s.wait_new_capture([], "the stitched capture to be stored")
        wait_for(lambda: not run.control_window(viewable=True), "the scroll control to hide")
        s.screenshot("finished")

        total = height + (frames - 1) * STEP
        record = s.record(capture)
        check((record["width"], record["height"]) == (width, total),
              f"the record says {record['width']} x {record['height']}, "
              f"expected {width} x {total}")
        check_capture_shows(s, capture, page.page.crop(rx, ry, width, total), "scrolling-stitch")


XTERM_TITLE = "Long file"
XTERM_LINES = 40  # rows of text the scrolled terminal shows
LINE_HEIGHT = 13  # xterm's default font, "fixed" 6 x 13
WHEEL_LINES = 5  # lines xterm scrolls for one turn of the mouse wheel
TEXT_INSET = 3  # the window's own border and xterm's inner border


def xterm_showing(s, label, path, lines, x, y, title):
    """An xterm of `lines` rows at (x, y) that has printed the file and waits."""
    s._spawn(label, ["xterm", "-T", title, "-geometry", f"80x{lines}+{x}+{y}", "-e", "sh", "-c",
                     'cat "$0"; exec sleep 1000000', str(path)])
    return wait_for(lambda: next((w for w in s.x.windows() if w.title == title and w.viewable),
                                 None), f"the terminal {title!r} to show")


def case_terminal_scrolled_with_the_wheel(exe):
    """A C header in a real xterm, scrolled with the mouse wheel between frames: the
    stitched capture equals the same file shown whole in a tall xterm."""
    with harness.Session(exe, "scrolling-xterm", size=(1280, 2300)) as s:
        run = Scrolling(s, exe)
        try:
            lines = 150
            path = s.tmp / "header.txt"
            path.write_text("\n".join(Path("/usr/include/stdio.h").read_text()
                                      .splitlines()[:lines]) + "\n")
            width, height = 80 * 6, XTERM_LINES * LINE_HEIGHT

            def text_area(window, rows):
                ox, oy = s.x.origin(window)
                return s.grab_screen().crop(ox + TEXT_INSET, oy + TEXT_INSET, width, rows)

            def printed(window, rows):
                """The text area once the cursor stands below the last line printed."""
                image = text_area(window, rows)
                cursor = image.crop(0, rows - LINE_HEIGHT, 6, LINE_HEIGHT)
                return image if len(set(cursor.rgb)) > 1 else None

            # The whole file at once, and the cursor below it: the page to compare with.
            whole = xterm_showing(s, "xterm-whole", path, lines + 1, 560, 0, "Whole file")
            page = wait_for(lambda: printed(whole.id, (lines + 1) * LINE_HEIGHT),
                            "the whole file to be printed")
            term = xterm_showing(s, "xterm", path, XTERM_LINES, 40, 320, XTERM_TITLE)
            wait_for(lambda: printed(term.id, height), "the file to be printed in the terminal")

            def shows(top):
                return text_area(term.id, height).rgb == page.crop(0, top, width, height).rgb

            def wheel(clicks, button, top, point):
                # As a user does: the terminal first, then the wheel over it.
                s.activate(term.id)
                s.xdotool("mousemove", *map(str, point))
                for _ in range(clicks):
                    s.xdotool("click", str(button))
                wait_for(lambda: shows(top), f"the terminal to show the file from row {top}")

            # Printed to its end, the file is scrolled back to its first line.
            ox, oy = s.x.origin(term.id)
            wheel(lines // WHEEL_LINES + 2, 4, 0, (ox + 240, oy + 60))
            _, state = run.start(ox + TEXT_INSET, oy + TEXT_INSET, width, height)
            # The terminal is compared with the page on the screen, so the control
            # window, placed where icewm puts new windows, must leave it uncovered.
            control = run.control_window(viewable=True)
            check(control.y + control.height < oy or control.x + control.width < ox,
                  f"the scroll control at {control.rect} covers the terminal")
            point = (ox + 240, oy + 260)

            top = 0
            for n, clicks in enumerate([1, 3, 2, 6, 1], start=2):
                top += clicks * WHEEL_LINES * LINE_HEIGHT
                wheel(clicks, 5, top, point)
                run.click("Add frame", state)
                state = run.wait_ready(n, width, height + top)
            run.click("Finish", state)
            capture = s.wait_new_capture([], "the stitched capture to be stored")
            check_capture_shows(s, capture, page.crop(0, 0, width, height + top),
                                "scrolling-xterm")
        finally:
            run.close()


def case_closing_the_control_cancels(exe):
    """The window manager's close of "scroll-control" ends the capture and shows "main"."""
    with scrolling_desktop(exe, "scrolling-close") as (s, run, page):
        px, py = page.origin()
        control, _ = run.start(px + 10, py + 20, 400, 400)
        check(not s.main_window(viewable=True), "the main window should still be hidden")

        # Alt+F4 is icewm's close: it asks the window to close (WM_DELETE_WINDOW).
        s.activate(control.id)
        s.key("alt+F4")
        wait_for(lambda: s.main_window(viewable=True), "the main window to show")
        wait_for(lambda: not s.x.viewable(control.id), "the scroll control to hide")
        check(run.control_window() is not None, "the scroll control is hidden, not destroyed")
        stays(lambda: not s.x.viewable(control.id) and s.captures() == [],
              "the scroll control came back or a capture was stored", seconds=1.0)

        # No session is left over: a new scrolling capture may start, and it reuses the
        # window, enabled again with the new first frame.
        again, _ = run.start(px + 30, py + 60, 300, 200)
        check(again.id == control.id, "the scroll control window should be reused")


if __name__ == "__main__":
    harness.run_cases(globals())
