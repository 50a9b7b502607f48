#!/usr/bin/env bash
# The soak command: builds everything, then loads and unloads each build 200 times and plays
# 10,000 frame requests through each, failing on any growth of memory, handles or threads.
# Arguments go to both programs, e.g. `bash tools/soak.sh --builds 4 --cycles 50 --frames 2000`.
set -euo pipefail
source "$(dirname "$0")/build.sh"
cd "$root/build"
status=0
wine soak/reload.exe "$root/build/dist" "$@" || status=1
wine soak/soak.exe "$root/build/dist" "$@" || status=1
exit $status
