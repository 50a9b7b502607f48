#!/usr/bin/env python3
"""The test command's rerun judgement on a CTest log: which failures run again, which never do."""
import os
import subprocess
import sys
import tempfile

JUDGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "stall_reruns.py")
WATCHED = '"/usr/bin/wine" "/b/tests/playback_tests.exe" "--gtest_filter=X"'
START = "TANDREL TEST START: Z:\\b\\tests\\playback_tests.exe, process 40\n"
END = "TANDREL TEST END: process 40\n"
PASSED = "[  PASSED  ] 1 test.\n"
OUTSIDE = "TANDREL WATCHDOG VERDICT: stall outside the plug-in (every thread state idle or done)\n"
INSIDE = "TANDREL WATCHDOG VERDICT: stall inside the plug-in (a thread state is not idle or done)\n"

# name, command, output, expected action
CASES = [
    ("Assertion", WATCHED, START + "x.cpp:10: Failure\n[  FAILED  ] A.B\n" + END, "keep"),
    ("AssertionThenWatchdog", WATCHED, START + "x.cpp:10: Failure\n" + OUTSIDE, "keep"),
    ("StallInside", WATCHED, START + INSIDE, "keep"),
    ("StallOutside", WATCHED, START + OUTSIDE, "rerun"),
    ("NoStartLine", WATCHED, "", "rerun"),
    ("EndAfterEveryTestPassed", WATCHED, START + PASSED + END, "rerun"),
    ("PassedButNoEndLine", WATCHED, START + PASSED, "keep"),
    ("EndWithoutPassedTests", WATCHED, START + "soak: memory grew\n" + END, "keep"),
    ("UnwatchedWithoutStartLine", '"/usr/bin/bash" "/s/tests/wrap_test.sh"', "wrap: failed\n", "keep"),
    # A script given a test program as an argument is not that program (the release test's code list).
    ("ScriptGivenATestProgram", '"/usr/bin/bash" "/s/tests/release_test.sh" "/b/dist" "/b/tests/fatal_code_list.exe"',
     "FAIL: Tandrel.zip holds [LICENSE]\n", "keep"),
    # The emulated host's own tests carry no watchdog and print no start line.
    ("EmulatedHostTests", '"/usr/bin/wine" "/b/emulated_host/tests/emulated_host_tests.exe"', "Running main()\n",
     "keep"),
    ("SoakCommand", '"/usr/bin/wine" "/b/soak/reload.exe" "/b/dist" "--cycles" "30"', "", "rerun"),
]


def section(index, name, command, output):
    return ("%d/%d Test: %s\nCommand: %s\nDirectory: /b/tests\n\"%s\" start time: now\nOutput:\n"
            "----------------------------------------------------------\n%s<end of output>\n"
            "Test time =   1.00 sec\n" % (index, len(CASES), name, command, name, output))


def main():
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "LastTest.log")
        failed = os.path.join(folder, "LastTestsFailed.log")
        with open(log, "w") as file:
            for index, (name, command, output, _) in enumerate(CASES, 1):
                file.write(section(index, name, command, output))
        with open(failed, "w") as file:
            for index, (name, _, _, _) in enumerate(CASES, 1):
                file.write("%d:%s\n" % (index, name))
        lines = subprocess.run([sys.executable, JUDGE, log, failed], check=True, capture_output=True,
                               text=True).stdout.splitlines()
    decisions = {line.split("\t")[1]: line.split("\t")[0] for line in lines}
    wrong = [(name, decisions.get(name), expected) for name, _, _, expected in CASES
             if decisions.get(name) != expected]
    for name, got, expected in wrong:
        print("%s: judged %s, expected %s" % (name, got, expected))
    print("%d passed, %d failed" % (len(CASES) - len(wrong), len(wrong)))
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    main()
