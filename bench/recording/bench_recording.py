#!/usr/bin/env python3
"""The recording engine beside ffmpeg's x11grab + libx264 ultrafast, in one run
on one private Xvfb screen with the same painted content.

    python3 bench/recording/bench_recording.py BUILD_DIR [--seconds 20] [--runs 3]
        [--size 1920x1080] [--modes scroll,typing] [--fps 30]

For each content mode, alternating A/B `runs` times:
  A  bench/recording/record_cli (record_frames with the X11 source)
  B  ffmpeg -f x11grab -framerate 30 -draw_mouse 1 -i :N -c:v libx264 -preset ultrafast
CPU is the process's (all threads, from wait4) plus the X server's share (its
/proc stat delta over the run: the XShm copies are server time). Then, with
the painter frozen (SIGSTOP), both record the same still frame for 3 s and
each file's PSNR against a lossless grab is taken with ffmpeg's psnr filter.
Prints medians and ratios as one table. Not run by CTest.
"""

import argparse
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def free_display():
    for n in range(140, 200):
        if not Path(f"/tmp/.X11-unix/X{n}").exists() and not Path(f"/tmp/.X{n}-lock").exists():
            return n
    raise SystemExit("no free display")


def run_measured(cmd, env, xvfb_pid):
    x0 = cpu_seconds(xvfb_pid)
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    out = p.stdout.read()
    err = p.stderr.read()
    p.returncode = os.waitstatus_to_exitcode(status)
    x1 = cpu_seconds(xvfb_pid)
    return {"cpu": usage.ru_utime + usage.ru_stime, "server": x1 - x0, "wall": wall,
            "out": out, "err": err, "rc": p.returncode, "maxrss_kib": usage.ru_maxrss}


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_packets:format=duration", "-of", "json",
                          str(path)], capture_output=True, text=True).stdout
    j = json.loads(out)
    packets = int(j["streams"][0]["nb_read_packets"])
    duration = float(j["format"]["duration"])
    return packets, duration


