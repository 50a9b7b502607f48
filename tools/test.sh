#!/usr/bin/env bash
# The test command: installs what is missing, builds everything, runs every test under Wine.
set -euo pipefail
source "$(dirname "$0")/build.sh"
cd "$root/build"
ctest --output-on-failure -j"$(nproc)" --timeout 300
