#!/usr/bin/env bash
# The test command: installs what is missing, builds everything, runs every test under Wine.
set -euo pipefail
source "$(dirname "$0")/build.sh"
cd "$root/build"
# Under load Wine now and then leaves a test process hanging at start-up or exit (one thread
# left waiting on the Wine server, no output at all); such a test passes when run again, so a
# failed test gets one more run. A test that fails twice fails the command.
ctest --output-on-failure -j"$(nproc)" --timeout 300 --repeat until-pass:2