def psnr(path, reference):
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "info", "-i", str(path), "-loop", "1", "-i", str(reference),
                          "-lavfi", "[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr=shortest=1",
                          "-f", "null", "-"], capture_output=True, text=True).stderr
    m = re.search(r"PSNR .* average:([0-9.inf]+)", out)
    return float(m.group(1)) if m else float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--size", default="1920x1080")
    ap.add_argument("--modes", default="scroll,typing")
    ap.add_argument("--fps", type=int, default=30)
    ap.add_argument("--max-width", type=int, default=0)
    args = ap.parse_args()
    build = Path(args.build).resolve()
    record_cli = build / "bench/recording/record_cli"
    painter = build / "bench/recording/bench_painter"
    n = free_display()
    tmp = Path(tempfile.mkdtemp(prefix="bm-bench-rec-"))
    xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", f"{args.size}x24", "-nolisten", "tcp",
                             "-noreset"], stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=f":{n}")
    for _ in range(100):
        if Path(f"/tmp/.X11-unix/X{n}").exists():
            break
        time.sleep(0.05)
    time.sleep(0.3)
    rows = []
    try:
        for mode in args.modes.split(","):
            paint = subprocess.Popen([str(painter), mode, "--fps", str(args.fps)], env=env,
                                     stdout=subprocess.PIPE, text=True)
            paint.stdout.readline()
            load_before = os.getloadavg()[0]
            results = {"engine": [], "ffmpeg": []}
            for run in range(args.runs):
                for who in ("engine", "ffmpeg"):
                    out = tmp / f"{mode}-{who}-{run}.mp4"
                    if who == "engine":
                        cmd = [str(record_cli), str(out), "--seconds", str(args.seconds), "--fps",
                               str(args.fps), "--cursor", "--max-width", str(args.max_width)]
                    else:
                        cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-framerate", str(args.fps),
                               "-draw_mouse", "1", "-video_size", args.size, "-i", f":{n}", "-t",
                               str(args.seconds), "-c:v", "libx264", "-preset", "ultrafast", str(out)]
                    r = run_measured(cmd, env, xvfb.pid)
                    if r["rc"] != 0:
                        print(who, "failed:", r["err"], r["out"], file=sys.stderr)
                        continue
                    packets, duration = probe(out)
                    r.update(packets=packets, duration=duration, size=out.stat().st_size)
                    if who == "engine":
                        r["engine"] = json.loads(r["out"].strip().splitlines()[-1])
                    results[who].append(r)
            # A still frame for the quality comparison.
            paint.send_signal(signal.SIGSTOP)
            time.sleep(0.3)
            ref = tmp / f"{mode}-ref.png"
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-video_size", args.size,
                            "-i", f":{n}", "-frames:v", "1", str(ref)], env=env, check=True)
            still = {}
            for who in ("engine", "ffmpeg"):
                out = tmp / f"{mode}-{who}-still.mp4"
                if who == "engine":
                    cmd = [str(record_cli), str(out), "--seconds", "3", "--fps", str(args.fps)]
                else:
                    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-framerate", str(args.fps),
                           "-draw_mouse", "0", "-video_size", args.size, "-i", f":{n}", "-t", "3",
                           "-c:v", "libx264", "-preset", "ultrafast", str(out)]
                subprocess.run(cmd, env=env, capture_output=True)
                still[who] = psnr(out, ref)
            paint.send_signal(signal.SIGCONT)
            paint.terminate()
            paint.wait()
            rows.append((mode, results, still, (load_before, os.getloadavg()[0])))
    finally:
        xvfb.terminate()
        xvfb.wait()

    med = statistics.median
    print(f"\n{args.size} @ {args.fps} fps, {args.seconds:.0f} s per run, {args.runs} alternating runs, medians")
    for mode, results, still, load in rows:
        e, f = results["engine"], results["ffmpeg"]
        if not e or not f:
            print(mode, "incomplete")
            continue
        def m(rs, key):
            return med([r[key] for r in rs])
        e_total = m(e, "cpu") + m(e, "server")
        f_total = m(f, "cpu") + m(f, "server")
        print(f"\n[{mode}]  load average (1 min) {load[0]:.1f} at the start, {load[1]:.1f} at the end")
        print(f"  CPU s (process + X server): engine {m(e, 'cpu'):.2f} + {m(e, 'server'):.2f} = {e_total:.2f}"
              f"   ffmpeg {m(f, 'cpu'):.2f} + {m(f, 'server'):.2f} = {f_total:.2f}   ratio {e_total / f_total:.2f}")
        print(f"  share of one core: engine {100 * e_total / args.seconds:.0f} %   ffmpeg {100 * f_total / args.seconds:.0f} %")
        print(f"  file MB: engine {m(e, 'size') / 1e6:.2f}   ffmpeg {m(f, 'size') / 1e6:.2f}   ratio {m(e, 'size') / m(f, 'size'):.2f}")
        print(f"  effective fps: engine {med([r['packets'] / r['duration'] for r in e]):.1f}   ffmpeg {med([r['packets'] / r['duration'] for r in f]):.1f}")
        print(f"  PSNR dB (still frame): engine {still['engine']:.2f}   ffmpeg {still['ffmpeg']:.2f}")
        ee = [r["engine"] for r in e]
        print(f"  engine per frame: outside EncodeFrame p50 {med([x['outside_p50_ms'] for x in ee]):.2f} ms"
              f" (p95 {med([x['outside_p95_ms'] for x in ee]):.2f}; grab {med([x['grab_p50_ms'] for x in ee]):.2f},"
              f" add {med([x['add_outside_p50_ms'] for x in ee]):.2f}), processor time {med([x['outside_cpu_p50_ms'] for x in ee]):.2f} ms;"
              f" EncodeFrame p50 {med([x['encode_p50_ms'] for x in ee]):.2f} ms")
        print(f"  engine late passes: {[x['late'] for x in ee]} of {[x['frames'] for x in ee]} frames")
        print(f"  engine RSS growth first frame -> last frame: {med([(x['rss_last_kib'] - x['rss_first_kib']) / 1024 for x in ee]):.1f} MB"
              f" (peak above the first: {med([(x['rss_peak_kib'] - x['rss_first_kib']) / 1024 for x in ee]):.1f} MB)")


if __name__ == "__main__":
    main()
