"""What the shell does around the pages, in the real program: a page's alert
and confirm in the program's own message dialog, the capture countdown taking
the keys once clicked and its Escape without a click, the save dialog's folder when no save folder is set,
and windows made without GTK's critical warnings."""

import json
import os
import sys

import images
from harness import ARTIFACTS, MAIN_TITLE, Session, check, run_cases, stays, wait_for

MAIN_PAGE = "/index.html"
COUNTDOWN_TITLE = "Brindlemoor Capture \u2014 Countdown"


def invoke_later(s, command, args):
    """Starts a command from the main page; its answer lands in window.answers."""
    s.evaluate(MAIN_PAGE, f"""(window.answers = window.answers ?? {{}},
        __BRINDLEMOOR__.invoke({json.dumps(command)}, {json.dumps(args)}).then(
            v => window.answers[{json.dumps(command)}] = {{ok: true, v}},
            e => window.answers[{json.dumps(command)}] = {{ok: false, e}}), true)""")


def answer_of(s, command):
    return s.evaluate(MAIN_PAGE, f"window.answers?.[{json.dumps(command)}] ?? null")


def show_main(s):
    s.run_program("--editor")
    main = wait_for(lambda: s.main_window(viewable=True), "the main window to show")
    wait_for(lambda: s.evaluate(MAIN_PAGE, "!!document.querySelector('.settings-toggle')"),
             "the main page to load")
    return main


def other_window(s, title, known):
    found = [w for w in s.windows_titled(title, viewable=True) if w.id not in known]
    return found[0] if found else None


def case_alert_and_confirm_answer_in_the_programs_own_dialog(exe):
    with Session(exe, "script-dialogs", inspector=True) as s:
        s.launch()
        main = show_main(s)
        # (script, keys, the page's answer): confirm is true for OK alone, and
        # opens on Cancel, as the pages confirm only what cannot be undone.
        cases = [
            ("confirm('Permanently delete this recording file?')", ["Return"], False),
            ("confirm('Permanently delete this recording file?')", ["Escape"], False),
            ("confirm('Permanently delete this recording file?')", ["Tab", "Return"], True),
            ("(alert('Saved.'), 'closed')", ["Return"], "closed"),
        ]
        for script, keys, expected in cases:
            key = "-".join(keys)
            # Asked on the next key press in the page (a lone Shift, which does
            # nothing else), so the inspector's call has returned by then.
            s.evaluate(MAIN_PAGE, "(window.answer = 'waiting', window.addEventListener('keydown',"
                                  f" () => setTimeout(() => {{ window.answer = {script}; }}), "
                                  "{once: true}), true)")
            s.activate(main.id)
            s.key("shift")
            dialog = wait_for(lambda: other_window(s, MAIN_TITLE, {main.id}),
                              f"a dialog titled {MAIN_TITLE!r} for {script}")
            check(not [w for w in s.our_windows() if w.title.startswith("JavaScript")],
                  "WebKit's own dialog showed")
            s.screenshot(f"script-dialog-{key.lower()}")
            s.activate(dialog.id)
            s.key(*keys)
            wait_for(lambda: not other_window(s, MAIN_TITLE, {main.id}), "the dialog to close")
            answer = wait_for(lambda: (lambda a: None if a == "waiting" else [a])(
                s.evaluate(MAIN_PAGE, "window.answer")), "the page's answer")[0]
            check(answer == expected, f"{script} with {key} answered {answer!r}, not {expected!r}")
        # Every window so far, previews (which join the main page's process)
        # included, was made without a critical warning.
        before = s.captures()
        s.key("ctrl+alt+f")
        s.wait_new_capture(before, "the screen capture")
        wait_for(lambda: s.previews(viewable=True), "the capture's preview")
        log = (s.tmp / "logs" / "program.log").read_text(errors="replace")
        made = [line for line in log.splitlines()
                if "CRITICAL" in line and ("web-context" in line or "WebKit" in line)]
        check(not made, "a window was made with a critical warning:\n" + "\n".join(made))


def case_a_click_gives_the_countdown_the_keys_and_escape_cancels(exe):
    with Session(exe, "countdown-focus", inspector=True) as s:
        s.launch()
        main = show_main(s)
        s.activate(main.id)
        before = s.captures()
        invoke_later(s, "begin_capture", {"mode": "screen", "sourceId": None, "delaySeconds": 10})
        countdown = wait_for(lambda: other_window(s, COUNTDOWN_TITLE, set()), "the countdown")
        wait_for(lambda: s.evaluate("?view=countdown",
                                    "/\\d/.test(document.querySelector('.countdown strong')"
                                    "?.textContent ?? '')"), "the countdown's numbers")
        check(s.x.active_window() != countdown.id, "the countdown took the focus when shown")
        # The number in its middle, away from the x button.
        x, y, width, height = s.x.origin(countdown.id) + (countdown.width, countdown.height)
        s.xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
        wait_for(lambda: s.x.active_window() == countdown.id, "the clicked countdown to take the keys")
        s.key("Escape")
        wait_for(lambda: not s.windows_titled(COUNTDOWN_TITLE, viewable=True),
                 "Escape to close the countdown")
        check(s.evaluate(MAIN_PAGE, "__BRINDLEMOOR__.invoke('delayed_capture_state')") is None,
              "a countdown still runs")
        answer = wait_for(lambda: answer_of(s, "begin_capture"), "the request to end")
        check(answer["ok"], f"the cancelled request failed: {answer}")
        check(s.captures() == before, "a capture was taken after all")


