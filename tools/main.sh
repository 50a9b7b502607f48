#!/usr/bin/env bash
# The main job: builds the three plug-ins, shows the filter each presents in the emulated host, and
# plays a generated clip through the body alone and through each build.
set -euo pipefail
source "$(dirname "$0")/build.sh"
for n in 4 2 3; do
  echo "== build/dist/n$n"
  wine "$root/build/emulated_host/emuhost.exe" show "$(winepath -w "$root/build/dist/n$n")"
done
wine "$root/build/benchmark/clip_benchmark.exe" "$(winepath -w "$root/build")" "$@"
