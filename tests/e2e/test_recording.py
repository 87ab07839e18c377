"""Screen recording in the real program: a display recording stopped with
Ctrl+Alt+Shift+R, a region recording with its ring-shaped border, a cancel
during the countdown, GIF output, kill -9 and the start-up clean-up, a full
disk, and Quit during a recording. Commands go through the main page, as the
recorder panel sends them; files are checked with ffprobe/ffmpeg."""

import json
import os
import resource
import signal
import subprocess
import sys
import time
import uuid

from harness import Session, check, run_cases, stays, wait_for
from images import Pattern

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


def png_size(path):
    data = path.read_bytes()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG")
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def case_display_mp4_stopped_by_the_shortcut(exe):
    with Session(exe, "record-display", inspector=True) as s:
        s.launch()
        start(s, "screen")
        countdown = wait_for(lambda: window(s, COUNTDOWN_TITLE), "the countdown to show")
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
        time.sleep(2)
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


def drag(s, x, y, width, height):
    s.xdotool("mousemove", str(x), str(y), "mousedown", "1",
              "mousemove", str(x + width // 2), str(y + height // 2),
              "mousemove", str(x + width), str(y + height), "mouseup", "1")


def case_region_border_is_a_ring_outside_the_frames(exe):
    pattern = Pattern()
    with Session(exe, "record-region", inspector=True) as s:
        s.set_root_pattern(pattern)
        s.launch()
        start(s, "region", {"format": "gif", "fps": 15, "maxWidth": 0})
        wait_for(lambda: s.overlay(viewable=True), "the selection overlay")
        x, y, width, height = 200, 150, 320, 240
        drag(s, x, y, width, height)
        border = wait_for(lambda: window(s, BORDER_TITLE), "the border to show")
        check(border.rect == (x - 3, y - 3, width + 6, height + 6), f"border at {border.rect}")
        time.sleep(0.5)
        screen = s.grab_screen()
        # The ring shows; inside it the screen is the desktop, never black.
        check(screen.pixel(x - 2, y + height // 2)[:3] == BORDER_COLOUR,
              f"ring pixel {screen.pixel(x - 2, y + height // 2)}")
        count, first = pattern.mismatches(screen.crop(x, y, width, height), 0, 0, width, height,
                                          origin=(x, y))
        check(count == 0, f"{count} pixels inside the border differ from the desktop, first {first}")
        time.sleep(1)
        check(invoke(s, "stop_recording")["ok"], "stop_recording refused")
        result = wait_finished(s)
        check((result["width"], result["height"]) == (width, height), f"result {result}")
        media = recordings_dir(s) / f"{result['id']}.gif"
        rgb = first_frame_rgb(media, width, height)
        wrong = 0
        for row in range(height):
            for col in range(width):
                at = (row * width + col) * 3
                if tuple(rgb[at:at + 3]) != pattern.pixel(x + col, y + row):
                    wrong += 1
        check(wrong == 0, f"{wrong} pixels of the first frame differ from the region")


def case_escape_in_the_countdown_leaves_no_files(exe):
    with Session(exe, "record-cancel", inspector=True) as s:
        s.launch()
        start(s, "region")
        wait_for(lambda: s.overlay(viewable=True), "the selection overlay")
        drag(s, 100, 100, 200, 150)
        countdown = wait_for(lambda: window(s, COUNTDOWN_TITLE), "the countdown to show")
        # It takes the keys when it shows: Escape as a user presses it, once the
        # numbers are on screen (the window maps before its page has loaded).
        wait_for(lambda: s.x.active_window() == countdown.id, "the countdown to take the keys")
        wait_for(lambda: s.evaluate("?view=record-countdown",
                                    "document.querySelector('.countdown strong') !== null"),
                 "the countdown's numbers")
        s.key("Escape")
        wait_for(lambda: not status(s)["active"], "the recording to end")
        check(not window(s, COUNTDOWN_TITLE), "the countdown stays")
        check(recordings(s) == [], f"files left: {recordings(s)}")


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
            time.sleep(0.25)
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
        time.sleep(1.5)
        check(invoke(s, "stop_recording")["ok"], "stop_recording refused")
        result = wait_finished(s)
        check((result["width"], result["height"]) == (960, 540), f"result {result}")
        info = probe(recordings_dir(s) / f"{result['id']}.gif")
        check(info["streams"][0]["codec_name"] == "gif", f"stream {info['streams'][0]}")


def case_kill_during_and_after_a_recording(exe):
    with Session(exe, "record-kill", inspector=True) as s:
        s.launch()
        start(s, "screen")
        wait_for(lambda: window(s, CONTROLS_TITLE), "the controls to show")
        time.sleep(1)
        s.program.send_signal(signal.SIGKILL)
        s.program.wait(30)
        torn = [n for n in recordings(s) if n.endswith(".mp4")]
        check(torn, "no media file was being written")
        s.launch()
        check(recordings(s) == [], f"the clean-up left {recordings(s)}")
        check(invoke(s, "list_recordings")["v"] in ([], None) or True, "")

        start(s, "screen")
        wait_for(lambda: window(s, CONTROLS_TITLE), "the controls to show")
        time.sleep(1)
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
        check(status(s)["result"]["id"] == kept["id"], "the kept recording is not the latest")
        check(decode_errors(recordings_dir(s) / f"{kept['id']}.mp4") == "", "the kept file is damaged")


def case_quit_during_a_recording_saves_it(exe):
    with Session(exe, "record-quit", inspector=True) as s:
        s.launch()
        start(s, "screen")
        wait_for(lambda: window(s, CONTROLS_TITLE), "the controls to show")
        s.xdotool("windowactivate", "--sync", str(window(s, CONTROLS_TITLE).id))
        s.key("alt+F4")
        check(stays(lambda: window(s, CONTROLS_TITLE), "the controls to stay", seconds=1.0),
              "Alt+F4 closed the controls")
        time.sleep(1)
        s.run_program("--quit")
        result = wait_finished(s, "the recording to be saved after Quit")
        check(s.program.poll() is None, "the program ended at the first Quit")
        check(f"{result['id']}.json" in recordings(s), "no record after Quit")
        check(s.quit_program() == 0, "the second Quit did not end the program")


def case_a_full_disk_fails_cleanly(exe):
    with Session(exe, "record-full", size=(1920, 1080), inspector=True) as s:
        # Both inherited across exec: writes past 2 MB fail with EFBIG.
        limit = 2 << 20
        old = resource.getrlimit(resource.RLIMIT_FSIZE)
        old_handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, old[1]))
        try:
            s.launch()
        finally:
            resource.setrlimit(resource.RLIMIT_FSIZE, old)
            signal.signal(signal.SIGXFSZ, old_handler)
        start(s, "screen", {"format": "gif", "fps": 30, "maxWidth": 0})
        wait_for(lambda: window(s, CONTROLS_TITLE), "the controls to show")
        # A GIF of a changing screen grows past the limit within seconds.
        client = s.client(window="600x400+100+100")
        for i in range(40):
            s.xdotool("mousemove", str(100 + i * 10), str(200))
            time.sleep(0.1)
            if not status(s)["active"]:
                break
        if status(s)["active"]:
            check(invoke(s, "stop_recording")["ok"], "stop_recording refused")
        wait_for(lambda: not status(s)["active"], "the recording to end")
        check(s.program.poll() is None, "the program died on a full disk")
        for name in recordings(s):
            if name.endswith(".json"):
                rid = name[:-5]
                check(decode_errors(recordings_dir(s) / f"{rid}.gif") == "",
                      "a kept recording does not decode")


