#!/usr/bin/env python3
"""Runs the page driver on each case file and compares what it prints.

A case file holds one JSON object a line (blank lines and lines starting with
"#" are skipped):
  {"in": {...}}    a line fed to the driver
  {"out": {...}}   a line the driver must print
Answers and driver replies are compared as a whole set, so asynchronous
answers may come in any order (each carries the id of its call). Event lines
are ignored unless the case lists some; then the events must be exactly those.

usage: run_cases.py PAGE_DRIVER CASES_DIR_OR_FILE...
"""
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path


def canonical(value):
    return json.dumps(value, sort_keys=True, ensure_ascii=False)


def read_case(path):
    inputs, expected = [], []
    for number, text in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not text.strip() or text.lstrip().startswith("#"):
            continue
        try:
            line = json.loads(text)
        except json.JSONDecodeError as error:
            raise SystemExit(f"{path}:{number}: {error}")
        if set(line) == {"in"}:
            inputs.append(line["in"])
        elif set(line) == {"out"}:
            expected.append(line["out"])
        else:
            raise SystemExit(f'{path}:{number}: a line is {{"in": ...}} or {{"out": ...}}')
    return inputs, expected


def run_case(driver, path):
    inputs, expected = read_case(path)
    with tempfile.TemporaryDirectory(prefix="bm-page-driver-") as home:
        env = dict(os.environ)
        env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
        env["XDG_DATA_HOME"] = os.path.join(home, "data")
        env["HOME"] = home
        feed = "".join(json.dumps(line, ensure_ascii=False) + "\n" for line in inputs)
        done = subprocess.run([driver], input=feed.encode("utf-8"), capture_output=True,
                              env=env, timeout=60)
    problems = []
    if done.returncode != 0:
        problems.append(f"exit code {done.returncode}: {done.stderr.decode(errors='replace')}")
    printed = []
    for text in done.stdout.decode("utf-8", errors="replace").splitlines():
        try:
            printed.append(json.loads(text))
        except json.JSONDecodeError:
            problems.append(f"not JSON: {text}")

    def split(lines):
        events = sorted(canonical(x) for x in lines if isinstance(x, dict) and "event" in x)
        others = sorted(canonical(x) for x in lines if not (isinstance(x, dict) and "event" in x))
        return events, others

    want_events, want_others = split(expected)
    got_events, got_others = split(printed)
    if want_others != got_others:
        problems += [f"missing: {x}" for x in want_others if x not in got_others]
        problems += [f"unexpected: {x}" for x in got_others if x not in want_others]
        if not problems:
            problems.append(f"repeats differ: want {want_others}, got {got_others}")
    if want_events and want_events != got_events:
        problems.append(f"events: want {want_events}, got {got_events}")
    return problems


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    driver = argv[1]
    cases = []
    for name in argv[2:]:
        p = Path(name)
        cases += sorted(p.glob("*.jsonl")) if p.is_dir() else [p]
    failed = 0
    for case in cases:
        problems = run_case(driver, case)
        print(f"{'ok  ' if not problems else 'FAIL'} {case.name}")
        for problem in problems:
            print(f"     {problem}")
        failed += bool(problems)
    print(f"{len(cases) - failed} of {len(cases)} cases passed")
    return 1 if failed or not cases else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
