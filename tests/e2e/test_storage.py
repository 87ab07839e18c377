"""The storage panel in the real program: captures are deleted one by one and
all at once through the page's confirmation prompt."""

import json
import sys

from harness import MAIN_TITLE, Session, check, run_cases, stays, wait_for
from test_settings import MAIN_PAGE, open_settings, page_text, stored_preferences

PROMPT_DELAY = 0.5  # seconds


def storage_rows(s):
    return s.evaluate(MAIN_PAGE, "document.querySelectorAll('.storage-panel-row').length")


def answer_confirmation(s, main, *keys):
    """The page's OK/Cancel prompt, the program's own dialog over the main
    window, answered from the keyboard once it shows; waits for it to close."""
    dialog = wait_for(lambda: next((w for w in s.windows_titled(MAIN_TITLE, viewable=True)
                                    if w.id != main.id), None), "the confirmation dialog")
    s.activate(dialog.id)
    s.screenshot(f"confirm-{'-'.join(keys).lower()}")
    s.key(*keys)
    wait_for(lambda: not [w for w in s.windows_titled(MAIN_TITLE, viewable=True) if w.id != main.id],
             "the confirmation dialog to close")


def click_later(s, selector):
    # The prompt blocks the page and the inspector with it: click from a timer,
    # well after the inspector's call has returned.
    s.evaluate(MAIN_PAGE, f"setTimeout(() => document.querySelector({json.dumps(selector)}).click(), "
                          f"{int(PROMPT_DELAY * 1000)}), true")


def case_delete_one_capture_then_remove_all(exe):
    with Session(exe, "settings-storage", inspector=True, preferences={"showPreviews": False}) as s:
        s.launch()
        s.collect_events("captures-changed")
        s.key("ctrl+alt+f")
        first = s.wait_new_capture([], "a first capture")
        # Pressed while the first capture is still under way, the shortcut would be refused.
        s.wait_capture_ended(first)
        s.key("ctrl+alt+f")
        second = s.wait_new_capture([first], "a second capture")
        s.wait_capture_ended(second)
        main = open_settings(s)
        wait_for(lambda: storage_rows(s) == 2, "two captures in the storage list")
        check(page_text(s, ".storage-panel-summary").split(" · ")[1] == "2 captures",
              f"summary: {page_text(s, '.storage-panel-summary')!r}")

        # Escape, and Return on the Cancel the prompt opens on, keep everything.
        stored = s.files()
        for keys in (["Escape"], ["Return"]):
            click_later(s, ".storage-panel-delete")
            answer_confirmation(s, main, *keys)
            stays(lambda: s.files() == stored,
                  f"{' '.join(keys)} at the confirmation deleted {s.files()}", seconds=1.0)

        # OK, one Tab away. The list is newest first: the first row is the second capture.
        click_later(s, ".storage-panel-delete")
        answer_confirmation(s, main, "Tab", "Return")
        wait_for(lambda: s.captures() == [first], "the newest capture to be deleted")
        wait_for(lambda: storage_rows(s) == 1, "the list to drop the deleted capture")
        check(not [f for f in s.files() if f.startswith(second)], f"files left: {s.files()}")

        click_later(s, ".storage-panel-remove-all")
        answer_confirmation(s, main, "Return")
        stays(lambda: s.captures() == [first], "Return at the confirmation removed all", seconds=1.0)
        click_later(s, ".storage-panel-remove-all")
        answer_confirmation(s, main, "Tab", "Return")
        wait_for(lambda: s.captures() == [], "remove-all to empty the library")
        wait_for(lambda: page_text(s, ".storage-panel-empty") == "No captures or recordings stored yet.",
                 "the empty list")
        check(stored_preferences(s).get("showPreviews") is False, "remove-all touched the preferences")
        s.screenshot("emptied")


if __name__ == "__main__":
    run_cases(globals(), sys.argv)
