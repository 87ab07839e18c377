"""A second start hands its switches to the running program and ends."""

import sys

from harness import Session, check, run_cases, stays, wait_for


def case_second_start_forwards_editor_and_exits(exe):
    with Session(exe, "second-instance") as s:
        first = s.launch()

        plain = s.run_program()
        check(plain.returncode == 0, f"a second plain start ended with {plain.returncode}: "
              f"{plain.stderr.decode(errors='replace')}")
        stays(lambda: not s.visible_windows(),
              f"a plain second start showed a window: {s.visible_windows()}", seconds=1.0)

        editor = s.run_program("--editor")
        check(editor.returncode == 0, f"a second start with --editor ended with "
              f"{editor.returncode}: {editor.stderr.decode(errors='replace')}")
        main = wait_for(lambda: s.main_window(viewable=True),
                        "the running program to show its main window")
        check(main.pid == first.pid, f"the main window belongs to pid {main.pid}, "
              f"not the first start {first.pid}")
        check(first.poll() is None, "the first start ended")
        check(len([w for w in s.our_windows() if w.xembed is not None]) == 1,
              "a second tray icon appeared")
        s.screenshot("main-after-second-start")


def case_quit_ends_the_program_and_a_new_start_works(exe):
    with Session(exe, "quit-restart") as s:
        first = s.launch()
        code = s.quit_program()
        check(code == 0, f"--quit ended the running program with status {code}")
        wait_for(lambda: not [w for w in s.x.windows() if w.pid == first.pid],
                 "the tray icon and windows of the ended program to go")
        # The single-instance claim went with it: the next start runs on its own.
        s.launch()
        check(s.run_program("--editor").returncode == 0, "the --editor start failed")
        wait_for(lambda: s.main_window(viewable=True), "the new start to show its main window")


if __name__ == "__main__":
    run_cases(globals(), sys.argv)
