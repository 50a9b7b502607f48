#!/usr/bin/env bash
# The main job: builds the plug-ins, shows the filter each presents in the emulated host, plays a
# clip through the body alone and each build in the benchmark, and then plays a generated clip
# through them in the main job, which writes pictures to look at.
set -euo pipefail
for argument in "$@"; do
  case $argument in
    -h|--help)
      cat <<'TEXT'
usage: bash tools/main.sh [benchmark options]
The main job: installs what is missing, builds the plug-ins, shows the filter each presents in the
emulated host, plays a clip through the body alone and each build in the benchmark, then plays a
generated clip through them (build/emulated_host/main_job.exe), which writes pictures to look at
in build/main_job/. The options go to the benchmark, e.g. --frames 120 --passes 16:
TEXT
      source "$(dirname "$0")/wine_env.sh"
      print_programs_help "$(cd "$(dirname "$0")/.." && pwd)" build/benchmark/clip_benchmark.exe
      exit 0 ;;
  esac
done
source "$(dirname "$0")/build.sh"
counts=$(sed -n 's/^TANDREL_INSTANCE_COUNTS:STRING=//p' "$root/build/CMakeCache.txt" | tr ';' ' ')
for n in $counts; do
  echo "== build/dist/n$n"
  wine "$root/build/emulated_host/emuhost.exe" show "$(winepath -w "$root/build/dist/n$n")"
done
wine "$root/build/benchmark/clip_benchmark.exe" "$(winepath -w "$root/build")" "$@"
echo "== main job"
wine "$root/build/emulated_host/main_job.exe" "$(winepath -w "$root/build")"
echo "Pictures: $root/build/main_job/before_after.png and $root/build/main_job/fps.png;"
echo "the filtered clip: $root/build/main_job/filtered.y4m; the release zips: $root/build/dist/Tandrel-n*.zip"
