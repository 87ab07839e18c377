"""A stand-in for another program on the desktop.

    python3 xclient.py [--window WxH+X+Y --colour RRGGBB --title TEXT
                        [--paint RRGGBB --paint-delay MS]] [--grab ctrl+alt+f]

Optionally maps one solid-coloured top-level window (with _NET_WM_PID, so the
window manager and the program see an ordinary client); with --paint the
colour is only the window's background, which the X server shows at once
where the window is uncovered, and the client paints its own colour over it
MS milliseconds after each exposure, as a real program draws again in its
own time, and after each idle second. Optionally holds a
passive grab of one Ctrl+Alt combination on the root window in every
NumLock/CapsLock variant. Prints one line "ready window=0x.. grab=ok|failed"
and then one line "key <keycode> <state>" per key press it receives, until
it is killed.
"""

import argparse
import ctypes
import os
import re
import select
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xlib  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--window")
    parser.add_argument("--colour", default="2080c0")
    parser.add_argument("--title", default="Other program")
    parser.add_argument("--paint")
    parser.add_argument("--paint-delay", type=float, default=0.0)
    parser.add_argument("--grab")
    args = parser.parse_args()

    display = xlib.Display(os.environ["DISPLAY"])
    d = display.d
    wid = 0
    if args.window:
        w, h, x, y = map(int, re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", args.window).groups())
        wid = xlib.XCreateSimpleWindow(d, display.root, x, y, w, h, 0, 0, int(args.colour, 16))
        xlib.XStoreName(d, wid, args.title.encode())
        # Asked for by the user, so the window manager keeps the place.
        hints = xlib.XSizeHints(flags=xlib.USPosition | xlib.USSize, x=x, y=y, width=w, height=h)
        xlib.XSetWMNormalHints(d, wid, ctypes.byref(hints))
        pid = (ctypes.c_long * 1)(os.getpid())
        xlib.XChangeProperty(d, wid, display.atom("_NET_WM_PID"), display.atom("CARDINAL"), 32, 0,
                             pid, 1)
        xlib.XSelectInput(d, wid, xlib.KeyPressMask | xlib.StructureNotifyMask |
                          (xlib.ExposureMask if args.paint else 0))
        xlib.XMapWindow(d, wid)

    grab = "none"
    if args.grab:
        mods, key = 0, None
        for part in args.grab.lower().split("+"):
            if part == "ctrl":
                mods |= xlib.ControlMask
            elif part == "alt":
                mods |= xlib.Mod1Mask
            elif part == "shift":
                mods |= xlib.ShiftMask
            else:
                key = part
        code = xlib.XKeysymToKeycode(d, xlib.XStringToKeysym(key.encode()))
        for extra in (0, xlib.LockMask, xlib.Mod2Mask, xlib.LockMask | xlib.Mod2Mask):
            xlib.XGrabKey(d, code, mods | extra, display.root, 1, xlib.GrabModeAsync,
                          xlib.GrabModeAsync)
        xlib.XSync(d, 0)
        grab = "failed" if xlib.BadAccess in display.errors else "ok"
    xlib.XSync(d, 0)
    print(f"ready window=0x{wid:x} grab={grab}", flush=True)

    event = xlib.XEvent()
    fd = xlib.XConnectionNumber(d)
    gc = xlib.XDefaultGC(d, 0)
    paint_at = None
    while True:
        while xlib.XPending(d):
            xlib.XNextEvent(d, ctypes.byref(event))
            if event.type == xlib.KeyPress:
                key = ctypes.cast(ctypes.byref(event), ctypes.POINTER(xlib.XKeyEvent)).contents
                print(f"key {key.keycode} {key.state}", flush=True)
            elif event.type == xlib.Expose and paint_at is None:
                paint_at = time.monotonic() + args.paint_delay / 1000
        if paint_at is not None and time.monotonic() >= paint_at:
            xlib.XSetForeground(d, gc, int(args.paint, 16))
            xlib.XFillRectangle(d, wid, gc, 0, 0, 1 << 15, 1 << 15)
            xlib.XFlush(d)
            paint_at = None
        wait = 1.0 if paint_at is None else max(0.0, paint_at - time.monotonic())
        ready, _, _ = select.select([fd], [], [], wait)
        if args.paint and not ready and paint_at is None:
            # Idle a second: drawn again, as what a window saved under it
            # gave back when it went is no exposure.
            paint_at = time.monotonic()


if __name__ == "__main__":
    main()
