"""The loopback rig: a throw-away CA, minisign keys, bundles and the update
server, all made at test time in a temporary folder."""
import io
import json
import lzma
import os
import shutil
import subprocess
import sys
import tarfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent


def run(*cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_certificates(d: Path):
    """A CA valid for one day, a server certificate for 127.0.0.1/localhost,
    one from an untrusted second CA and one for a wrong name."""
    def ca(name):
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-days", "1", "-subj", f"/CN={name}", "-keyout", d / f"{name}.key",
            "-out", d / f"{name}.pem")

    def leaf(name, issuer, san):
        run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-subj", f"/CN={name}", "-keyout", d / f"{name}.key", "-out", d / f"{name}.csr")
        (d / f"{name}.ext").write_text(f"subjectAltName={san}\n")
        run("openssl", "x509", "-req", "-in", d / f"{name}.csr", "-CA", d / f"{issuer}.pem",
            "-CAkey", d / f"{issuer}.key", "-CAcreateserial", "-days", "1",
            "-extfile", d / f"{name}.ext", "-out", d / f"{name}.pem")

    ca("ca")
    ca("other-ca")
    leaf("server", "ca", "IP:127.0.0.1,DNS:localhost")
    leaf("untrusted", "other-ca", "IP:127.0.0.1,DNS:localhost")
    leaf("wrong-name", "ca", "DNS:wrong.example")


class Keys:
    """A minisign key pair made with the minisign tool (no password)."""

    def __init__(self, d: Path, name: str):
        self.pub = d / f"{name}.pub"
        self.sec = d / f"{name}.key"
        run("minisign", "-G", "-W", "-p", self.pub, "-s", self.sec)
        import base64
        self.public_key = base64.b64encode(self.pub.read_bytes()).decode()

    def sign(self, file: Path, trusted: str, legacy=False) -> str:
        import base64
        sig = Path(str(file) + ".minisig")
        cmd = ["minisign", "-S", "-s", self.sec, "-m", file, "-x", sig, "-t", trusted]
        if legacy:
            cmd.append("-l")
        run(*cmd)
        return base64.b64encode(sig.read_bytes()).decode()


def bundle_json(version="0.2.0", **over):
    meta = {"name": "brindlemoor-capture", "version": version, "arch": "x86_64",
            "executable": "brindlemoor-capture"}
    meta.update(over)
    return json.dumps(meta).encode()


def add(tar, name, data=b"", mode=0o644, kind=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.linkname = link
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    tar.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)


def make_bundle(path: Path, fake_app: Path, version="0.2.0", meta=None, probe="ok",
                extra=None, program_mode=0o4755):
    """An xz tar of a bundle folder; `extra(tar)` adds hostile entries."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as tar:
        add(tar, "./bundle.json", meta if meta is not None else bundle_json(version))
        add(tar, "./brindlemoor-capture", fake_app.read_bytes(), program_mode)
        add(tar, "./fake-version", version.encode())
        add(tar, "./probe-mode", probe.encode())
        add(tar, "./share/", mode=0o755, kind=tarfile.DIRTYPE)
        add(tar, "./share/readme.txt", b"hello")
        if extra:
            extra(tar)
    path.write_bytes(lzma.compress(buffer.getvalue(), format=lzma.FORMAT_XZ))
    return path


class Server:
    def __init__(self, d: Path, cert: str, plain=False):
        self.routes = d / f"routes-{cert}.json"
        self.log = d / f"requests-{cert}.log"
        self.routes.write_text("{}")
        self.log.write_text("")
        cmd = [sys.executable, str(HERE / "update_server.py"), "--routes", str(self.routes),
               "--log", str(self.log)]
        cmd += ["--plain"] if plain else ["--cert", str(d / f"{cert}.pem"), "--key", str(d / f"{cert}.key")]
        self.process = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())
        self.origin = f"{'http' if plain else 'https'}://127.0.0.1:{self.port}"

    def set_routes(self, routes):
        self.routes.write_text(json.dumps(routes))

    def requests(self):
        return self.log.read_text().split()

    def stop(self):
        self.process.stdin.close()
        self.process.wait(10)


def make_root(d: Path, fake_app: Path, name="R"):
    """R with versions/0.1.0 running and current pointing at it."""
    root = d / name
    if root.exists():
        shutil.rmtree(root)
    (root / "versions/0.1.0").mkdir(parents=True)
    root.chmod(0o700)
    shutil.copy(fake_app, root / "versions/0.1.0/brindlemoor-capture")
    (root / "versions/0.1.0/fake-version").write_text("0.1.0")
    os.symlink("versions/0.1.0", root / "current")
    return root


def wait_for(path: Path, seconds=10.0):
    end = time.time() + seconds
    while time.time() < end:
        if path.exists() and path.read_text().strip():
            return True
        time.sleep(0.05)
    return False
