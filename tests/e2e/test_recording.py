"""Screen recording in the real program: a display recording stopped with
Ctrl+Alt+Shift+R, a region recording with its ring-shaped border, a cancel
during the countdown, GIF output, kill -9 and the start-up clean-up, a full
disk, and Quit during a recording. Commands go through the main page, as the
recorder panel sends them; files are checked with ffprobe/ffmpeg."""

import json
import math
import os
import resource
import signal
import subprocess
import sys
import uuid

import images
import looks
from harness import ARTIFACTS, Session, check, run_cases, stays, wait_for
from images import Pattern
from test_page_dialogs import first_picture_shows
from test_screen_capture import web_processes

COUNTDOWN_TITLE = "Brindlemoor Capture \u2014 Recording countdown"
CONTROLS_TITLE = "Brindlemoor Capture \u2014 Recording"
BORDER_TITLE = "Recording region"
MP4 = {"format": "mp4", "fps": 30, "maxWidth": 0}
BORDER_COLOUR = (0x9E, 0xE9, 0xC4)


def invoke(s, command, args=None):
    """{"ok": bool, "v"|"e": ...} of one command called from the main page."""
    body = json.dumps(args or {})
    return s.evaluate("/index.html", f"__BRINDLEMOOR__.invoke({json.dumps(command)}, {body})"
                      ".then(v => ({ok: true, v}), e => ({ok: false, e}))")


def status(s):
    answer = invoke(s, "recording_status")
    check(answer["ok"], f"recording_status failed: {answer}")
    return answer["v"]


def start(s, mode, options=MP4, **extra):
    answer = invoke(s, "start_recording", {"mode": mode, "options": options, **extra})
    check(answer["ok"], f"start_recording refused: {answer}")


def wait_finished(s, what="the recording to be saved", timeout=None):
    def done():
        st = status(s)
        return st["result"] if not st["active"] and st["result"] else None
    return wait_for(done, what, timeout=timeout, interval=0.2)


def recorded_for(s, seconds):
    """Waits until the running recording has recorded `seconds` of frames."""
    wait_for(lambda: status(s)["elapsedSeconds"] >= seconds, f"{seconds} s of recording", interval=0.05)


def window(s, title, viewable=True):
    found = s.windows_titled(title, viewable)
    return found[0] if found else None


def recordings(s):
    folder = s.tmp / "data" / "com.brindlemoor.capture" / "recordings"
    return sorted(p.name for p in folder.iterdir()) if folder.exists() else []


def recordings_dir(s):
    return s.tmp / "data" / "com.brindlemoor.capture" / "recordings"


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format",
                          "-count_frames", "-of", "json", str(path)],
                         capture_output=True, text=True, timeout=120)
    check(out.returncode == 0, f"ffprobe refused {path}: {out.stderr}")
    return json.loads(out.stdout)


def decode_errors(path):
    # Passthrough in the file's own millisecond time base: a variable frame
    # rate is no error of the file, and frames 10 ms apart never share a tick.
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-fps_mode",
                          "passthrough", "-enc_time_base", "-1", "-f", "null", "-"],
                         capture_output=True, text=True, timeout=120)
    return out.stderr.strip()


def first_frame_rgb(path, width, height):
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-frames:v", "1", "-f",
                          "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True,
                         timeout=120)
    check(len(out.stdout) == width * height * 3, f"first frame of {path}: {len(out.stdout)} bytes")
    return out.stdout


