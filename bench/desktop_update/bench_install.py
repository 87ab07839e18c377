#!/usr/bin/env python3
"""Peak memory of an update install against the size of its package.

The page driver installs a signed bundle of SIZE MiB (incompressible data
beside the rig's stand-in program) from the loopback rig, once signed "ED"
(prehashed, checked while the package streams to staging) and once legacy
"Ed" (the file itself is signed, so it is read whole). Its peak resident
memory (ru_maxrss) is set against a driver that only checks for the update.

usage: bench_install.py PAGE_DRIVER FAKE_APP [--mib 64] [--runs 3]
"""
import argparse
import io
import json
import lzma
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests/desktop_update/rig"))
import rig  # noqa: E402

TEMPLATE = "/{{target}}/{{arch}}/{{current_version}}"


# Run from a fresh, small interpreter: a child forked from this one would
# count this process's pages (the package it made) in its peak.
MEASURE = """
import json, os, subprocess, sys
driver, feed = sys.argv[1], sys.argv[2]
with open(feed, "rb") as stdin:
    process = subprocess.Popen([driver, "--editor"], stdin=stdin, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    out = process.stdout.read().decode()
    _, status, usage = os.wait4(process.pid, 0)
print(json.dumps({"rss": usage.ru_maxrss, "code": os.waitstatus_to_exitcode(status), "out": out}))
"""


def peak_rss_kib(driver, lines, home):
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env.update({"XDG_CONFIG_HOME": str(home / "config"), "XDG_DATA_HOME": str(home / "data"),
                "HOME": str(home), "NO_PROXY": "127.0.0.1,localhost"})
    feed = home / "feed.jsonl"
    feed.write_text("".join(json.dumps(line) + "\n" for line in lines))
    done = subprocess.run([sys.executable, "-c", MEASURE, str(driver), str(feed)], env=env,
                          capture_output=True, text=True, check=True)
    result = json.loads(done.stdout)
    return result["rss"], result["code"], result["out"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("driver", type=Path)
    parser.add_argument("fake_app", type=Path)
    parser.add_argument("--mib", type=int, default=64)
    parser.add_argument("--runs", type=int, default=3)
    a = parser.parse_args()

    d = Path(tempfile.mkdtemp(prefix="bm-bench-install-"))
    rig.make_certificates(d)
    key = rig.Keys(d, "bench")
    server = rig.Server(d, "server")
    try:
        # Random bytes stay their size under xz: the package is SIZE MiB.
        payload = os.urandom(a.mib << 20)
        package = d / "bundle.tar.xz"
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as tar:
            for name, data, mode in [("./bundle.json", rig.bundle_json("0.2.0"), 0o644),
                                     ("./brindlemoor-capture", a.fake_app.read_bytes(), 0o755),
                                     ("./fake-version", b"0.2.0", 0o644),
                                     ("./share/payload", payload, 0o644)]:
                info = tarfile.TarInfo(name)
                info.size, info.mode = len(data), mode
                tar.addfile(info, io.BytesIO(data))
        package.write_bytes(lzma.compress(buffer.getvalue(), format=lzma.FORMAT_XZ, preset=0))
        del payload, buffer
        size_mib = package.stat().st_size / (1 << 20)
        trusted = "timestamp:1\tfile:bundle.tar.xz\tversion:0.2.0"
        signatures = {"ED": key.sign(package, trusted), "Ed": key.sign(package, trusted, legacy=True)}

        def config(case, root=None):
            line = {"driver": "update-config", "endpoint": f"{server.origin}/c/{case}" + TEMPLATE,
                    "publicKey": key.public_key, "caFile": str(d / "ca.pem"), "runningVersion": "0.1.0"}
            if root:
                line["installRoot"] = str(root)
                line["runningExecutable"] = str(root / "versions/0.1.0/brindlemoor-capture")
            return line

        routes = {"/p/bundle": {"body_file": str(package)}}
        for name, signature in signatures.items():
            routes[f"/c/{name}/"] = {"body": json.dumps({
                "version": "0.2.0", "platforms": {"linux-x86_64": {
                    "url": f"{server.origin}/p/bundle", "signature": signature}}})}
        server.set_routes(routes)
        check = {"id": 1, "command": "check_desktop_update", "args": {"request": {}}}
        install = {"id": 1, "command": "install_desktop_update",
                   "args": {"request": {"confirmed": True, "version": "0.2.0"}}}

        results = {}
        for run in range(a.runs):
            for label, case in [("check only", "ED"), ("install ED", "ED"), ("install Ed", "Ed")]:
                home = Path(tempfile.mkdtemp(dir=d))
                root = rig.make_root(d, a.fake_app, f"R-{run}-{case}") if label != "check only" else None
                lines = [config(case, root), install if root else check]
                rss, code, out = peak_rss_kib(a.driver, lines, home)
                if root:
                    ok = code == 0 and os.readlink(root / "current") == "versions/0.2.0"
                else:
                    ok = '"available":true' in out
                if not ok:
                    raise SystemExit(f"{label} did not succeed (exit {code}): {out[-400:]}")
                results.setdefault(label, []).append(rss / 1024)
        print(f"package {size_mib:.1f} MiB on disk ({a.mib} MiB of random data), {a.runs} runs; "
              f"load {os.getloadavg()[0]:.1f}")
        base = sorted(results["check only"])[len(results["check only"]) // 2]
        for label, values in results.items():
            median = sorted(values)[len(values) // 2]
            print(f"  {label:12s} peak RSS median {median:7.1f} MiB  (+{median - base:6.1f} over check only)"
                  f"  runs {', '.join(f'{v:.1f}' for v in values)}")
    finally:
        server.stop()
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
