#!/usr/bin/env python3
"""Reads the JUnit files that ctest writes (ctest --output-junit FILE).

  ctest-junit.py count FILE [RERUN]
      prints "PASSED FAILED SKIPPED"; a test that RERUN holds counts as it
      ended there. Disabled tests are not counted.
  ctest-junit.py ended-at-exit FILE
      prints, one a line, the failed tests whose own GoogleTest summary says
      they passed (the process was killed, timed out or crashed as it
      exited), and those that printed nothing at all (the process never
      reached the test program's first line).
  ctest-junit.py exact-pattern NAME...
      prints the ctest -R expression that selects exactly these tests.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

# GoogleTest's closing lines: "[  PASSED  ] 1 test." and, when any failed,
# "[  FAILED  ] ...".
PASSED_LINE = re.compile(r"^\[  PASSED  \] [1-9][0-9]* tests?\.$", re.MULTILINE)
FAILED_LINE = re.compile(r"^\[  FAILED  \]", re.MULTILINE)


def test_cases(path):
    """(name, status, skip reason or None, output) for each test of the file."""
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        skipped = case.find("skipped")
        output = case.findtext("system-out") or ""
        yield case.get("name"), case.get("status"), None if skipped is None else skipped.get("message", ""), output


def outcome(status, skip_reason):
    """'passed', 'failed', 'skipped' or None (disabled, not counted)."""
    if status == "run":
        return "passed"
    if status == "disabled":
        return None
    # ctest writes tests that never started (no executable, a fixture that
    # failed) as skipped too; only the test's own skip is one.
    if status == "notrun" and skip_reason is not None and skip_reason.startswith("SKIP_"):
        return "skipped"
    return "failed"


def count(path, rerun_path=None):
    outcomes = {name: outcome(status, reason) for name, status, reason, _ in test_cases(path)}
    if rerun_path:
        rerun = {name: outcome(status, reason) for name, status, reason, _ in test_cases(rerun_path)}
        outcomes.update((name, rerun[name]) for name in outcomes.keys() & rerun.keys())
    totals = [sum(1 for result in outcomes.values() if result == kind) for kind in ("passed", "failed", "skipped")]
    print(*totals)


def ended_at_exit(path):
    for name, status, _, output in test_cases(path):
        if status != "fail":
            continue
        passed_then_killed = PASSED_LINE.search(output) and not FAILED_LINE.search(output)
        never_started = not output.strip()
        if passed_then_killed or never_started:
            print(name)


def exact_pattern(names):
    print("^(" + "|".join(re.sub(r"([][\\.*+?^$(){}|])", r"\\\1", name) for name in names) + ")$")


def main(argv):
    if len(argv) in (3, 4) and argv[1] == "count":
        count(*argv[2:])
    elif len(argv) == 3 and argv[1] == "ended-at-exit":
        ended_at_exit(argv[2])
    elif len(argv) > 2 and argv[1] == "exact-pattern":
        exact_pattern(argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