def frames_rgb(path, width, height):
    """Every decoded frame of a media file as rgb24 bytes, one per sample."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-fps_mode",
                          "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, timeout=120)
    size = width * height * 3
    check(out.returncode == 0 and out.stdout and len(out.stdout) % size == 0,
          f"decoding {path}: {len(out.stdout)} bytes, {out.stderr.decode(errors='replace')}")
    return [out.stdout[at:at + size] for at in range(0, len(out.stdout), size)]


def psnr(a, b):
    se = sum((p - q) * (p - q) for p, q in zip(a, b))
    return float("inf") if se == 0 else 10 * math.log10(255 * 255 * len(a) / se)


def near(rgb, colour, tolerance):
    """How many pixels of rgb lie within tolerance of colour in every channel."""
    return sum(1 for at in range(0, len(rgb), 3)
               if all(abs(rgb[at + c] - colour[c]) <= tolerance for c in range(3)))


def ignore_sigxfsz():
    # Inherited across exec: a write past the file-size limit fails with EFBIG
    # instead of ending the process.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


def png_size(path):
    data = path.read_bytes()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG")
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def case_display_mp4_stopped_by_the_shortcut(exe):
    with Session(exe, "record-display", inspector=True) as s:
        s.launch()
        # The countdown and the controls join the main window's web process.
        wait_for(lambda: len(web_processes(s)) >= 2, "the start-up pages' web processes")
        processes = web_processes(s)
        # Made once the main page has loaded, its page is loaded before the
        # first recording.
        wait_for(lambda: s.evaluate("?view=record-countdown",
                                    "!!document.querySelector('.countdown strong')"),
                 "the recording countdown's page to load")
        start(s, "screen")
        # Its first picture holds the first second.
        countdown = first_picture_shows(s, COUNTDOWN_TITLE, "?view=record-countdown", 3)
        check((countdown.width, countdown.height) == (230, 124),
              f"countdown is {countdown.width}x{countdown.height}")
        wx, wy, ww, wh = s.x.work_area()
        check(abs(countdown.x - (wx + (ww - 230) // 2)) <= 2 and
              abs(countdown.y - (wy + (wh - 124) // 2)) <= 2,
              f"countdown at {countdown.rect}, work area {(wx, wy, ww, wh)}")
        controls = wait_for(lambda: window(s, CONTROLS_TITLE), "the controls to show")
        check((controls.x, controls.y) == (wx + ww - 308, wy + wh - 94),
              f"controls at {controls.rect}, work area {(wx, wy, ww, wh)}")
        check(not window(s, COUNTDOWN_TITLE), "the countdown stays after it ended")
        check(status(s)["active"], "no recording runs")
        # The movie's time leaves out the encoder's set-up at the first frame,
        # which a loaded machine can stretch to a second: 3 s recorded leave
        # the 1.5 s checked below with room for it.
        recorded_for(s, 3)
        s.key("ctrl+alt+shift+r")
        result = wait_finished(s)
        media = recordings_dir(s) / f"{result['id']}.mp4"
        info = probe(media)
        video = info["streams"][0]
        check(video["codec_name"] == "h264" and video["pix_fmt"] == "yuv420p", f"stream {video}")
        check((video["width"], video["height"]) == (result["width"], result["height"]) ==
              s.size, f"size {video['width']}x{video['height']}, result {result}")
        check(video["time_base"] == "1/1000", f"time base {video['time_base']}")
        # A still screen encodes as skipped frames after the first: no sample count here.
        check(float(info["format"]["duration"]) >= 1.5, f"format {info['format']}")
        check(decode_errors(media) == "", f"ffmpeg reports: {decode_errors(media)}")
        check(png_size(recordings_dir(s) / f"{result['id']}.png") == (640, 360), "thumbnail size")
        check(result["durationSeconds"] >= 1.5, f"duration {result['durationSeconds']}")
        wait_for(lambda: not window(s, CONTROLS_TITLE), "the controls to go")
        wait_for(lambda: s.main_window(viewable=True), "the editor after the recording")
        check(web_processes(s) == processes, f"web processes {processes} -> {web_processes(s)}")


def drag(s, x, y, width, height):
    s.xdotool("mousemove", str(x), str(y), "mousedown", "1",
              "mousemove", str(x + width // 2), str(y + height // 2),
              "mousemove", str(x + width), str(y + height), "mouseup", "1")


def case_region_border_is_a_ring_outside_the_frames(exe):
    """A dragged region recorded to MP4 and to GIF: the ring shows around the
    region on screen, and every decoded frame is the region's known content
    (MP4 within codec noise, GIF exactly) with no pixel of the ring."""
    pattern = Pattern(block=8)
    x, y, width, height = 200, 150, 320, 240
    expected = b"".join(bytes(pattern.pixel(x + col, y + row))
                        for row in range(height) for col in range(width))
    with Session(exe, "record-region", inspector=True) as s:
        s.set_root_pattern(pattern)
        s.launch()
        for options in (MP4, {"format": "gif", "fps": 15, "maxWidth": 0}):
            start(s, "region", options)
            wait_for(lambda: s.overlay(viewable=True), "the selection overlay")
            drag(s, x, y, width, height)
            border = wait_for(lambda: window(s, BORDER_TITLE), "the border to show")
            check(border.rect == (x - 3, y - 3, width + 6, height + 6), f"border at {border.rect}")
            wait_for(lambda: window(s, CONTROLS_TITLE), "the controls to show")
            screen = wait_for(lambda: (lambda g: g if g.pixel(x - 2, y + height // 2)[:3] ==
                                       BORDER_COLOUR else None)(s.grab_screen()),
                              "the ring to be painted")
            check(screen.pixel(x + width + 1, y + 10) == BORDER_COLOUR,
                  f"right ring pixel {screen.pixel(x + width + 1, y + 10)}")
            wait_for(lambda: status(s)["elapsedSeconds"] >= 1, "a second of frames")
            check(invoke(s, "stop_recording")["ok"], "stop_recording refused")
            result = wait_finished(s)
            check((result["width"], result["height"]) == (width, height), f"result {result}")
            frames = frames_rgb(recordings_dir(s) / f"{result['id']}.{options['format']}",
                                width, height)
            for number, rgb in enumerate(frames):
                check(near(rgb, BORDER_COLOUR, 24) == 0,
                      f"{options['format']} frame {number} shows the border")
                if options["format"] == "gif":
                    wrong = sum(1 for at in range(0, len(rgb), 3)
                                if rgb[at:at + 3] != expected[at:at + 3])
                    check(wrong == 0, f"{wrong} pixels of GIF frame {number} differ")
                else:
                    quality = psnr(rgb, expected)
                    check(quality >= 35, f"MP4 frame {number}: PSNR {quality:.1f} dB")
            wait_for(lambda: not window(s, BORDER_TITLE) and not window(s, CONTROLS_TITLE),
                     "the border and the controls to go")


def case_escape_in_the_countdown_leaves_no_files(exe):
    with Session(exe, "record-cancel", inspector=True) as s:
        s.launch()
        s.collect_events("recording-cancelled", "recording-finished", "recording-error")
        # The countdown lasts 3 s from its window's map, and its page may take
        # most of them to load on a loaded machine: when the recording starts
        # before Escape arrived, it is cancelled by command and tried again.
        # An Escape the page never takes fails every try.
        other = s.client(window="300x200+600+300")
        for attempt in range(3):
            s.activate(other.window)
            start(s, "region")
            wait_for(lambda: s.overlay(viewable=True), "the selection overlay")
            drag(s, 100, 100, 200, 150)
            countdown = wait_for(lambda: window(s, COUNTDOWN_TITLE), "the countdown to show")
            # The keys go back to the other program after the overlay and stay
            # there: the countdown holds Escape alone, a moment after it shows.
            wait_for(lambda: s.takes_keys(other.window), "the other program to have the keys")
            check(s.x.active_window() != countdown.id, "the countdown took the keys")
            wait_for(lambda: s.evaluate("?view=record-countdown",
                                        "document.querySelector('.countdown strong') !== null"),
                     "the countdown's numbers")
            s.key("Escape")
            ended = wait_for(lambda: ("cancelled" if not status(s)["active"] else
                                      "late" if window(s, CONTROLS_TITLE) else None),
                             "the recording to end or to start")
            if ended == "cancelled":
                break
            check(invoke(s, "cancel_recording")["ok"], "cancel_recording refused")
            wait_for(lambda: not status(s)["active"], "the late recording to be cancelled")
        else:
            raise AssertionError("in 3 tries the recording started after Escape in its countdown")
        check(not window(s, COUNTDOWN_TITLE), "the countdown stays")
        check(recordings(s) == [], f"files left: {recordings(s)}")
        check(s.seen_events() == [("recording-cancelled", None)] * (attempt + 1),
              f"events {s.seen_events()}")


def case_a_moving_resizing_window_until_it_closes(exe):
    with Session(exe, "record-window", inspector=True) as s:
        s.launch()
        client = s.client(window="320x240+100+100", colour=(0xD0, 0x40, 0x20))
        first = s.frame(client.window)
        start(s, "window", MP4, sourceId=client.window)
        wait_for(lambda: window(s, CONTROLS_TITLE), "the controls to show")
        for step in range(6):
            s.xdotool("windowmove", str(client.window), str(100 + step * 40), str(100 + step * 20))
            s.xdotool("windowsize", str(client.window), str(320 + step * 30), str(240 + step * 10))
            recorded_for(s, (step + 1) * 0.25)
        client.proc.kill()  # the source goes away: the recording ends by itself, kept
        result = wait_finished(s, "the recording to end with its window")
        check((result["width"], result["height"]) == (first[2] & ~1, first[3] & ~1),
              f"result {result}, first frame bounds {first}")
        media = recordings_dir(s) / f"{result['id']}.mp4"
        check(decode_errors(media) == "", f"ffmpeg reports: {decode_errors(media)}")
        # The frames show the window's colour, stretched to the first size.
        rgb = first_frame_rgb(media, result["width"], result["height"])
        mid = ((result["height"] // 2) * result["width"] + result["width"] // 2) * 3
        check(all(abs(a - b) <= 12 for a, b in zip(rgb[mid:mid + 3], (0xD0, 0x40, 0x20))),
              f"middle pixel {tuple(rgb[mid:mid + 3])}")


def case_gif_of_the_display_is_960_wide(exe):
    with Session(exe, "record-gif", size=(1920, 1080), inspector=True) as s:
        s.launch()
        start(s, "screen", {"format": "gif", "fps": 15, "maxWidth": 0})
        wait_for(lambda: window(s, CONTROLS_TITLE), "the controls to show")
        recorded_for(s, 1.5)
        check(invoke(s, "stop_recording")["ok"], "stop_recording refused")
        result = wait_finished(s)
        check((result["width"], result["height"]) == (960, 540), f"result {result}")
        info = probe(recordings_dir(s) / f"{result['id']}.gif")
        check(info["streams"][0]["codec_name"] == "gif", f"stream {info['streams'][0]}")


def case_kill_during_and_after_a_recording(exe):
    """kill -9 while frames are written, then right after a recording was
    saved; each start after it keeps the finished recording and removes what
    was torn or left over."""
    with Session(exe, "record-kill", inspector=True) as s:
        s.launch()
        start(s, "screen")
        wait_for(lambda: window(s, CONTROLS_TITLE), "the controls to show")
        wait_for(lambda: [n for n in recordings(s) if n.endswith(".mp4")] and
                 (recordings_dir(s) / [n for n in recordings(s) if n.endswith(".mp4")][0])
                 .stat().st_size > 0, "the media file to be written")
        s.program.send_signal(signal.SIGKILL)
        s.program.wait(30)
        check(not [n for n in recordings(s) if n.endswith(".json")], f"{recordings(s)}")
        s.launch()
        check(recordings(s) == [], f"the clean-up left {recordings(s)}")
        check(status(s)["result"] is None, f"status after the clean-up: {status(s)}")
        listed = invoke(s, "list_recordings")
        check(listed == {"ok": True, "v": []}, f"list_recordings after the clean-up: {listed}")
        check(s.startup_warning() is None, f"start-up warning {s.startup_warning()}")

        start(s, "screen")
        wait_for(lambda: window(s, CONTROLS_TITLE), "the controls to show")
        wait_for(lambda: status(s)["elapsedSeconds"] >= 1, "a second of frames")
        s.key("ctrl+alt+shift+r")
        kept = wait_finished(s)
        s.program.send_signal(signal.SIGKILL)
        s.program.wait(30)
        # Leftovers of other crashes: a temporary record, orphan media and a
        # thumbnail, a damaged record with its media; and files not ours.
        folder = recordings_dir(s)
        planted = {f"{uuid.uuid4()}.json.tmp": b"{", f"{uuid.uuid4()}.mp4": b"m",
                   f"{uuid.uuid4()}.png": b"p"}
        damaged = str(uuid.uuid4())
        planted[f"{damaged}.json"] = b'{"id":'
        planted[f"{damaged}.mp4"] = b"m"
        for name, data in planted.items():
            (folder / name).write_bytes(data)
        (folder / "notes.txt").write_bytes(b"mine")
        s.launch()
        names = recordings(s)
        check(not set(planted) & set(names), f"leftovers kept: {set(planted) & set(names)}")
        check("notes.txt" in names, "a file not ours was removed")
        for ext in ("json", "mp4", "png"):
            check(f"{kept['id']}.{ext}" in names, f"{kept['id']}.{ext} gone after restart: {names}")
        check(status(s)["result"] == kept, f"the latest recording is not the kept one: {status(s)}")
        listed = invoke(s, "list_recordings")
        check(listed["ok"] and [r["id"] for r in listed["v"]] == [kept["id"]],
              f"list_recordings after restart: {listed}")
        check(decode_errors(recordings_dir(s) / f"{kept['id']}.mp4") == "", "the kept file is damaged")


def case_quit_during_a_recording_saves_it(exe):
    """A close of the controls leaves them and the recording alone; Quit during
    the recording saves it, says so and keeps the program; a second Quit ends it."""
    with Session(exe, "record-quit", inspector=True) as s:
        s.launch()
        s.collect_events("recording-finished", "capture-error")
        start(s, "screen")
        controls = wait_for(lambda: window(s, CONTROLS_TITLE), "the controls to show")
        # They never take the focus, so Alt+F4 cannot reach them; the window
        # manager's close (a window list, a pager) can.
        s.x.request_close(controls.id)
        stays(lambda: window(s, CONTROLS_TITLE) and status(s)["active"],
              "closing the controls closed them or ended the recording", seconds=1.0)
        quit = s.run_program("--quit")
        check(quit.returncode == 0, f"--quit: {quit.returncode} {quit.stderr}")
        result = wait_finished(s, "the recording to be saved after Quit")
        check(f"{result['id']}.json" in recordings(s), "no record after Quit")
        notice = ("capture-error",
                  "Recording has stopped. Review or save it, then choose Quit again to close the app.")
        events = wait_for(lambda: (lambda e: e if notice in e else None)(s.seen_events()),
                          "the Quit notice")
        check(events.index(("recording-finished", result)) < events.index(notice),
              f"events out of order: {events}")
        stays(lambda: s.program.poll() is None, "the program ended at the first Quit", seconds=1.0)
        check(s.quit_program() == 0, "the second Quit did not end the program")


def case_a_full_disk_keeps_what_was_written(exe):
    """Writes past a file-size limit fail (EFBIG): a GIF that fills it midway is
    kept up to its last whole image with the encoding-error warning; an MP4
    whose first bytes cannot be written fails and leaves no files."""
    pattern = Pattern()  # pixel noise compresses poorly: a few images fill the limit
    with Session(exe, "record-full", inspector=True) as s:
        s.set_root_pattern(pattern)
        s.launch(before_exec=ignore_sigxfsz)
        s.collect_events("recording-finished", "recording-warning", "recording-error")
        # The recording thread writes from the program's own process.
        old = resource.prlimit(s.program.pid, resource.RLIMIT_FSIZE)
        limit = 256 << 10
        resource.prlimit(s.program.pid, resource.RLIMIT_FSIZE, (limit, old[1]))
        start(s, "region", {"format": "gif", "fps": 15, "maxWidth": 0})
        wait_for(lambda: s.overlay(viewable=True), "the selection overlay")
        drag(s, 200, 150, 320, 240)
        result = wait_finished(s, "the recording to end at the file-size limit")
        warnings = [p for name, p in s.seen_events() if name == "recording-warning"]
        check(len(warnings) == 1 and
              warnings[0].startswith("Recording stopped after an encoding error: "),
              f"events {s.seen_events()}")
        media = recordings_dir(s) / f"{result['id']}.gif"
        check(media.stat().st_size <= limit, f"{media.stat().st_size} bytes past the limit")
        check(decode_errors(media) == "", f"ffmpeg reports: {decode_errors(media)}")
        check(len(frames_rgb(media, 320, 240)) >= 2, "fewer than two images kept")
        check(s.program.poll() is None, "the program died on a full disk")

        resource.prlimit(s.program.pid, resource.RLIMIT_FSIZE, (16, old[1]))
        before = recordings(s)
        s.evaluate("/index.html", "(window.seen.length = 0, true)")
        start(s, "screen")
        errors = wait_for(lambda: [p for name, p in s.seen_events() if name == "recording-error"],
                          "the recording to fail")
        resource.prlimit(s.program.pid, resource.RLIMIT_FSIZE, old)
        check(len(errors) == 1 and "too large" in errors[0], f"errors {errors}")
        check([e for e in s.seen_events() if e[0] != "recording-error"] == [],
              f"events {s.seen_events()}")
        wait_for(lambda: not status(s)["active"], "the session to end")
        check(recordings(s) == before, f"files after the failed start: {recordings(s)}")
        check(s.program.poll() is None, "the program died on a full disk")


MAIN = "/index.html"
OVERLAY = "?view=selection"
# The chosen mode's button is drawn with this border.
ACTIVE_MODE_BORDER = (0x78, 0xD3, 0x9A)


def click_text(s, page, text):
    """Clicks, from the page, the first enabled button whose text begins with text."""
    script = ("(() => { const b = [...document.querySelectorAll('button')]"
              f".find(b => b.textContent.trim().startsWith({json.dumps(text)}) && !b.disabled);"
              " if (!b) return false; setTimeout(() => b.click(), 0); return true; })()")
    wait_for(lambda: s.evaluate(page, script), f"the button {text!r}")


def mode_buttons(s):
    """{label: (active, [x, y, width, height] in the page)} of the main panel's mode buttons."""
    return s.evaluate(MAIN, "Object.fromEntries([...document.querySelectorAll('.recorder-modes button')]"
                            ".map(b => { const r = b.getBoundingClientRect(); return [b.textContent.trim(),"
                            " [b.classList.contains('active'), [r.left, r.top, r.width, r.height]]]; }))")


