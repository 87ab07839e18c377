"""Self-update of the real program, installed the way a user installs it:
scripts/make-bundle packs and signs it with a key made here, install-bundle
installs it under a fresh XDG_DATA_HOME, and it starts as
R/current/brindlemoor-capture. Its web processes load the extension from
inside R; a region capture opens in the editor; the silent check opens the
update card, two clicks install the same program of the next version, which
starts with the same arguments after the old one has ended. A new version that
cannot start leaves current rolled back and the old version running again.

The program here is the test variant of the executable (it reads its update
configuration from BM_TEST_UPDATE_CONFIG); the shipped executable is checked
not to carry that hook. The next version is the same objects linked with
another version (BM_NEXT_EXE).
"""

import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from harness import HERE, MAIN_TITLE, Session, check, process_tree, run_cases, wait_for
from test_editor import open_region_in_editor

sys.path.insert(0, str(HERE.parent / "desktop_update" / "rig"))
import rig  # noqa: E402

SOURCE = HERE.parent.parent
SHIPPED = os.environ.get("BM_SHIPPED_EXE")
FAKE_APP = Path(os.environ["BM_FAKE_APP"])
NEXT = os.environ.get("BM_NEXT_EXE")
EXTENSION = "lib/web-extensions/brindlemoor-page-bytes.so"


class Release:
    """Made once for the whole run: the certificates, the release key and
    the bundle of the program under test, version 0.1.0."""
    _made = None

    @classmethod
    def get(cls, exe):
        if cls._made is None:
            made = cls()
            made.d = Path(tempfile.mkdtemp(prefix="bm-e2e-release-"))
            atexit.register(shutil.rmtree, made.d, True)
            rig.make_certificates(made.d)
            # A throw-away key: the test variant trusts it through its configuration.
            made.key = rig.Keys(made.d, "release")
            made.package = make_release(made.key, exe, made.d / "0.1.0")
            cls._made = made
        return cls._made


def make_release(key, program, out, url="https://127.0.0.1/unused"):
    """scripts/make-bundle of `program`: the package's path."""
    done = subprocess.run([str(SOURCE / "scripts/make-bundle"), str(key.sec), str(out)],
                          env={**os.environ, "BM_BUNDLE_PROGRAM": str(program), "BM_BUNDLE_URL": url},
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=900)
    check(done.returncode == 0, f"make-bundle failed: {done.stdout}{done.stderr}")
    return Path(done.stdout.strip().splitlines()[-1])


