"""Settings and storage in the real program: a recorded region shortcut is
stored and takes over from the old one, launch at login writes and removes
the autostart entry, and captures are deleted through the confirmation."""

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
        s.key("ctrl+alt+d")
        wait_for(lambda: stored_preferences(s).get("regionShortcut") == "Ctrl+Alt+D",
                 "preferences.json to hold the recorded shortcut")
        check(page_text(s, ".settings-shortcut") == "Ctrl + Alt + D",
              f"the button shows {page_text(s, '.settings-shortcut')!r}")
        s.screenshot("recorded")
        s.key("Escape")
        wait_for(lambda: not s.evaluate(MAIN_PAGE, "!!document.querySelector('.settings-panel')"),
                 "Escape to close the settings")

        s.key("ctrl+alt+d")
        wait_for(lambda: s.overlay(viewable=True), "the new shortcut to start a region capture")
        s.key("Escape")
        wait_for(lambda: not s.overlay(viewable=True), "Escape to cancel the region capture")
        s.key("ctrl+alt+s")
        stays(lambda: not s.overlay(viewable=True), "the old shortcut still starts a capture")


def case_launch_at_login_writes_and_removes_the_autostart_entry(exe):
    with Session(exe, "settings-autostart", inspector=True) as s:
        s.launch()
        open_settings(s)
        entry = s.tmp / "config" / "autostart" / "BrindlemoorCapture.desktop"
        check(not entry.exists(), "an autostart entry exists before the switch was turned on")
        toggle = "document.querySelector('input[aria-label=\"Launch at login\"]').click()"

        s.evaluate(MAIN_PAGE, toggle)
        wait_for(entry.exists, "the autostart entry to be written")
        check(stored_preferences(s).get("launchAtLogin") is True, "preferences.json says launchAtLogin false")
        text = entry.read_text()
        check(any(line.startswith("Exec=") and exe.split("/")[-1] in line for line in text.splitlines()),
              f"the entry does not start the program: {text!r}")
        wait_for(lambda: s.evaluate(MAIN_PAGE, "document.querySelector('input[aria-label=\"Launch at login\"]')"
                                               ".checked"), "the switch to show on")

        s.evaluate(MAIN_PAGE, toggle)
        wait_for(lambda: not entry.exists(), "the autostart entry to be removed")
        check(stored_preferences(s).get("launchAtLogin") is False, "preferences.json says launchAtLogin true")


def storage_rows(s):
    return s.evaluate(MAIN_PAGE, "document.querySelectorAll('.storage-panel-row').length")


def answer_confirmation(s, main, key):
    """The page's blocking OK/Cancel prompt, answered from the keyboard."""
    s.activate(main.id)
    s.screenshot(f"confirm-{key.lower()}")
    s.key(key)


def click_later(s, selector):
    # The prompt blocks the page: click from a timer so the inspector's call returns first.
    s.evaluate(MAIN_PAGE, f"setTimeout(() => document.querySelector({json.dumps(selector)}).click(), 0), true")


def case_delete_one_capture_then_remove_all(exe):
    with Session(exe, "settings-storage", inspector=True, preferences={"showPreviews": False}) as s:
        s.launch()
        s.key("ctrl+alt+f")
        first = s.wait_new_capture([], "a first capture")
        s.key("ctrl+alt+f")
        second = s.wait_new_capture([first], "a second capture")
        main = open_settings(s)
        wait_for(lambda: storage_rows(s) == 2, "two captures in the storage list")
        check(page_text(s, ".storage-panel-summary").split(" · ")[1] == "2 captures",
              f"summary: {page_text(s, '.storage-panel-summary')!r}")

        # Cancel keeps everything.
        click_later(s, ".storage-panel-delete")
        answer_confirmation(s, main, "Escape")
        stays(lambda: len(s.captures()) == 2, "a cancelled confirmation deleted a capture", seconds=1.0)

        # The list is newest first: the first row is the second capture.
        click_later(s, ".storage-panel-delete")
        answer_confirmation(s, main, "Return")
        wait_for(lambda: s.captures() == [first], "the newest capture to be deleted")
        wait_for(lambda: storage_rows(s) == 1, "the list to drop the deleted capture")
        check(not [f for f in s.files() if f.startswith(second)], f"files left: {s.files()}")

        click_later(s, ".storage-panel-remove-all")
        answer_confirmation(s, main, "Return")
        wait_for(lambda: s.captures() == [], "remove-all to empty the library")
        wait_for(lambda: page_text(s, ".storage-panel-empty") == "No captures or recordings stored yet.",
                 "the empty list")
        check(stored_preferences(s).get("showPreviews") is False, "remove-all touched the preferences")
        s.screenshot("emptied")


if __name__ == "__main__":
    run_cases(globals(), sys.argv)
