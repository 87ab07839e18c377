"""scripts/format --check on a small tree of its own: a formatter that is
missing or fails fails the check and is named, and a clean tree passes with
the versions it ran. The real clang-format-14 where one is wanted; Prettier is
a stand-in whose status each case sets.

    python3 tests/scripts/test_format_check.py
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# What scripts/format runs besides the formatters: the only commands on its PATH.
TOOLS = ("bash", "env", "git", "xargs", "sed", "sort", "grep", "cat", "mktemp", "cmp", "head",
         "tr", "nproc", "rm", "dirname")
FORMATTED = "int main() {\n  return 0;\n}\n"
UNFORMATTED = "int  main( ) {return 0;}\n"
FAILING_TOOL = "#!/bin/sh\n[ \"$1\" = --version ] && { echo 'clang-format version 14'; exit 0; }\n" \
               "echo 'cannot read .clang-format' >&2\nexit 1\n"
# The stand-in Prettier: its version, and for --check the status the case gives.
PRETTIER = "#!/bin/sh\n[ \"$1\" = --version ] && { echo 3.10.3; exit 0; }\nexit ${PRETTIER_STATUS:-0}\n"

# name, clang-format ("real", "failing" or None), Prettier's status (None: missing),
# a file that differs, the status expected, texts the output must hold
CASES = [
    ("a clean tree", "real", 0, False, 0, ["clang-format version 14", "Prettier 3.10.3"]),
    ("a file that differs", "real", 0, True, 1, ["needs clang-format: src/b.cpp"]),
    ("clang-format missing", None, 0, False, 1, ["clang-format-14 is missing"]),
    ("clang-format failing", "failing", 0, False, 1,
     ["clang-format-14 failed on 1 files", "cannot read .clang-format"]),
    ("Prettier missing", "real", None, False, 1, ["Prettier is missing"]),
    ("Prettier failing", "real", 2, False, 1, ["Prettier failed (status 2)"]),
    ("Prettier finding differences", "real", 1, False, 1, ["needs Prettier"]),
]


def tree(tmp, clang_format, prettier_status, differs):
    work = tmp / "tree"
    (work / "scripts").mkdir(parents=True)
    shutil.copy(ROOT / "scripts" / "format", work / "scripts" / "format")
    shutil.copy(ROOT / ".clang-format", work / ".clang-format")
    (work / "src").mkdir()
    (work / "src" / "a.cpp").write_text(FORMATTED)
    if differs:
        (work / "src" / "b.cpp").write_text(UNFORMATTED)
    (work / "web").mkdir()
    (work / "web" / "package.json").write_text("{}\n")
    if prettier_status is not None:
        bin_dir = work / "web" / "node_modules" / ".bin"
        bin_dir.mkdir(parents=True)
        (bin_dir / "prettier").write_text(PRETTIER)
        (bin_dir / "prettier").chmod(0o755)
    subprocess.run(["git", "init", "-q"], cwd=work, check=True)
    subprocess.run(["git", "add", "."], cwd=work, check=True)

    path = tmp / "bin"
    path.mkdir()
    for tool in TOOLS:
        (path / tool).symlink_to(shutil.which(tool))
    if clang_format == "real":
        (path / "clang-format-14").symlink_to(shutil.which("clang-format-14"))
    elif clang_format == "failing":
        (path / "clang-format-14").write_text(FAILING_TOOL)
        (path / "clang-format-14").chmod(0o755)
    env = {"PATH": str(path), "HOME": str(tmp), "PRETTIER_STATUS": str(prettier_status or 0),
           "BM_JOBS": "2"}
    return work, env


def main():
    failed = []
    for name, clang_format, prettier_status, differs, expected, texts in CASES:
        with tempfile.TemporaryDirectory(prefix="bm-format-") as tmp:
            work, env = tree(Path(tmp), clang_format, prettier_status, differs)
            done = subprocess.run([str(work / "scripts" / "format"), "--check"], cwd=work, env=env,
                                  capture_output=True, text=True, timeout=120)
            output = done.stdout + done.stderr
            missing = [t for t in texts if t not in output]
            if done.returncode != expected or missing:
                failed.append(name)
                print(f"FAILED {name}: status {done.returncode} (expected {expected}), "
                      f"missing {missing}, output:\n{output}")
            else:
                print(f"ok {name}")
    print(f"{len(CASES) - len(failed)} of {len(CASES)} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
