#!/usr/bin/env python3
"""The update commands end to end on the page driver against the loopback
rig: every hostile case of the check and the install.

usage: test_update_rig.py PAGE_DRIVER FAKE_APP
"""
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import traceback
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import rig  # noqa: E402

DRIVER, FAKE_APP = Path(sys.argv[1]), Path(sys.argv[2])
NOT_AVAILABLE = {"code": "UPDATE_NOT_AVAILABLE", "message": "The requested Capture update is no longer available."}
NOT_CONFIGURED = {"code": "UPDATE_NOT_CONFIGURED", "message": "Desktop updates are not configured for this build."}
CHECK_FAILED = {"code": "UPDATE_CHECK_FAILED", "message": "Brindlemoor Capture could not check for updates."}
INSTALL_FAILED = {"code": "UPDATE_INSTALL_FAILED", "message": "Brindlemoor Capture could not download or install the update."}
TEMPLATE = "/{{target}}/{{arch}}/{{current_version}}"
# No case here trickles below the low-speed floor; 5 s keeps a server slowed by a
# loaded machine from failing a download the case means to finish.
LIMITS = {"checkMs": 3000, "lowSpeedBytes": 1024, "lowSpeedSeconds": 5, "packageBytes": 1 << 20,
          "manifestBytes": 1 << 20, "unpackedBytes": 1 << 20, "entries": 100, "probeMs": 1500}

d = Path(tempfile.mkdtemp(prefix="bm-update-rig-"))
rig.make_certificates(d)
key_a, key_b = rig.Keys(d, "a"), rig.Keys(d, "b")
server = rig.Server(d, "server")
plain = rig.Server(d, "plain", plain=True)
untrusted = rig.Server(d, "untrusted")
wrong_name = rig.Server(d, "wrong-name")
routes = {}
packages = {}


def package(name, trusted="timestamp:1\tfile:bundle.tar.xz\tversion:0.2.0", legacy=False, key=None,
            data=None, **bundle):
    """Serves /p/{name} and remembers its signature."""
    path = d / f"{name}.tar.xz"
    if data is not None:
        path.write_bytes(data)
    else:
        rig.make_bundle(path, FAKE_APP, **bundle)
    packages[name] = (key or key_a).sign(path, trusted, legacy)
    routes[f"/p/{name}"] = {"body_file": str(path)}
    return path


def manifest(case, version="0.2.0", url=None, signature_of=None, **route):
    name = signature_of or case
    body = {"version": version, "notes": "Faster <b>capture</b>", "pub_date": "2025-03-01T08:05:00Z",
            "platforms": {"linux-x86_64": {"url": url or f"{server.origin}/p/{case}",
                                           "signature": packages.get(name, "")}}}
    routes[f"/c/{case}/"] = {"body": json.dumps(body), **route}


def config(case, root=None, **over):
    line = {"driver": "update-config", "endpoint": f"{server.origin}/c/{case}" + TEMPLATE,
            "publicKey": key_a.public_key, "caFile": str(d / "ca.pem"), "runningVersion": "0.1.0",
            "limits": LIMITS}
    if root:
        line["installRoot"] = str(root)
        line["runningExecutable"] = str(root / "versions/0.1.0/brindlemoor-capture")
    line.update(over)
    return line