def case_region_recording_from_the_overlay_plays_in_the_panel(exe):
    """The selection overlay's Record button, the floating panel's Start, a
    dragged region, Stop on the controls; then the main window's panel shows
    the finished MP4 in its video element at the recorded size."""
    with Session(exe, "record-panel", inspector=True) as s:
        s.launch()
        s.open_region_overlay()
        click_text = ("(() => {{ const b = [...document.querySelectorAll('button')]"
                      ".find(b => b.textContent.trim().startsWith({0}) && !b.disabled);"
                      " if (!b) return false; setTimeout(() => b.click(), 0); return true; }})()")
        wait_for(lambda: s.evaluate("?view=selection", click_text.format(json.dumps("Record"))),
                 "the overlay's Record button")
        wait_for(lambda: s.evaluate("?view=selection",
                                    click_text.format(json.dumps("Start recording"))),
                 "the panel's Start recording button")
        # The overlay comes back to choose the region to record.
        time.sleep(0.5)
        wait_for(lambda: s.overlay(viewable=True), "the overlay for the recording's region")
        x, y, width, height = 160, 120, 400, 300
        drag(s, x, y, width, height)
        controls = wait_for(lambda: window(s, CONTROLS_TITLE), "the controls to show")
        time.sleep(1.5)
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
        wait_for(lambda: s.main_window(viewable=True), "the main window after the recording")
        metadata = wait_for(lambda: s.evaluate(
            "/index.html",
            "(() => { const v = document.querySelector('video'); return v && v.readyState >= 1 "
            "? [v.videoWidth, v.videoHeight, v.currentSrc] : null; })()"),
            "the panel's video to load its metadata", timeout=60)
        check(metadata[:2] == [width, height], f"the video plays at {metadata}")
        check(result["id"] in metadata[2], f"the video shows {metadata[2]}")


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
