"""A second start hands its switches to the running program and ends."""

import os
import signal
import socket
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

from harness import Session, check, run_cases, stays, wait_for

APP_ID = "com.brindlemoor.capture"
SOCKET_NAME = f"{APP_ID}.sock"


def editor_start_shows_the_first_programs_window(s, first, when):
    """A start with --editor hands over and ends; the running program shows its window."""
    editor = s.run_program("--editor")
    check(editor.returncode == 0, f"a start with --editor {when} ended with "
          f"{editor.returncode}: {editor.stderr.decode(errors='replace')}")
    main = wait_for(lambda: s.main_window(viewable=True),
                    "the running program to show its main window")
    check(main.pid == first.pid, f"the main window belongs to pid {main.pid}, "
          f"not the first start {first.pid}")
    check(first.poll() is None, "the first start ended")


def case_second_start_forwards_editor_and_exits(exe):
    with Session(exe, "second-instance") as s:
        first = s.launch()

        plain = s.run_program()
        check(plain.returncode == 0, f"a second plain start ended with {plain.returncode}: "
              f"{plain.stderr.decode(errors='replace')}")
        stays(lambda: not s.visible_windows(),
              f"a plain second start showed a window: {s.visible_windows()}", seconds=1.0)

        editor_start_shows_the_first_programs_window(s, first, "as the second start")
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


def case_silent_peers_and_thirty_starts_at_once_all_reach_the_program(exe):
    with Session(exe, "busy-instance") as s:
        first = s.launch()
        path = s.tmp / "runtime" / SOCKET_NAME
        check(path.is_socket(), f"no socket at {path}")
        # Peers that connect and send nothing, held open all the while.
        silent = []
        try:
            for _ in range(12):
                peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                peer.connect(str(path))
                silent.append(peer)
            with ThreadPoolExecutor(30) as pool:
                starts = list(pool.map(lambda _: s.run_program(), range(30)))
            failed = [(p.returncode, p.stderr.decode(errors="replace")) for p in starts
                      if p.returncode != 0]
            check(not failed, f"{len(failed)} of 30 starts at once did not hand over: {failed[:3]}")

            editor_start_shows_the_first_programs_window(s, first, "beside the silent peers")
        finally:
            for peer in silent:
                peer.close()


def case_a_start_that_gets_no_answer_fails_and_is_not_acted_on_later(exe):
    with Session(exe, "stopped-instance") as s:
        first = s.launch()
        # The running program stops answering (stopped, as a debugger or a
        # swapped-out desktop would leave it).
        os.kill(first.pid, signal.SIGSTOP)
        try:
            second = s.run_program("--editor")
        finally:
            os.kill(first.pid, signal.SIGCONT)
        err = second.stderr.decode(errors="replace")
        check(second.returncode not in (0, None), f"a start beside a program that did not "
              f"answer ended with {second.returncode}; it must fail, not run or hand over")
        check("already running" in err and "did not answer" in err,
              f"the failed start said: {err!r}")
        check(first.poll() is None, "the first start ended")
        # Its frames waited in the program's queue; the start reported its
        # failure, so the program must not act on them once it runs again. A
        # plain start is answered after them.
        plain = s.run_program()
        check(plain.returncode == 0, f"a plain start after the program ran again ended with "
              f"{plain.returncode}: {plain.stderr.decode(errors='replace')}")
        stays(lambda: not s.main_window(viewable=True),
              "the main window showed for a start that had failed", seconds=2.0)

        editor_start_shows_the_first_programs_window(s, first, "once the program ran again")


def case_no_private_runtime_folder_means_no_start_runs(exe):
    """Without a runtime folder, the fallback in the temporary folder made first
    by another user (or open to others) is never taken: every start says why
    on standard error and ends with status 1, none runs."""
    with Session(exe, "foreign-runtime") as s:
        tmp = s.tmp / "tmp"
        tmp.mkdir()
        fallback = tmp / f"{APP_ID}-{os.getuid()}"
        fallback.mkdir()
        if os.geteuid() == 0:
            os.chmod(fallback, 0o700)
            os.chown(fallback, 65534, 65534)  # nobody's, made before ours
        else:
            os.chmod(fallback, 0o755)
        del s.env["XDG_RUNTIME_DIR"]
        s.env["TMPDIR"] = str(tmp)
        for start in ("the first start", "a second start"):
            try:
                done = s.run_program("--editor", timeout=60)
            except subprocess.TimeoutExpired:
                raise AssertionError(f"{start} ran as a program beside a folder not its own")
            err = done.stderr.decode(errors="replace")
            check(done.returncode == 1, f"{start} ended with {done.returncode}: {err!r}")
            check("cannot start" in err and str(fallback) in err,
                  f"{start} did not say what is wrong: {err!r}")
        check(not list(fallback.iterdir()), "a start wrote into a folder not its own")


def case_a_runtime_path_too_long_for_a_socket_falls_back_to_one_that_fits(exe):
    with Session(exe, "long-runtime") as s:
        tmp = s.tmp / "tmp"
        tmp.mkdir()
        deep = s.tmp / ("r" * 60) / ("u" * 60)
        deep.mkdir(parents=True)
        os.chmod(deep, 0o700)
        s.env["XDG_RUNTIME_DIR"] = str(deep)
        s.env["TMPDIR"] = str(tmp)
        first = s.launch()
        fallback = tmp / f"{APP_ID}-{os.getuid()}"
        check((fallback / SOCKET_NAME).is_socket(), f"no socket in the fallback {fallback}")
        editor_start_shows_the_first_programs_window(s, first, "with a long runtime path")
        check(len([w for w in s.our_windows() if w.xembed is not None]) == 1,
              "a second tray icon appeared")


if __name__ == "__main__":
    run_cases(globals(), sys.argv)