def install_release(s, package):
    """install-bundle into the session's fresh XDG_DATA_HOME: gives R."""
    done = subprocess.run([str(SOURCE / "scripts/install-bundle"), str(package)], env=s.env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    check(done.returncode == 0, f"install-bundle failed: {done.stdout}{done.stderr}")
    root = Path(s.env["XDG_DATA_HOME"]) / "brindlemoor-capture"
    check(os.readlink(root / "current") == "versions/0.1.0", "install-bundle did not switch current")
    check(os.readlink(Path(s.env["HOME"]) / ".local/bin/brindlemoor-capture")
          == str(root / "current/brindlemoor-capture"), "the ~/.local/bin link")
    return root


def configure_updates(s, release, server):
    s.env["BM_TEST_UPDATE_CONFIG"] = json.dumps({
        "endpoint": f"{server.origin}/c/{{{{target}}}}/{{{{arch}}}}/{{{{current_version}}}}",
        "publicKey": release.key.public_key, "caFile": str(release.d / "ca.pem")})
    s.env["NO_PROXY"] = "127.0.0.1,localhost"
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
        s.env.pop(name, None)


def offer(server, package, signature, version="0.2.0"):
    manifest = {"version": version, "notes": "Faster capture",
                "platforms": {"linux-x86_64": {"url": f"{server.origin}/p/bundle",
                                               "signature": signature}}}
    server.set_routes({"/c/": {"body": json.dumps(manifest)}, "/p/bundle": {"body_file": str(package)}})


def web_processes(pid):
    def is_web(p):
        try:
            return os.path.basename(os.readlink(f"/proc/{p}/exe")) == "WebKitWebProcess"
        except OSError:
            return False
    return [p for p in process_tree(pid) if is_web(p)]


def mapped_extensions(pid):
    try:
        with open(f"/proc/{pid}/maps") as f:
            return {line.split(None, 5)[5].strip() for line in f
                    if len(line.split(None, 5)) == 6 and line.rstrip().endswith(os.path.basename(EXTENSION))}
    except OSError:
        return None


def check_extension_from(pid, version_dir):
    """Each web process of the program at `pid` maps the extension from
    `version_dir` and from nowhere else."""
    want = os.path.realpath(version_dir / EXTENSION)
    processes = wait_for(lambda: (lambda found: found if found and all(
        mapped_extensions(p) == {want} for p in found) else None)(web_processes(pid)),
        f"every web process to load {want}", timeout=60)
    return processes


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


def install_offer_from_card(s, main, running):
    """Waits for the silent check to offer 0.2.0 on the card and installs it
    with two clicks; the old process ends with 0."""
    # The silent check 15 s after the card mounts finds 0.2.0 and opens the card.
    wait_for(lambda: s.evaluate("/index.html", "document.querySelector('.capture-update "
                                "[role=status]')?.textContent ?? null")
             == "Capture 0.2.0 is ready to install.", "the update card to offer 0.2.0",
             timeout=90)
    s.screenshot("card-offers-update")
    click_button(s, main, "Install update")
    click_button(s, main, "Install and restart")
    code = running.wait(120)
    check(code == 0, f"the old version ended with {code}")


def case_shipped_executable_has_no_update_hook(exe):
    check(SHIPPED, "BM_SHIPPED_EXE is not set")
    check(b"BM_TEST_UPDATE_CONFIG" not in Path(SHIPPED).read_bytes(),
          "the shipped executable reads an update configuration from the environment")
    check(b"BM_TEST_UPDATE_CONFIG" in Path(exe).read_bytes(), "the test variant lacks its hook")


def install_from_card(s, exe, probe="ok"):
    """Installs the program's 0.1.0 release with install-bundle, serves a
    signed 0.2.0 bundle holding the rig's stand-in (probed as `probe`) from
    the loopback rig, starts R/current/brindlemoor-capture with --editor and
    installs from the card. Gives R once the old process has ended with 0."""
    release = Release.get(exe)
    server = rig.Server(release.d, "server")
    try:
        package = rig.make_bundle(s.tmp / "bundle.tar.xz", FAKE_APP, probe=probe)
        offer(server, package,
              release.key.sign(package, "timestamp:1\tfile:bundle.tar.xz\tversion:0.2.0"))
        root = install_release(s, release.package)
        configure_updates(s, release, server)
        s.exe = str(root / "current/brindlemoor-capture")
        running = s.launch("--editor")
        main = wait_for(lambda: s.main_window(viewable=True), "the editor window to show")
        install_offer_from_card(s, main, running)
        return root
    finally:
        server.stop()


def case_an_installed_bundle_captures_and_updates_itself(exe):
    check(NEXT, "BM_NEXT_EXE is not set")
    with Session(exe, "bundle", size=(1920, 1080), inspector=True) as s:
        release = Release.get(exe)
        server = rig.Server(release.d, "server")
        try:
            root = install_release(s, release.package)
            # The next version, made and signed the same way; its manifest
            # entry is the one make-bundle wrote.
            package = make_release(release.key, NEXT, s.tmp / "next", url=f"{server.origin}/p/bundle")
            entry = json.loads((s.tmp / "next/manifest-entry.json").read_text())["linux-x86_64"]
            check(entry["url"] == f"{server.origin}/p/bundle", f"manifest entry: {entry}")
            offer(server, package, entry["signature"])
            configure_updates(s, release, server)
            s.exe = str(root / "current/brindlemoor-capture")
            running = s.launch("--editor")
            check_extension_from(running.pid, root / "versions/0.1.0")
            warning = s.startup_warning()
            check(not warning or "Fast page transfers" not in warning, f"start-up warning: {warning}")

            capture, main = open_region_in_editor(s, 100, 120, 300, 180)
            s.screenshot("installed-editor")
            check_extension_from(running.pid, root / "versions/0.1.0")

            install_offer_from_card(s, main, running)
            new = root / "versions/0.2.0/brindlemoor-capture"
            window = wait_for(lambda: next((w for w in s.x.windows()
                                            if w.title == MAIN_TITLE and w.viewable
                                            and w.pid in programs_running(s, new)), None),
                              "the new version's editor window to show", timeout=120)
            check(os.readlink(root / "current") == "versions/0.2.0", "current was not switched")
            check(os.readlink(root / "previous") == "versions/0.1.0", "previous is not 0.1.0")
            relaunched = Path(f"/proc/{window.pid}/cmdline").read_bytes().split(b"\0")[1:-1]
            check(relaunched == [b"--editor"], f"the new version started with {relaunched}")
            probe = subprocess.run([str(root / "current/brindlemoor-capture"), "--update-probe"],
                                   capture_output=True, text=True, timeout=60)
            check(json.loads(probe.stdout) == {"name": "brindlemoor-capture", "version": "0.2.0"},
                  f"the new version probes as {probe.stdout!r}")
            check_extension_from(window.pid, root / "versions/0.2.0")
            check(not [p for p in root.iterdir() if p.name.startswith(".staging-")],
                  "a staging folder was left behind")
            s.screenshot("updated-editor")
        finally:
            server.stop()


def case_the_shipped_program_installed_captures_and_edits(exe):
    # What a user installs: the shipped executable (no update hook), bundled by
    # make-bundle and installed by install-bundle, run from R/current.
    check(SHIPPED, "BM_SHIPPED_EXE is not set")
    with Session(SHIPPED, "shipped-bundle", size=(1920, 1080), inspector=True) as s:
        package = make_release(Release.get(exe).key, SHIPPED, s.tmp / "shipped")
        root = install_release(s, package)
        s.exe = str(root / "current/brindlemoor-capture")
        running = s.launch("--editor")
        check_extension_from(running.pid, root / "versions/0.1.0")
        warning = s.startup_warning()
        check(not warning or "Fast page transfers" not in warning, f"start-up warning: {warning}")
        open_region_in_editor(s, 100, 120, 300, 180)
        check_extension_from(running.pid, root / "versions/0.1.0")
        s.screenshot("shipped-installed-editor")


def case_a_bundle_without_its_extension_says_so_at_start_up(exe):
    with Session(exe, "bundle-no-extension", inspector=True) as s:
        root = install_release(s, Release.get(exe).package)
        missing = os.path.realpath(root / "current" / EXTENSION)
        os.remove(missing)
        s.exe = str(root / "current/brindlemoor-capture")
        s.launch("--editor")
        wait_for(lambda: s.main_window(viewable=True), "the editor window to show")
        warning = s.startup_warning()
        check(warning and f"Fast page transfers unavailable: {missing} is missing." in warning,
              f"start-up warning: {warning!r}")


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