def active_mode(s):
    return next((label for label, (active, _) in (mode_buttons(s) or {}).items() if active), None)


def case_region_recording_from_the_overlay_plays_in_the_panel(exe):
    """"Window" chosen in the main window's panel; then the selection
    overlay's Record button, the floating panel's Start, a dragged region,
    Stop on the controls: the main window's panel shows the finished MP4 in
    its video element at the recorded size, and "Region" as its mode, in the
    page and on the screen."""
    with Session(exe, "record-panel", inspector=True) as s:
        s.launch()
        s.run_program("--editor")
        main = wait_for(lambda: s.main_window(viewable=True), "the main window")
        wait_for(lambda: s.evaluate(MAIN, "(b => !!b && (b.click(), true))"
                                          "(document.querySelector('.capture-menu-toggle'))"),
                 "the capture menu")
        click_text(s, MAIN, "Record video")
        window_button = wait_for(lambda: (mode_buttons(s) or {}).get("Window"), "the panel's modes")[1]
        s.xdotool("mousemove", "--window", str(main.id), str(int(window_button[0] + window_button[2] / 2)),
                  str(int(window_button[1] + window_button[3] / 2)), "click", "1")
        wait_for(lambda: active_mode(s) == "Window", "\"Window\" chosen in the main panel")
        s.evaluate(MAIN, "(document.querySelector('.recorder-close').click(), true)")
        wait_for(lambda: not mode_buttons(s), "the main panel to close")

        s.open_region_overlay()
        click_text(s, OVERLAY, "Record")
        click_text(s, OVERLAY, "Start recording")
        # Start cancels this selection first, which hides the overlay and closes
        # the panel; the overlay then comes back, drawn, to choose the region.
        wait_for(lambda: not s.evaluate(OVERLAY, "!!document.querySelector('.recorder-panel')"),
                 "the selection to end for the recording")
        wait_for(lambda: s.overlay(viewable=True), "the overlay for the recording's region")
        x, y, width, height = 160, 120, 400, 300
        drag(s, x, y, width, height)
        controls = wait_for(lambda: window(s, CONTROLS_TITLE), "the controls to show")
        recorded_for(s, 1.5)
        stop = wait_for(lambda: s.evaluate(
            "?view=record-controls",
            "(() => { const b = [...document.querySelectorAll('button')].find(b => "
            "b.textContent.trim() === 'Stop'); if (!b) return null; const r = "
            "b.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()"),
            "the controls' Stop button")
        s.xdotool("mousemove", "--window", str(controls.id), str(int(stop[0])), str(int(stop[1])),
                  "click", "1")
        result = wait_finished(s)
        check((result["width"], result["height"]) == (width, height), f"result {result}")
        main = wait_for(lambda: s.main_window(viewable=True), "the main window after the recording")
        metadata = wait_for(lambda: s.evaluate(
            MAIN,
            "(() => { const v = document.querySelector('video'); return v && v.readyState >= 1 "
            "? [v.videoWidth, v.videoHeight, v.currentSrc] : null; })()"),
            "the panel's video to load its metadata", timeout=60)
        check(metadata[:2] == [width, height], f"the video plays at {metadata}")
        check(result["id"] in metadata[2], f"the video shows {metadata[2]}")
        # GStreamer reads the loopback form; the custom scheme does not play.
        check(metadata[2].startswith("http://127.0.0.1:"), f"the video loads {metadata[2]}")

        buttons = mode_buttons(s)
        check(active_mode(s) == "Region", f"the main panel's modes after a region recording: {buttons}")
        image = looks.painted(s, main.id, (main.width, main.height))
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        images.write_png(ARTIFACTS / f"{s.name}-modes.png", image)
        drawn = {label: sum(1 for p in looks.pixels(image, [int(v) for v in rect])
                            if looks.distance(p, ACTIVE_MODE_BORDER) <= 24)
                 for label, (_, rect) in buttons.items()}
        check(drawn["Region"] >= 100 and drawn["Window"] < 10 and drawn["Display"] < 10,
              f"pixels of the chosen mode's border per button: {drawn}")


