#!/usr/bin/env python3
"""A soak of the editor's outputs in one run of the real program, meant for the
ASan + UBSan build (build-fuzz): each cycle annotates the open capture, pastes
an image from another program's clipboard (a new capture, opened in the
editor), annotates that, saves it as JPEG and as PNG through the system's save
dialog (the export), and copies it to the clipboard.

    ulimit -c unlimited
    python3 bench/e2e/soak_editor.py build-fuzz/src/main/brindlemoor-capture [--cycles 300]

Stops at the first cycle that fails or when the program ends, and prints the
program's log (a sanitizer report fails the run, as in the end-to-end cases).
A one-off tool, not run by CTest.
"""

import argparse
import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
sys.dont_write_bytecode = True  # nothing left in the source tree
import images  # noqa: E402
from harness import Session, wait_for  # noqa: E402
from test_editor_output import (choose_in_save_dialog, click, draw_rectangle, open_in_editor,  # noqa: E402
                                page, region_capture, status)


def save_as(s, main, path, kind):
    click(s, main.id, ".save-button")
    wait_for(lambda: page(s, "!!document.querySelector('[aria-label=\"Image format\"]')"), "the save dialog")
    page(s, "(() => { const f = document.querySelector('[aria-label=\"Image format\"]');"
            f" f.value = '{kind}'; f.dispatchEvent(new Event('change', {{ bubbles: true }})); return true; }})()")
    choose_in_save_dialog(s, path)
    click(s, main.id, ".save-dialog footer .primary")
    wait_for(lambda: status(s) == f"{'JPEG' if kind == 'jpg' else 'PNG'} saved", f"the {kind} save notice")
    wait_for(lambda: path.exists() and path.stat().st_size > 0, f"{path} to be written")


def cycle(s, n, main, capture, width, height):
    draw_rectangle(s, main, (10 + n % 50, 10), (120, 90))
    # Another program's image on the clipboard, pasted as a new capture.
    pasted = images.Image(96, 64, bytes([(n * 7) & 255, 0x60, 0xF0]) * (96 * 64))
    png = s.tmp / "pasted.png"
    images.write_png(png, pasted)
    s.offer_clipboard(png, "image/png")
    before = set(s.captures())
    s.key("ctrl+v")
    new = s.wait_new_capture(before, "the pasted image to be stored")
    main = open_in_editor(s, new, 96, 64)
    draw_rectangle(s, main, (8, 8), (60, 40))
    out = s.tmp / "home"
    save_as(s, main, out / f"soak-{n}.jpg", "jpg")
    save_as(s, main, out / f"soak-{n}.png", "png")
    click(s, main.id, ".copy-button")
    wait_for(lambda: status(s) == "Image copied to clipboard", "the copy notice")
    # The first capture again, for the next cycle's annotation.
    return open_in_editor(s, capture, width, height)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--cycles", type=int, default=300)
    args = parser.parse_args()
    started = time.monotonic()
    with Session(args.exe, "soak-editor", inspector=True) as s:
        s.launch()
        width, height = 320, 200
        capture = region_capture(s, [], 100, 120, width, height)
        main_window = open_in_editor(s, capture, width, height)
        done = 0
        try:
            for n in range(args.cycles):
                main_window = cycle(s, n, main_window, capture, width, height)
                done += 1
                if done % 10 == 0:
                    print(f"{done} cycles in {time.monotonic() - started:.0f} s; "
                          f"load {os.getloadavg()[0]:.1f}", flush=True)
        finally:
            alive = s.program.poll() is None
            print(f"{done} of {args.cycles} cycles done in {time.monotonic() - started:.0f} s; "
                  f"the program {'runs' if alive else f'ended with status {s.program.poll()}'}",
                  flush=True)
            if not alive:
                s.dump_logs()


if __name__ == "__main__":
    main()