def case_escape_cancels_the_countdown_while_another_program_has_the_keys(exe):
    """Escape alone is the countdown's while it runs and only then: pressed in
    another program, it cancels the capture and reaches that program no more
    than any key the countdown does not hold; afterwards it reaches it again."""
    with Session(exe, "countdown-escape", preferences={"captureDelaySeconds": 3}) as s:
        s.launch()
        other = s.client(window="300x200+100+100")
        s.activate(other.window)
        s.key("ctrl+alt+f")
        countdown = wait_for(lambda: other_window(s, COUNTDOWN_TITLE, set()), "the countdown")
        check(s.takes_keys(other.window), "the countdown took the keys from the other program")
        # Pressed until it is taken: the countdown holds the key a moment after it shows.
        wait_for(lambda: (s.key("Escape"), not s.x.viewable(countdown.id))[1],
                 "Escape in the other program to cancel the countdown", interval=0.3)
        s.screenshot("countdown-escaped")
        stays(lambda: s.captures() == [], f"a capture was taken after all: {s.captures()}",
              seconds=4.0)
        check(s.takes_keys(other.window), "the other program lost the keys")
        other.keys()
        s.key("Escape")
        wait_for(lambda: other.keys(), "Escape to reach the other program after the countdown")


def first_picture_shows(s, title, page, number, known=()):
    """Waits for the countdown titled title to map and checks that the first
    screenshot of it holds number, as the page shows it once settled: not a
    dark box with a page still loading, nor the number of a countdown before.
    Gives the window."""
    countdown = wait_for(lambda: other_window(s, title, set(known)), f"{title!r} to map",
                         interval=0.002)
    first = s.grab_screen(window=countdown.id)
    images.write_png(ARTIFACTS / f"{s.name}-first.png", first)
    text = "document.querySelector('.countdown strong').textContent"
    wait_for(lambda: s.evaluate(page, f"document.querySelector('.countdown strong')?.textContent"
                                f" === {json.dumps(str(number))}"), f"the page to show {number}")
    box = s.evaluate(page, "(() => { const r = document.querySelector('.countdown strong')"
                     ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height]"
                     ".map(Math.round); })()")
    settled = s.grab_screen(window=countdown.id)
    if s.evaluate(page, text) == str(number):  # not yet the next second
        check(first.crop(*box).rgb == settled.crop(*box).rgb,
              f"the first picture of {title!r} does not show {number}: {s.name}-first.png")
    else:
        pixels = first.crop(*box).rgb
        check(len({pixels[i:i + 3] for i in range(0, len(pixels), 3)}) > 1,
              f"the first picture of {title!r} shows no number: {s.name}-first.png")
    return countdown


def case_the_countdown_shows_its_first_second_when_it_maps(exe):
    """The first screenshot of the countdown holds its first number, 10, the
    first time and the next (not the last number of the countdown before)."""
    with Session(exe, "countdown-first", inspector=True,
                 preferences={"captureDelaySeconds": 10}) as s:
        s.launch()
        # Made once the main page has loaded, its page is loaded before the
        # first countdown.
        wait_for(lambda: s.evaluate("?view=countdown", "!!document.querySelector('.countdown strong')"),
                 "the countdown's page to load")
        for attempt in ("first", "second"):
            s.key("ctrl+alt+f")
            countdown = first_picture_shows(s, COUNTDOWN_TITLE, "?view=countdown", 10)
            wait_for(lambda: (s.key("Escape"), not s.x.viewable(countdown.id))[1],
                     f"Escape to cancel the {attempt} countdown", interval=0.3)
        check(s.captures() == [], f"a capture was taken after all: {s.captures()}")


def case_save_dialogs_open_in_the_pictures_folder(exe):
    # Started from "/", the program is named by its whole path.
    with Session(os.path.abspath(exe), "save-folder", inspector=True) as s:
        home = s.tmp / "home"
        pictures = home / "Bilder"
        pictures.mkdir()
        user_dirs = s.tmp / "config" / "user-dirs.dirs"
        # (user-dirs.dirs, the folder the dialog opens in); started from "/".
        cases = [
            ('XDG_PICTURES_DIR="$HOME/Bilder"\n', pictures),
            (None, home),
            ('XDG_PICTURES_DIR="$HOME/Gone"\n', home),
        ]
        for text, folder in cases:
            if text is None:
                user_dirs.unlink(missing_ok=True)
            else:
                user_dirs.write_text(text)
            s.launch(before_exec=lambda: os.chdir("/"))
            main = show_main(s)
            invoke_later(s, "choose_capture_destination", {"format": "png"})
            dialog = wait_for(lambda: other_window(s, "Choose screenshot location", {main.id}),
                              "the save dialog")
            s.screenshot(f"save-dialog-{folder.name}")
            s.activate(dialog.id)
            # The name the dialog suggests, in the folder it opened in.
            s.key("Return")
            answer = wait_for(lambda: answer_of(s, "choose_capture_destination"), "the chosen path")
            check(answer["ok"] and answer["v"], f"the dialog answered {answer}")
            chosen = answer["v"]
            check(os.path.dirname(chosen) == str(folder),
                  f"with {text!r} the dialog opened in {os.path.dirname(chosen)}, not {folder}")
            s.quit_program()


if __name__ == "__main__":
    run_cases(globals(), sys.argv)
