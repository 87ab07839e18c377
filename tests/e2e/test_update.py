"""Self-update of the real program: it runs from a per-user bundle, the
silent check opens the update card, two clicks install, and the new version
starts with the same arguments after the old one has ended; a new version that
cannot start leaves current rolled back and the old version running again.

The program here is the test variant of the executable (it reads its update
configuration from BM_TEST_UPDATE_CONFIG); the shipped executable is checked
not to carry that hook.
"""

import json
import os
import shutil
import sys
from pathlib import Path

from harness import HERE, MAIN_TITLE, Session, check, run_cases, wait_for

sys.path.insert(0, str(HERE.parent / "desktop_update" / "rig"))
import rig  # noqa: E402

SHIPPED = os.environ.get("BM_SHIPPED_EXE")
FAKE_APP = Path(os.environ["BM_FAKE_APP"])


def case_shipped_executable_has_no_update_hook(exe):
    check(SHIPPED, "BM_SHIPPED_EXE is not set")
    check(b"BM_TEST_UPDATE_CONFIG" not in Path(SHIPPED).read_bytes(),
          "the shipped executable reads an update configuration from the environment")
    check(b"BM_TEST_UPDATE_CONFIG" in Path(exe).read_bytes(), "the test variant lacks its hook")


def button_centre(s, text):
    """The centre of the card's button reading `text`, in page pixels."""
    return s.evaluate("/index.html", f"""(() => {{
        const b = [...document.querySelectorAll('.capture-update button')]
          .find((e) => e.textContent === {json.dumps(text)});
        if (!b || b.disabled) return null;
        const r = b.getBoundingClientRect();
        return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
    }})()""")


def click_button(s, window, text):
    centre = wait_for(lambda: button_centre(s, text), f"the button {text!r}")
    s.xdotool("mousemove", "--window", str(window.id), str(centre[0]), str(centre[1]))
    s.xdotool("click", "1")


def install_from_card(s, exe, probe="ok"):
    """Serves a signed 0.2.0 bundle from the loopback rig (its program the
    rig's stand-in, probed as `probe`), starts the program as installed
    version 0.1.0 with --editor, waits for the silent check to open the card
    and installs with two clicks. Gives the install root and the old process,
    which has ended with 0."""
    d = s.tmp / "rig"
    d.mkdir()
    rig.make_certificates(d)
    # A throw-away key: the test variant trusts it through its configuration.
    key = rig.Keys(d, "release")
    server = rig.Server(d, "server")
    try:
        package = rig.make_bundle(d / "bundle.tar.xz", FAKE_APP, probe=probe)
        signature = key.sign(package, "timestamp:1\tfile:bundle.tar.xz\tversion:0.2.0")
        manifest = {"version": "0.2.0", "notes": "Faster capture",
                    "platforms": {"linux-x86_64": {"url": f"{server.origin}/p/bundle",
                                                   "signature": signature}}}
        server.set_routes({"/c/": {"body": json.dumps(manifest)},
                           "/p/bundle": {"body_file": str(package)}})

        # The program as an installed bundle: R/versions/0.1.0, current naming it.
        root = Path(s.env["XDG_DATA_HOME"]) / "brindlemoor-capture"
        (root / "versions/0.1.0").mkdir(parents=True)
        root.chmod(0o700)
        program = root / "versions/0.1.0/brindlemoor-capture"
        shutil.copy(exe, program)
        os.symlink("versions/0.1.0", root / "current")
        s.env["BM_TEST_UPDATE_CONFIG"] = json.dumps({
            "endpoint": f"{server.origin}/c/{{{{target}}}}/{{{{arch}}}}/{{{{current_version}}}}",
            "publicKey": key.public_key, "caFile": str(d / "ca.pem"),
            "runningVersion": "0.1.0", "installRoot": str(root)})
        s.env["NO_PROXY"] = "127.0.0.1,localhost"
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
            s.env.pop(name, None)
        s.exe = str(program)

        running = s.launch("--editor")
        main = wait_for(lambda: s.main_window(viewable=True), "the editor window to show")
        # The silent check 15 s after the card mounts finds 0.2.0 and opens the card.
        wait_for(lambda: s.evaluate("/index.html", "document.querySelector('.capture-update "
                                    "[role=status]')?.textContent ?? null")
                 == "Capture 0.2.0 is ready to install.", "the update card to offer 0.2.0",
                 timeout=90)
        s.screenshot(f"card-offers-update-{probe}")
        click_button(s, main, "Install update")
        click_button(s, main, "Install and restart")
        code = running.wait(120)
        check(code == 0, f"the old version ended with {code}")
        return root
    finally:
        server.stop()


def case_silent_check_then_two_clicks_install_and_relaunch(exe):
    with Session(exe, "update", size=(1920, 1080), inspector=True) as s:
        root = install_from_card(s, exe)
        log = root / "versions/0.2.0/launch.log"
        check(rig.wait_for(log, 30), "the new version did not start")
        launched = json.loads(log.read_text().splitlines()[0])
        check(launched["args"] == ["--editor"], f"relaunched with {launched['args']}")
        check(os.readlink(root / "current") == "versions/0.2.0", "current was not switched")
        check(os.readlink(root / "previous") == "versions/0.1.0", "previous is not 0.1.0")
        check(not [p for p in root.iterdir() if p.name.startswith(".staging-")],
              "a staging folder was left behind")


def programs_running(s, path):
    """Pids of this session's processes running the executable at `path`."""
    needle = f"BM_E2E_SESSION={s.marker}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") != str(path):
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def case_a_new_version_that_cannot_start_rolls_current_back(exe):
    # The new program passes its probe and then can no longer be started:
    # the relauncher points current back at 0.1.0 and starts it again.
    with Session(exe, "update-rollback", size=(1920, 1080), inspector=True) as s:
        root = install_from_card(s, exe, probe="break")
        old = root / "versions/0.1.0/brindlemoor-capture"
        # Only the restarted program shows windows (the waiting relauncher runs
        # the same executable but shows none).
        window = wait_for(lambda: next((w for w in s.x.windows()
                                        if w.title == MAIN_TITLE and w.viewable
                                        and w.pid in programs_running(s, old)), None),
                          "the old version's editor window to show again")
        check(os.readlink(root / "current") == "versions/0.1.0", "current was not rolled back")
        check(not (root / "versions/0.2.0/launch.log").exists(), "the broken version ran")
        relaunched = Path(f"/proc/{window.pid}/cmdline").read_bytes().split(b"\0")[1:-1]
        check(relaunched == [b"--editor"], f"the old version restarted with {relaunched}")
        s.screenshot("rolled-back")


if __name__ == "__main__":
    run_cases(globals())
