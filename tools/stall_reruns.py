#!/usr/bin/env python3
"""Which failed tests the test command may run again, from CTest's full log of the run.

A failed test is run again only when its own output shows a stall outside the plug-in: its
watchdog's verdict says every thread state was idle or done (or no plug-in was loaded), a
watched program never printed its start line (it hung before its own code ran), or every test of
a program passed and it printed its end line (its own code was over) before the process crashed or
hung on its way out. A failed assertion, a stall inside the plug-in, or any other failure is
never run again.

Usage: stall_reruns.py LastTest.log LastTestsFailed.log
Prints one line per failed test: "rerun<TAB>name<TAB>evidence" or "keep<TAB>name<TAB>reason".
"""
import re
import sys

START_LINE = "TANDREL TEST START:"
END_LINE = "TANDREL TEST END:"
PASSED_LINE = re.compile(r"^\[  PASSED  \] ", re.M)
STALL_OUTSIDE_LINE = "TANDREL WATCHDOG VERDICT: stall outside the plug-in"
STALL_INSIDE_LINE = "TANDREL WATCHDOG VERDICT: stall inside the plug-in"
# The programs that print the start line and carry the watchdog: the test programs and the soak
# commands, all run under Wine. Only the program Wine runs counts (a script may be given a test
# program as an argument), and the emulated host's own tests carry no watchdog.
WATCHED_PROGRAM = re.compile(r'^"[^"]*wine" "[^"]*(?<!/emulated_host)/(tests|soak)/[^"/]+\.exe"')
ASSERTION = re.compile(r"^.*(Failure$|\[  FAILED  \] )", re.M)


def sections(log):
    """Test name -> (command line, output) for every test in the log."""
    found = {}
    pattern = re.compile(
        r"^\d+/\d+ Test: (?P<name>.*?)\n(?P<header>.*?)^Output:\n-+\n(?P<output>.*?)^<end of output>",
        re.M | re.S)
    for match in pattern.finditer(log):
        command = re.search(r"^Command: (.*)$", match.group("header"), re.M)
        found[match.group("name")] = (command.group(1) if command else "", match.group("output"))
    return found


def verdict(command, output):
    if ASSERTION.search(output):
        return "keep", "a failed assertion"
    if STALL_INSIDE_LINE in output:
        return "keep", "the watchdog saw a thread of the plug-in at work"
    if STALL_OUTSIDE_LINE in output:
        evidence = [line for line in output.splitlines() if line.startswith("TANDREL WATCHDOG")]
        return "rerun", " | ".join(evidence[:12])
    if END_LINE in output and PASSED_LINE.search(output):
        return "rerun", ("every test of the program passed and its own code had ended (end line) "
                         "before the process failed to end: Wine's process exit")
    if WATCHED_PROGRAM.search(command) and START_LINE not in output:
        lines = [line for line in output.splitlines() if line.strip()]
        shown = " | ".join(lines[:3]) if lines else "no output at all"
        return "rerun", "the program never reached its own code (no start line); output: " + shown
    return "keep", "no sign of a stall outside the plug-in"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], errors="replace") as file:
        tests = sections(file.read())
    with open(sys.argv[2], errors="replace") as file:
        failed = [line.split(":", 1)[1].strip() for line in file if ":" in line]
    for name in failed:
        if name not in tests:
            print("keep\t%s\tnot in the log" % name)
            continue
        action, reason = verdict(*tests[name])
        print("%s\t%s\t%s" % (action, name, reason))


if __name__ == "__main__":
    main()
