#!/usr/bin/env bash
# The soak command: builds everything, then loads and unloads each build 200 times and plays
# 10,000 frame requests through each, failing on any growth of memory, handles or threads.
# Arguments go to both programs, e.g. `bash tools/soak.sh --builds 4 --cycles 50 --frames 2000`.
set -euo pipefail
for argument in "$@"; do
  case $argument in
    -h|--help)
      cat <<'TEXT'
usage: bash tools/soak.sh [options]
Builds everything, then loads and unloads each build 200 times (soak/reload.exe) and plays 10,000
frame requests through each (soak/soak.exe), failing on any growth of memory, handles or
threads. The options go to both programs, e.g. --builds 4 --cycles 50 --frames 2000:
TEXT
      source "$(dirname "$0")/wine_env.sh"
      print_programs_help "$(cd "$(dirname "$0")/.." && pwd)" build/soak/reload.exe build/soak/soak.exe
      exit 0 ;;
  esac
done
source "$(dirname "$0")/build.sh"
cd "$root/build"
status=0
wine soak/reload.exe "$root/build/dist" "$@" || status=1
wine soak/soak.exe "$root/build/dist" "$@" || status=1
exit $status
