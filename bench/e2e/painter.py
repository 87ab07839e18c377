"""Screen content for recording benchmarks: a full-screen window that scrolls
rows of text-like marks by a few pixels every frame, with a box crossing it,
at 30 frames a second (Xlib only, drawn by the X server).

    DISPLAY=:N python3 painter.py WIDTH HEIGHT [--fps 30]
Prints "ready" once mapped, then paints until killed."""

import argparse
import ctypes
import os
import random
import sys
import time
from ctypes import c_int, c_uint, c_ulong, c_void_p

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
import xlib  # noqa: E402

_x = ctypes.CDLL("libX11.so.6")
_x.XCreateGC.restype = c_void_p
_x.XCreateGC.argtypes = [c_void_p, c_ulong, c_ulong, c_void_p]
_x.XSetForeground.argtypes = [c_void_p, c_void_p, c_ulong]
_x.XFillRectangle.argtypes = [c_void_p, c_ulong, c_void_p, c_int, c_int, c_uint, c_uint]


class Attributes(ctypes.Structure):
    _fields_ = [("background_pixmap", c_ulong), ("background_pixel", c_ulong),
                ("border_pixmap", c_ulong), ("border_pixel", c_ulong), ("bit_gravity", c_int),
                ("win_gravity", c_int), ("backing_store", c_int), ("backing_planes", c_ulong),
                ("backing_pixel", c_ulong), ("save_under", c_int), ("event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", c_int),
                ("colormap", c_ulong), ("cursor", c_ulong)]


_x.XCreateWindow.restype = c_ulong
_x.XCreateWindow.argtypes = [c_void_p, c_ulong, c_int, c_int, c_uint, c_uint, c_uint, c_int,
                             c_uint, c_void_p, c_ulong, ctypes.POINTER(Attributes)]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("width", type=int)
    p.add_argument("height", type=int)
    p.add_argument("--fps", type=int, default=30)
    a = p.parse_args()
    d = xlib.XOpenDisplay(None)
    root = xlib.XDefaultRootWindow(d)
    attrs = Attributes(background_pixel=0xF4F4F0, override_redirect=1)
    CWBackPixel, CWOverrideRedirect = 1 << 1, 1 << 9
    win = _x.XCreateWindow(d, root, 0, 0, a.width, a.height, 0, 0, 1, None,
                           CWBackPixel | CWOverrideRedirect, ctypes.byref(attrs))
    xlib.XMapWindow(d, win)
    gc = _x.XCreateGC(d, win, 0, None)
    rng = random.Random(7)
    row_h, lines = 22, []
    for _ in range(a.height // row_h + 2):
        x, words = 40, []
        while x < a.width - 200:
            w = rng.randint(18, 90)
            words.append((x, w))
            x += w + rng.randint(8, 14)
        lines.append(words)
    xlib.XSync(d, 0)
    print("ready", flush=True)
    frame, period = 0, 1.0 / a.fps
    next_t = time.monotonic()
    while True:
        offset = (frame * 3) % row_h
        first = (frame * 3) // row_h
        _x.XSetForeground(d, gc, 0xF4F4F0)
        _x.XFillRectangle(d, win, gc, 0, 0, a.width, a.height)
        _x.XSetForeground(d, gc, 0x303438)
        for i in range(a.height // row_h + 1):
            y = i * row_h - offset + 6
            for x, w in lines[(first + i) % len(lines)]:
                _x.XFillRectangle(d, win, gc, x, y, w, 11)
        bx = (frame * 7) % (a.width - 160)
        _x.XSetForeground(d, gc, 0x2E8B6F)
        _x.XFillRectangle(d, win, gc, bx, a.height // 3, 160, 120)
        xlib.XFlush(d)
        frame += 1
        next_t += period
        time.sleep(max(0.0, next_t - time.monotonic()))


if __name__ == "__main__":
    main()
