#!/usr/bin/env bash
# The main job: builds the three plug-ins, shows the filter each presents in the emulated host, and
# plays a generated clip through the body alone and through each build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
source "$root/tools/wine_env.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j"$(nproc)"
start_wine_server
for n in 4 2 3; do
  echo "== build/dist/n$n"
  wine "$root/build/emulated_host/emuhost.exe" show "$(winepath -w "$root/build/dist/n$n")"
done
wine "$root/build/benchmark/clip_benchmark.exe" "$(winepath -w "$root/build")" "$@"