def case_a_recording_ends_itself_after_120_seconds(exe):
    """A small region at 10 fps in real time: the frame loop stops itself
    after 120 s with the recording kept and no warning."""
    with Session(exe, "record-limit", inspector=True) as s:
        s.launch()
        s.evaluate("/index.html", "(window.warnings = [], __BRINDLEMOOR__.listen("
                   "'recording-warning', (w) => window.warnings.push(w)).then(() => true))")
        start(s, "region", {"format": "mp4", "fps": 10, "maxWidth": 0})
        wait_for(lambda: s.overlay(viewable=True), "the selection overlay")
        drag(s, 300, 200, 320, 240)
        wait_for(lambda: window(s, CONTROLS_TITLE), "the controls to show")
        result = wait_finished(s, "the recording to stop at its limit", timeout=200)
        check(120.0 <= result["durationSeconds"] <= 121.5, f"duration {result['durationSeconds']}")
        info = probe(recordings_dir(s) / f"{result['id']}.mp4")
        frames = int(info["streams"][0]["nb_read_frames"])
        check(1 <= frames <= 1205, f"{frames} samples")
        warnings = s.evaluate("/index.html", "window.warnings")
        check(warnings == [], f"warnings {warnings}")


if __name__ == "__main__":
    run_cases(globals())