def drive(lines, args=("--editor",), fsize=None, timeout=60):
    home = Path(tempfile.mkdtemp(dir=d))
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env.update({"XDG_CONFIG_HOME": str(home / "config"), "XDG_DATA_HOME": str(home / "data"),
                "HOME": str(home), "NO_PROXY": "127.0.0.1,localhost"})

    def limit():
        if fsize:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))

    feed = "".join(json.dumps(line) + "\n" for line in lines)
    process = subprocess.Popen([str(DRIVER), *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env, preexec_fn=limit)
    out, err = process.communicate(feed.encode(), timeout=timeout)
    printed = [json.loads(t) for t in out.decode().splitlines() if t.strip()]
    answers = {p["id"]: p for p in printed if "id" in p}
    events = [p["payload"] for p in printed if p.get("event") == "brindlemoor://desktop-update-progress"]
    process.printed = printed
    process.log = err.decode(errors="replace")
    return process, answers, events


def call(id, command, request):
    return {"id": id, "command": command, "args": {"request": request}}


INSTALL = call(1, "install_desktop_update", {"confirmed": True, "version": "0.2.0"})
CHECK = call(1, "check_desktop_update", {"force": True})
failures = []


def case(fn):
    try:
        fn()
        print(f"ok   {fn.__name__}")
    except Exception:  # noqa: BLE001
        failures.append(fn.__name__)
        print(f"FAIL {fn.__name__}\n{traceback.format_exc()}")
    return fn


def check_answer(name, answer_or_error, **over):
    server.set_routes(routes)
    _, answers, _ = drive([config(name, **over), CHECK])
    got = answers[1]
    if isinstance(answer_or_error, dict) and "code" in answer_or_error:
        assert got == {"id": 1, "ok": False, "error": answer_or_error}, got
    else:
        assert got["ok"] and got["value"]["available"] == answer_or_error, got


def staging_left(root):
    return [p.name for p in root.iterdir() if p.name.startswith(".staging-")]


def install_fails(name, root_name=None, events_expected="installing", **over):
    """The install of case `name` answers INSTALL_FAILED with the old version intact."""
    server.set_routes(routes)
    root = rig.make_root(d, FAKE_APP, root_name or f"R-{name}")
    process, answers, events = drive([config(name, root, **over), INSTALL])
    assert answers[1] == {"id": 1, "ok": False, "error": INSTALL_FAILED}, answers
    assert os.readlink(root / "current") == "versions/0.1.0"
    assert not (root / "previous").exists()
    assert not (root / "versions/0.2.0").exists()
    assert staging_left(root) == [], staging_left(root)
    stages = [e["stage"] for e in events]
    if events_expected == "installing":
        assert stages[0] == "downloading" and stages[-1] == "installing", \
            f"{stages}; the program said:\n{process.log[-2000:]}"
    elif events_expected == "first":
        assert [(e["stage"], e["downloadedBytes"]) for e in events] == [("downloading", 0)], events
    return root


# ---------------------------------------------------------------- the check
routes["/c/none/"] = {"status": 204}
routes["/c/404/"] = {"status": 404, "body": "<html>"}
routes["/c/html/"] = {"body": "<html></html>"}
routes["/c/to-http/"] = {"redirect": f"{plain.origin}/c/none/"}
routes["/c/big/"] = {"body": " " * (1 << 20) + "{}"}
routes["/c/silent/"] = {"body": "{}", "stall_before": True}
package("good")
manifest("good")
manifest("old", version="0.0.9", signature_of="good")
manifest("equal", version="0.1.0", signature_of="good")
manifest("http-url", url=f"{plain.origin}/p/good", signature_of="good")


@case
def check_table():
    for name, want in [("none", False), ("good", True), ("old", False), ("equal", False),
                       ("404", CHECK_FAILED), ("html", CHECK_FAILED), ("to-http", CHECK_FAILED),
                       ("http-url", CHECK_FAILED), ("big", CHECK_FAILED), ("silent", CHECK_FAILED)]:
        try:
            check_answer(name, want)
        except AssertionError as e:
            raise AssertionError(f"{name}: {e}")


@case
def check_answer_shape():
    server.set_routes(routes)
    _, answers, _ = drive([config("good"), CHECK])
    assert answers[1]["value"] == {"available": True, "configured": True, "currentVersion": "0.1.0",
                                   "notes": "Faster <b>capture</b>",
                                   "publishedAt": "2025-03-01 8:05:00.0 +00:00:00", "version": "0.2.0"}
    assert "/c/good/linux/x86_64/0.1.0" in server.requests()


@case
def check_transport_and_configuration():
    server.set_routes(routes)
    check_answer("good", CHECK_FAILED, endpoint=f"{untrusted.origin}/c/good" + TEMPLATE)
    check_answer("good", CHECK_FAILED, endpoint=f"{wrong_name.origin}/c/good" + TEMPLATE)
    check_answer("good", NOT_CONFIGURED, endpoint=f"{plain.origin}/c/good" + TEMPLATE)
    check_answer("good", NOT_CONFIGURED, endpoint="")
    for bad in [[1], {"force": 1}, {"force": False, "extra": 1}]:
        _, answers, _ = drive([config("good"), call(1, "check_desktop_update", bad)])
        assert isinstance(answers[1]["error"], str), answers
        assert answers[1]["error"].startswith("invalid args `request` for command `check_desktop_update`: ")


# -------------------------------------------------------------- the install
package("legacy", legacy=True)
manifest("legacy")


def install_succeeds(name, lines_between=(), **over):
    server.set_routes(routes)
    root = rig.make_root(d, FAKE_APP, f"R-{name}")
    process, answers, events = drive([config(name, root, **over), INSTALL, *lines_between])
    assert process.returncode == 0, process.stderr
    assert 1 not in answers, answers
    log = root / "versions/0.2.0/launch.log"
    assert rig.wait_for(log), "the new version never started"
    launched = json.loads(log.read_text().splitlines()[0])
    assert launched["args"] == ["--editor"], launched
    assert launched["ppid"] != process.pid, "started before the old process ended"
    assert os.readlink(root / "current") == "versions/0.2.0"
    assert os.readlink(root / "previous") == "versions/0.1.0"
    assert staging_left(root) == []
    mode = (root / "versions/0.2.0/brindlemoor-capture").stat().st_mode & 0o7777
    assert mode == 0o755, oct(mode)  # the setuid bit of the archive is gone
    assert events[0] == {"downloadedBytes": 0, "percent": 0.0, "stage": "downloading",
                         "totalBytes": None, "version": "0.2.0"}, events
    served = d / f"{name}.tar.xz"
    size = (served if served.exists() else d / "good.tar.xz").stat().st_size
    assert events[-1] == {"downloadedBytes": size, "percent": 100.0, "stage": "installing",
                          "totalBytes": size, "version": "0.2.0"}, events
    return answers


@case
def installs_prehashed_and_legacy():
    install_succeeds("good")
    install_succeeds("legacy")


@case
def other_work_during_a_slow_download_is_refused_and_the_install_continues():
    routes["/p/slow"] = {"body_file": str(d / "good.tar.xz"), "chunk": 1024, "delay": 0.1}
    packages["slow"] = packages["good"]
    manifest("slow")
    answers = install_succeeds("slow", [
        {"driver": "sleep", "ms": 300},
        {"id": 2, "command": "begin_capture", "args": {"mode": "screen", "sourceId": None}},
    ])
    assert answers[2] == {"id": 2, "ok": False,
                          "error": "Finish the current capture first (Escape cancels)."}, answers


flipped = bytearray((d / "good.tar.xz").read_bytes())
flipped[len(flipped) // 2] ^= 1
(d / "flipped.tar.xz").write_bytes(bytes(flipped))
routes["/p/flipped"] = {"body_file": str(d / "flipped.tar.xz")}
packages["flipped"] = packages["good"]
manifest("flipped")
package("key-b", key=key_b)
manifest("key-b")
package("no-version", trusted="timestamp:1\tfile:bundle.tar.xz")
manifest("no-version")
package("replayed", trusted="timestamp:1\tversion:0.1.9")
manifest("replayed")
package("meta-old", meta=rig.bundle_json("0.1.9"))
manifest("meta-old")
package("probe-wrong", probe="wrong")
manifest("probe-wrong")
package("probe-fail", probe="fail")
manifest("probe-fail")
package("probe-hang", probe="hang")
manifest("probe-hang")
for hostile, extra in {
    "traversal": lambda t: rig.add(t, "../x", b"x"),
    "traversal-deep": lambda t: rig.add(t, "a/../../x", b"x"),
    "absolute": lambda t: rig.add(t, "/abs/x", b"x"),
    "symlink": lambda t: (rig.add(t, "lib", kind=tarfile.SYMTYPE, link=str(d / "outside")),
                          rig.add(t, "lib/x", b"x")),
    "hardlink": lambda t: rig.add(t, "h", kind=tarfile.LNKTYPE, link="./share/readme.txt"),
    "device": lambda t: rig.add(t, "dev", kind=tarfile.CHRTYPE),
    "fifo": lambda t: rig.add(t, "fifo", kind=tarfile.FIFOTYPE),
    "duplicate": lambda t: rig.add(t, "./share/readme.txt", b"again"),
    "file-then-folder": lambda t: rig.add(t, "share/readme.txt/x", b"x"),
    "entries": lambda t: [rig.add(t, f"many/{i}", b"") for i in range(200)],
    "bomb": lambda t: rig.add(t, "zeros", b"\0" * (3 << 20)),
}.items():
    package(hostile, extra=extra)
    manifest(hostile)
zip_bytes = Path(d / "z.zip")
with zipfile.ZipFile(zip_bytes, "w") as z:
    z.writestr("brindlemoor-capture", "x")
for fmt, data in {"zip": zip_bytes.read_bytes(), "mz": b"MZ\x90\0" + b"\0" * 64,
                  "ole": bytes.fromhex("D0CF11E0A1B11AE1") + b"\0" * 64,
                  "elf": FAKE_APP.read_bytes(), "gzip": b"\x1f\x8b\x08\0" + b"\0" * 64, "empty": b""}.items():
    package(fmt, data=data)
    manifest(fmt)


@case
def hostile_packages_fail_after_installing_with_the_old_version_intact():
    for name in ["flipped", "key-b", "no-version", "replayed", "meta-old", "probe-wrong", "probe-fail",
                 "probe-hang", "traversal", "traversal-deep", "absolute", "symlink", "hardlink", "device",
                 "fifo", "duplicate", "file-then-folder", "entries", "bomb",
                 "zip", "mz", "ole", "elf", "gzip", "empty"]:
        try:
            root = install_fails(name)
        except AssertionError as e:
            raise AssertionError(f"{name}: {e}")
        assert not (d / "outside").exists() and not (d / "x").exists() and not Path("/abs/x").exists()
        assert not (root / "versions/0.1.0/launch.log").exists()


routes["/p/to-http"] = {"redirect": f"{plain.origin}/p/good"}
packages["to-http"] = packages["good"]
manifest("to-http")
for i in range(6):
    routes[f"/p/hop{i}"] = {"redirect": f"{server.origin}/p/hop{i + 1}"}
routes["/p/hop6"] = {"body_file": str(d / "good.tar.xz")}
packages["hop0"] = packages["good"]
manifest("hop0")
routes["/p/five-hops"] = {"redirect": f"{server.origin}/p/hop2"}
packages["five-hops"] = packages["good"]
manifest("five-hops")
routes["/p/endless"] = {"endless": True, "length": "omit"}
packages["endless"] = packages["good"]
manifest("endless")
routes["/p/huge"] = {"body": "x", "length": str(10 << 30)}
packages["huge"] = packages["good"]
manifest("huge")
routes["/p/stall"] = {"body_file": str(d / "good.tar.xz"), "chunk": 1024, "stall_after": 1024}
packages["stall"] = packages["good"]
manifest("stall")
routes["/p/drip"] = {"body_file": str(d / "good.tar.xz"), "chunk": 10, "delay": 1}
packages["drip"] = packages["good"]
manifest("drip")
routes["/p/missing"] = {"status": 404}
packages["missing"] = packages["good"]
manifest("missing")


@case
def download_limits():
    for name in ["to-http", "hop0", "huge", "missing"]:
        try:
            install_fails(name, events_expected="first")
        except AssertionError as e:
            raise AssertionError(f"{name}: {e}")
    for name in ["endless", "stall", "drip"]:
        try:
            install_fails(name, events_expected="downloading")
        except AssertionError as e:
            raise AssertionError(f"{name}: {e}")
    install_succeeds("five-hops")


@case
def disk_full_during_the_download():
    server.set_routes(routes)
    root = rig.make_root(d, FAKE_APP, "R-full")
    process, answers, _ = drive([config("good", root), INSTALL], fsize=4096)
    assert answers[1]["error"] == INSTALL_FAILED, answers
    assert os.readlink(root / "current") == "versions/0.1.0" and staging_left(root) == []


@case
def refusals_before_anything_is_fetched():
    server.set_routes(routes)
    for setup in [[{"driver": "flag", "name": "capture_busy", "set": True}],
                  [{"driver": "poison", "lock": "recording_session"}]]:
        root = rig.make_root(d, FAKE_APP, "R-busy")
        process, answers, events = drive([config("good", root), *setup, INSTALL,
                                          {"driver": "wait"}, {"driver": "flag", "name": "capture_busy"}])
        assert answers[1]["error"] == NOT_AVAILABLE and events == [], (setup, answers)
        # Another holder's claim stays set; the install's own is given back.
        flag = [p for p in process.printed if p.get("driver") == "flag"][-1]
        assert flag["value"] == (setup[0]["driver"] == "flag"), flag
    for version in ["0.2.0+build", "0.2.0-RC", "0.3.0"]:
        _, answers, events = drive([config("good"), call(1, "install_desktop_update",
                                                         {"confirmed": True, "version": version})])
        assert answers[1]["error"] == NOT_AVAILABLE and events == [], (version, answers)
    for bad in [{"confirmed": False, "version": "0.2.0"}, {"confirmed": True, "version": ""},
                {"confirmed": True, "version": "a" * 65}, {"confirmed": True, "version": "0.2 0"},
                {"confirmed": True, "version": "0_2"}]:
        _, answers, _ = drive([config("good"), call(1, "install_desktop_update", bad)])
        assert answers[1]["error"] == {"code": "INVALID_ARGUMENT",
                                       "message": "The desktop update request is invalid."}, (bad, answers)
    for name in ["equal", "old"]:
        root = rig.make_root(d, FAKE_APP, "R-equal")
        _, answers, events = drive([config(name, root), INSTALL])
        assert answers[1]["error"] == NOT_AVAILABLE and events == [], answers


@case
def not_a_bundle_fails_before_the_download():
    server.set_routes(routes)
    before = len([p for p in server.requests() if p.startswith("/p/")])
    # The build tree: the driver itself is the running program.
    _, answers, _ = drive([config("good", installRoot=str(d / "R-none")), INSTALL])
    assert answers[1]["error"] == INSTALL_FAILED
    root = rig.make_root(d, FAKE_APP, "R-elsewhere")
    (root / "versions/0.0.9").mkdir()
    os.unlink(root / "current")
    os.symlink("versions/0.0.9", root / "current")
    _, answers, _ = drive([config("good", root), INSTALL])
    assert answers[1]["error"] == INSTALL_FAILED
    root = rig.make_root(d, FAKE_APP, "R-shared")
    root.chmod(0o770)
    _, answers, _ = drive([config("good", root), INSTALL])
    assert answers[1]["error"] == INSTALL_FAILED
    assert len([p for p in server.requests() if p.startswith("/p/")]) == before


@case
def two_installs_at_once():
    routes["/p/slow2"] = {"body_file": str(d / "good.tar.xz"), "chunk": 512, "delay": 0.2,
                          "stall_after": 1024}
    packages["slow2"] = packages["good"]
    manifest("slow2")
    server.set_routes(routes)
    root = rig.make_root(d, FAKE_APP, "R-two")
    _, answers, _ = drive([config("slow2", root), INSTALL, {"driver": "sleep", "ms": 200},
                           call(2, "install_desktop_update", {"confirmed": True, "version": "0.2.0"})])
    assert answers[2]["error"] == NOT_AVAILABLE, answers
    assert answers[1]["error"] == INSTALL_FAILED, answers


package("breaks", probe="break")
manifest("breaks")


@case
def a_new_program_that_cannot_start_rolls_current_back():
    server.set_routes(routes)
    root = rig.make_root(d, FAKE_APP, "R-breaks")
    process, answers, _ = drive([config("breaks", root), INSTALL])
    assert process.returncode == 0 and 1 not in answers
    old_log = root / "versions/0.1.0/launch.log"
    assert rig.wait_for(old_log), "the old version was not started again"
    assert json.loads(old_log.read_text().splitlines()[0])["args"] == ["--editor"]
    assert os.readlink(root / "current") == "versions/0.1.0"


for s in (server, plain, untrusted, wrong_name):
    s.stop()
shutil.rmtree(d, ignore_errors=True)
if failures:
    print(f"{len(failures)} failed: {', '.join(failures)}")
    sys.exit(1)
