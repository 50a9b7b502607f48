#!/usr/bin/env bash
# The test command: installs what is missing, builds everything, runs every test under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
source "$root/tools/wine_env.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j"$(nproc)"
start_wine_server
cd "$root/build"
ctest --output-on-failure -j"$(nproc)" --timeout 300
