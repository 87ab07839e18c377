"""Settings in the real program: a recorded region shortcut is stored and
takes over from the old one, and launch at login writes and removes the
autostart entry."""

import json
import sys

from harness import APP_ID, Session, check, run_cases, stays, wait_for

MAIN_PAGE = "/index.html"


def open_settings(s):
    """Shows the main window, opens the settings and waits for their content."""
    s.run_program("--editor")
    main = wait_for(lambda: s.main_window(viewable=True), "the main window to show")
    wait_for(lambda: s.evaluate(MAIN_PAGE, "!!document.querySelector('.settings-toggle')"),
             "the main page to load")
    s.evaluate(MAIN_PAGE, "document.querySelector('.settings-toggle').click()")
    wait_for(lambda: s.evaluate(MAIN_PAGE, "!!document.querySelector('.settings-content')"),
             "the settings to load")
    return main


def stored_preferences(s):
    path = s.tmp / "config" / APP_ID / "preferences.json"
    return json.loads(path.read_text()) if path.exists() else {}


def page_text(s, selector):
    return s.evaluate(MAIN_PAGE, f"document.querySelector({json.dumps(selector)})?.textContent ?? null")


def case_recorded_shortcut_replaces_the_old_one(exe):
    with Session(exe, "settings-shortcut", inspector=True) as s:
        s.launch()
        main = open_settings(s)
        s.activate(main.id)
        s.evaluate(MAIN_PAGE, "(b => { b.focus(); b.click(); })(document.querySelector('.settings-shortcut'))")
        wait_for(lambda: page_text(s, ".settings-shortcut") == "Press keys…", "the recorder to wait")
        # Real key presses reach the button through the window manager and the web view.
        # Alt pressed first: the shortcut is still written Ctrl first.
        s.key("alt+ctrl+q")
        wait_for(lambda: stored_preferences(s).get("regionShortcut") == "Ctrl+Alt+Q",
                 "preferences.json to hold the recorded shortcut")
        # The page shows it once the program has answered, after the file is written.
        wait_for(lambda: page_text(s, ".settings-shortcut") == "Ctrl + Alt + Q",
                 "the button to show the recorded shortcut")
        s.screenshot("recorded")
        # Which element has the focus the moment the panel leaves the page:
        # the focus comes back in that same update, not a frame later.
        s.evaluate(MAIN_PAGE, """(() => {
            const observer = new MutationObserver(() => {
                if (document.querySelector('.settings-panel')) return;
                observer.disconnect();
                window.focusAtClose = document.activeElement?.getAttribute('aria-label') ?? 'the page';
            });
            observer.observe(document.body, { childList: true, subtree: true });
            return true; })()""")
        s.key("Escape")
        wait_for(lambda: not s.evaluate(MAIN_PAGE, "!!document.querySelector('.settings-panel')"),
                 "Escape to close the settings")
        focus = s.evaluate(MAIN_PAGE, "window.focusAtClose ?? null")
        check(focus == "Settings", f"the focus at the close was on {focus!r}, not the Settings button")

        s.key("ctrl+alt+q")
        wait_for(lambda: s.overlay(viewable=True), "the new shortcut to start a region capture")
        s.key("Escape")
        wait_for(lambda: not s.overlay(viewable=True), "Escape to cancel the region capture")
        s.key("ctrl+alt+s")
        stays(lambda: not s.overlay(viewable=True), "the old shortcut still starts a capture")


def case_global_shortcuts_let_the_recorder_have_their_keys(exe):
    with Session(exe, "settings-shortcut-pause", inspector=True) as s:
        s.launch()

        def recorder_waits():
            main = open_settings(s)
            s.activate(main.id)
            s.evaluate(MAIN_PAGE, "(b => { b.focus(); b.click(); })(document.querySelector('.settings-shortcut'))")
            wait_for(lambda: page_text(s, ".settings-shortcut") == "Press keys…", "the recorder to wait")
            # The overlay just closed may hold the keys a moment longer.
            wait_for(lambda: s.evaluate(MAIN_PAGE, "document.hasFocus()"), "the main page to have the keys")
            return main

        def region_shortcut_works(what):
            s.key("ctrl+alt+s")
            wait_for(lambda: s.overlay(viewable=True), f"Ctrl+Alt+S to start a region capture {what}")
            s.key("Escape")
            wait_for(lambda: not s.overlay(viewable=True), "Escape to cancel the region capture")

        # Each way the wait ends, and what shows it ended.
        endings = [
            ("a key recorded", lambda main: s.key("ctrl+alt+s"),
             lambda: page_text(s, ".settings-shortcut") == "Ctrl + Alt + S"),
            ("Escape", lambda main: s.key("Escape"),
             lambda: page_text(s, ".settings-shortcut") == "Ctrl + Alt + S"),
            ("the dialog closed",
             lambda main: s.evaluate(MAIN_PAGE, "document.querySelector('.settings-close').click()"),
             lambda: page_text(s, ".settings-panel") is None),
            ("the window hidden", lambda main: s.x.request_close(main.id),
             lambda: not s.main_window(viewable=True)),
        ]
        for name, end, ended in endings:
            main = recorder_waits()
            end(main)
            wait_for(ended, f"{name} to end the wait")
            if name == "a key recorded":
                stays(lambda: not s.overlay(viewable=True),
                      "the recorded Ctrl+Alt+S to stay with the recorder, not start a capture")
            region_shortcut_works(f"after {name}")
        # Held again: a second program cannot take the combination.
        other = s.client(grab="ctrl+alt+s")
        check(other.grab == "failed", "another program took Ctrl+Alt+S")


def case_launch_at_login_writes_and_removes_the_autostart_entry(exe):
    with Session(exe, "settings-autostart", inspector=True) as s:
        s.launch()
        open_settings(s)
        entry = s.tmp / "config" / "autostart" / "BrindlemoorCapture.desktop"
        check(not entry.exists(), "an autostart entry exists before the switch was turned on")
        toggle = "document.querySelector('input[aria-label=\"Launch at login\"]').click()"

        s.evaluate(MAIN_PAGE, toggle)
        wait_for(entry.exists, "the autostart entry to be written")
        # The entry is written first, then preferences.json.
        wait_for(lambda: stored_preferences(s).get("launchAtLogin") is True,
                 "preferences.json to say launchAtLogin true")
        text = entry.read_text()
        check(any(line.startswith("Exec=") and exe.split("/")[-1] in line for line in text.splitlines()),
              f"the entry does not start the program: {text!r}")
        wait_for(lambda: s.evaluate(MAIN_PAGE, "document.querySelector('input[aria-label=\"Launch at login\"]')"
                                               ".checked"), "the switch to show on")

        s.evaluate(MAIN_PAGE, toggle)
        wait_for(lambda: not entry.exists(), "the autostart entry to be removed")
        wait_for(lambda: stored_preferences(s).get("launchAtLogin") is False,
                 "preferences.json to say launchAtLogin false")


if __name__ == "__main__":
    run_cases(globals(), sys.argv)
