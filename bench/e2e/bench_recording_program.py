#!/usr/bin/env python3
"""Whole-program recording figures for the real executable under Xvfb + icewm,
with ffmpeg's x11grab + libx264 ultrafast on the same screen and content in
the same run, alternating.

    python3 bench/e2e/bench_recording_program.py build/src/main/brindlemoor-capture
        [--runs 3] [--seconds 10] [--stress 8]

Content: bench/e2e/painter.py at 30 fps over the whole 1920 x 1080 screen
(scrolling text-like rows and a moving box). Measured per run:
  program   CPU seconds of the program (all threads and its web processes, from /proc) plus the X
            server's while it records 1080p30 MP4 for --seconds; file size
  ffmpeg    the same for `ffmpeg -f x11grab -framerate 30 -video_size 1920x1080
            -draw_mouse 1 -i :N -c:v libx264 -preset ultrafast`
  stop      Ctrl+Alt+Shift+R (XTest) -> "recording-finished" reaching the main page
  fps       pictures in each file over its duration (ffprobe), the frames delivered
Medians are printed with the ratio. Not run by CTest.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench" / "e2e"))
sys.dont_write_bytecode = True
import harness  # noqa: E402
from bench_e2e import press, start_stress  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
CONTROLS_TITLE = "Brindlemoor Capture \u2014 Recording"


def cpu_seconds(pid):
    """utime + stime of a process and its waited-for children, in seconds."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return sum(int(f) for f in fields[11:15]) / TICKS


def process_tree(pid):
    out = {pid}
    for child in Path(f"/proc/{pid}/task/{pid}/children").read_text().split():
        out |= process_tree(int(child))
    return out


def invoke(s, command, args=None):
    body = json.dumps(args or {})
    return s.evaluate("/index.html", f"__BRINDLEMOOR__.invoke({json.dumps(command)}, {body})"
                      ".then(v => ({ok: true, v}), e => ({ok: false, e}))")


def xvfb_pid(s):
    for label, proc in s.procs:
        if label == "xvfb":
            return proc.pid
    raise AssertionError("no Xvfb in the session")


def run_program(s, seconds):
    s.evaluate("/index.html", "(window.__finishedAt = 0, __BRINDLEMOOR__.listen("
               "'recording-finished', () => { window.__finishedAt = Date.now(); }), true)")
    answer = invoke(s, "start_recording", {"mode": "screen", "options":
                                           {"format": "mp4", "fps": 30, "maxWidth": 0}})
    assert answer["ok"], answer
    harness.wait_for(lambda: s.windows_titled(CONTROLS_TITLE, True), "the controls")
    pid, server = s.program.pid, xvfb_pid(s)
    # The whole program: its own threads and its web processes.
    cpu0, x0 = sum(cpu_seconds(p) for p in process_tree(pid)), cpu_seconds(server)
    time.sleep(seconds)
    cpu1, x1 = sum(cpu_seconds(p) for p in process_tree(pid)), cpu_seconds(server)
    pressed = time.time()
    press(s.x, "Control_L", "Alt_L", "Shift_L", "r")
    finished = harness.wait_for(lambda: s.evaluate("/index.html", "window.__finishedAt"),
                                "recording-finished")
    status = invoke(s, "recording_status")["v"]
    size = Path(status["result"]["path"]).stat().st_size
    return {"cpu": cpu1 - cpu0, "x": x1 - x0, "stop_ms": finished - pressed * 1000,
            "bytes": size, "fps": delivered_fps(status["result"]["path"])}


def delivered_fps(path):
    """Pictures in the file over its duration, as ffprobe counts them."""
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_packets:format=duration", "-of", "json",
                          str(path)], capture_output=True, text=True).stdout
    found = json.loads(out)
    return int(found["streams"][0]["nb_read_packets"]) / float(found["format"]["duration"])


def run_ffmpeg(s, seconds):
    out = s.tmp / "ffmpeg.mp4"
    if out.exists():
        out.unlink()
    server = xvfb_pid(s)
    proc = subprocess.Popen(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-framerate", "30",
                             "-video_size", "1920x1080", "-draw_mouse", "1", "-i",
                             s.env["DISPLAY"], "-c:v", "libx264", "-preset", "ultrafast",
                             str(out)], env=s.env, stdin=subprocess.PIPE)
    time.sleep(1.0)  # start-up is not recording
    cpu0, x0 = sum(cpu_seconds(p) for p in process_tree(proc.pid)), cpu_seconds(server)
    time.sleep(seconds)
    cpu1, x1 = sum(cpu_seconds(p) for p in process_tree(proc.pid)), cpu_seconds(server)
    proc.stdin.write(b"q")
    proc.stdin.close()
    proc.wait(60)
    return {"cpu": cpu1 - cpu0, "x": x1 - x0, "bytes": out.stat().st_size,
            "fps": delivered_fps(out)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("exe")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--stress", type=int, default=0, help="run `stress-ng --cpu N` beside")
    a = p.parse_args()
    start_stress(a.stress)
    print(f"stress-ng --cpu {a.stress or 'not run'}; load average {os.getloadavg()[0]:.1f}")
    ours, peers = [], []
    with harness.Session(a.exe, "bench-recording", size=(1920, 1080), inspector=True) as s:
        s.launch()
        painter = s._spawn("painter", [sys.executable, str(ROOT / "bench" / "e2e" / "painter.py"),
                                       "1920", "1080"], stdout=subprocess.PIPE, text=True)
        assert painter.stdout.readline().strip() == "ready"
        for run in range(a.runs):
            ours.append(run_program(s, a.seconds))
            harness.wait_for(lambda: not invoke(s, "recording_status")["v"]["active"], "the end")
            peers.append(run_ffmpeg(s, a.seconds))
            print(f"run {run + 1}: program {ours[-1]}, ffmpeg {peers[-1]}", flush=True)

    def med(rows, key):
        return statistics.median(r[key] for r in rows)
    prog = (med(ours, "cpu") + med(ours, "x")) / a.seconds
    peer = (med(peers, "cpu") + med(peers, "x")) / a.seconds
    print(f"1080p30 MP4, {a.seconds:.0f} s, median of {a.runs}:")
    print(f"  program  {med(ours, 'cpu') / a.seconds:.2f} + X {med(ours, 'x') / a.seconds:.2f}"
          f" = {prog:.2f} cores, {med(ours, 'bytes') / 1e6:.2f} MB, {med(ours, 'fps'):.2f} fps")
    print(f"  ffmpeg   {med(peers, 'cpu') / a.seconds:.2f} + X {med(peers, 'x') / a.seconds:.2f}"
          f" = {peer:.2f} cores, {med(peers, 'bytes') / 1e6:.2f} MB, {med(peers, 'fps'):.2f} fps")
    print(f"  ratio    {prog / peer:.2f}; load average {os.getloadavg()[0]:.1f} at the end")
    print(f"  stop -> recording-finished  {med(ours, 'stop_ms'):.0f} ms "
          f"(max {max(r['stop_ms'] for r in ours):.0f})")


if __name__ == "__main__":
    main()
