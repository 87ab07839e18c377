"""Start-up: into the tray with nothing shown, or the main window when no
tray host is there."""

import re
import sys

from harness import Session, check, run_cases, stays, wait_for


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


if __name__ == "__main__":
    run_cases(globals(), sys.argv)
