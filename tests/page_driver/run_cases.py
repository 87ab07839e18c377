#!/usr/bin/env python3
"""Runs the page driver on each case file and compares what it prints.

A case file holds one JSON object a line (blank lines and lines starting with
"#" are skipped):
  {"in": {...}}    a line fed to the driver
  {"out": {...}}   a line the driver must print
  {"like": {...}}  a line the driver must print that holds at least these keys
                   with these values (objects inside alike, arrays element by
                   element); for values a case cannot know, such as new ids
  {"file": {"path": "data/...", "text": "..."}}
                   a file written under the case's home before the driver starts
"{home}" in any expected text stands for that home folder.
Answers and driver replies are compared as a whole set, so asynchronous
answers may come in any order (each carries the id of its call). "like" lines
must match printed lines in file order, each one later than the one before,
so they also pin down an order. Event lines are ignored unless the case lists
some; then the events must be exactly those.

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


def holds(want, got):
    if isinstance(want, dict):
        return isinstance(got, dict) and all(k in got and holds(v, got[k]) for k, v in want.items())
    if isinstance(want, list):
        return (isinstance(got, list) and len(want) == len(got)
                and all(holds(w, g) for w, g in zip(want, got)))
    return canonical(want) == canonical(got)


def is_event(line):
    return isinstance(line, dict) and "event" in line


def read_case(path):
    inputs, expected, likes, files = [], [], [], []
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
        elif set(line) == {"like"}:
            likes.append(line["like"])
        elif set(line) == {"file"}:
            files.append(line["file"])
        else:
            raise SystemExit(f'{path}:{number}: a line is {{"in": ...}}, {{"out": ...}}, '
                             f'{{"like": ...}} or {{"file": ...}}')
    return inputs, expected, likes, files


def with_home(value, home):
    if isinstance(value, str):
        return value.replace("{home}", home)
    if isinstance(value, list):
        return [with_home(v, home) for v in value]
    if isinstance(value, dict):
        return {k: with_home(v, home) for k, v in value.items()}
    return value


def run_case(driver, path):
    inputs, expected, likes, files = read_case(path)
    with tempfile.TemporaryDirectory(prefix="bm-page-driver-") as home:
        for f in files:
            target = Path(home) / f["path"]
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(f["text"], encoding="utf-8")
        expected = with_home(expected, home)
        likes = with_home(likes, home)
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

    # Lines claimed by "like" lines take no part in the exact comparison.
    claimed, after = set(), -1
    exact = [canonical(x) for x in expected]
    for want in likes:
        found = next((i for i in range(after + 1, len(printed))
                      if canonical(printed[i]) not in exact and holds(want, printed[i])), None)
        if found is None:
            problems.append(f"missing in order: like {canonical(want)}")
            continue
        claimed.add(found)
        after = found
    printed = [line for i, line in enumerate(printed) if i not in claimed]

    def split(lines):
        events = sorted(canonical(x) for x in lines if is_event(x))
        others = sorted(canonical(x) for x in lines if not is_event(x))
        return events, others

    want_events, want_others = split(expected)
    got_events, got_others = split(printed)
    lists_events = bool(want_events) or any(is_event(x) for x in likes)
    if want_others != got_others:
        problems += [f"missing: {x}" for x in want_others if x not in got_others]
        problems += [f"unexpected: {x}" for x in got_others if x not in want_others]
        if not problems:
            problems.append(f"repeats differ: want {want_others}, got {got_others}")
    if lists_events and want_events != got_events:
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
