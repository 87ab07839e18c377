"""Start-up: into the tray with nothing shown, or the main window when no
tray host is there; the tray menu's captures without the menu in them."""

import re
import sys

import xlib
from harness import Session, check, check_solid, run_cases, stays, wait_for

BACKGROUND = (0x7B, 0x7C, 0x7D)  # what the server shows until the client paints
PAINTED = (0x30, 0xA0, 0x60)


def case_starts_hidden_with_icon_in_the_tray(exe):
    with Session(exe, "tray") as s:
        s.launch()
        work = s.x.work_area()
        # The tray may take the icon in again as it lays itself out just after
        # the embedding (unmapped for a moment, then moved): the icon is looked
        # for until it shows, in the taskbar below the work area.
        icon = wait_for(lambda: (found := s.tray_icon()) and found.y >= work[1] + work[3] and found,
                        f"the icon to show in the taskbar below the work area {work}")
        stays(lambda: not s.visible_windows(),
              f"a window of the program showed at start: {s.visible_windows()}")
        check(len([w for w in s.our_windows() if w.xembed is not None]) == 1,
              "more than one tray icon")
        s.screenshot("in-tray")

        # "main" exists hidden: a click on the icon brings it up.
        s.xdotool("mousemove", str(icon.x + icon.width // 2), str(icon.y + icon.height // 2),
                  "click", "1")
        main = wait_for(lambda: s.main_window(viewable=True),
                        "the main window to show after a click on the tray icon")
        check(main.width > 300 and main.height > 200, f"the main window is tiny: {main}")
        s.screenshot("main-from-tray")


def case_without_tray_host_shows_main(exe):
    with Session(exe, "no-tray-host", wm=False, inspector=True) as s:
        s.launch()  # ready means: the main window shows
        check(s.tray_icon() is None, "an icon was embedded without a tray host")
        warning = s.startup_warning()
        check(isinstance(warning, str) and re.fullmatch(
            r"Tray unavailable: [^\n]+\. You can reopen the editor using "
            r"brindlemoor-capture --editor\.", warning), f"startup warning: {warning!r}")
        stays(lambda: s.main_window(viewable=True), "the main window went away again",
              seconds=1.0)
        s.screenshot("main-without-tray")


def case_starts_without_a_toolkit_critical(exe):
    """Start after start to the tray and its menu: not one critical warning of
    GTK, GDK or GLib (the session fails on any in the program's output)."""
    for start in range(5):
        with Session(exe, f"tray-clean-start-{start}") as s:
            s.launch()
            icon = wait_for(lambda: s.tray_icon(), "the tray icon")
            choose_from_tray_menu(s, icon, 0)  # Escape: the menu closes
            check(s.quit_program() == 0, "the program did not quit cleanly")


def popups(s):
    """Viewable override-redirect windows on the root: menus."""
    _, kids = s.x.children(s.x.root)
    found = {}
    for kid in kids:
        attrs = s.x.attributes(kid)
        # GTK keeps small helper windows off the screen.
        if attrs and attrs.override_redirect and attrs.map_state == xlib.IsViewable and \
                attrs.x >= 0 and attrs.y >= 0 and attrs.width > 20 and attrs.height > 20:
            found[kid] = (attrs.x, attrs.y, attrs.width, attrs.height)
    return found


def choose_from_tray_menu(s, icon, downs):
    """Opens the tray menu with the right button, gives its rectangle, and picks
    the item `downs` presses of Down select (none: closes the menu with Escape)."""
    before = popups(s)
    s.xdotool("mousemove", str(icon.x + icon.width // 2), str(icon.y + icon.height // 2),
              "click", "3")
    menu = wait_for(lambda: next((r for w, r in popups(s).items() if w not in before), None),
                    "the tray menu")
    s.screenshot(f"tray-menu-{downs}")
    s.key(*["Down"] * downs, "Return" if downs else "Escape")
    return menu


def case_the_tray_menus_captures_hold_what_lay_under_the_menu(exe):
    """Under the menu another program that draws again in its own time: each
    capture the menu starts holds that program's pixels, not the server's
    background it showed for a moment where the menu was."""
    with Session(exe, "tray-menu-capture", preferences={"showPreviews": False}) as s:
        s.launch()
        icon = wait_for(lambda: s.tray_icon(), "the tray icon")
        left, top, width, height = s.x.work_area()
        # Its frame inside the work area, the window as near the tray as that allows.
        other = s.client(window=f"{width - 40}x{height - 80}+{left}+{top}", colour=BACKGROUND,
                         paint=PAINTED, paint_delay=60)
        s.activate(other.window)
        fx, fy, fw, fh = s.frame(other.window)
        s.xdotool("windowmove", "--sync", str(other.window), str(left + width - fw),
                  str(top + height - fh))
        wait_for(lambda: s.frame(other.window)[0:2] == (left + width - fw, top + height - fh),
                 "the other program's window to move beside the tray")
        wx, wy = s.x.origin(other.window)
        w = s.x.attributes(other.window)
        inside = (wx, wy, w.width, w.height)
        # Its corner by the tray, where the menu opens (away from its middle, where
        # a small window may lie over it at start-up).
        half = (wx + w.width // 2 + 60, wy + w.height // 2 + 60,
                w.width - w.width // 2 - 60, w.height - w.height // 2 - 60)
        wait_for(lambda: s.grab_screen().crop(*half).rgb == bytes(PAINTED) * (half[2] * half[3]),
                 "the other program to paint its window")
        stored = []
        for downs, item in ((2, "Capture screen"), (1, "Capture region"),
                            (3, "Capture active window")):
            menu = choose_from_tray_menu(s, icon, downs)
            # The part of the menu that lay over the other program.
            x0, y0 = max(menu[0], inside[0]), max(menu[1], inside[1])
            x1 = min(menu[0] + menu[2], inside[0] + inside[2])
            y1 = min(menu[1] + menu[3], inside[1] + inside[3])
            check(x1 - x0 > 20 and y1 - y0 > 20, f"the menu {menu} is not over the other "
                  f"program's window {inside}")
            if item == "Capture region":
                wait_for(lambda: s.overlay(viewable=True), "the region overlay")
                s.xdotool("mousemove", str(x0), str(y0), "mousedown", "1",
                          "mousemove", str((x0 + x1) // 2), str((y0 + y1) // 2),
                          "mousemove", str(x1), str(y1), "mouseup", "1")
            capture = s.wait_new_capture(stored, f"{item!r} from the tray menu")
            stored.append(capture)
            image = s.capture_image(capture)
            if item == "Capture screen":
                image = image.crop(x0, y0, x1 - x0, y1 - y0)
            elif item == "Capture active window":
                image = image.crop(x0 - wx, y0 - wy, x1 - x0, y1 - y0)
            check_solid(image, (0, 0, x1 - x0, y1 - y0), PAINTED,
                        f"{item!r}: where the menu was")


if __name__ == "__main__":
    run_cases(globals(), sys.argv)
