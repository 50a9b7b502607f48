#!/usr/bin/env bash
# The long random playback: builds everything, then plays seeds through every build of both kinds
# until each has answered 100,000 requests, each compared with the body alone. Arguments go to
# the program, e.g. `bash tools/random_playback.sh --requests 20000 --first-seed 5000000`.
set -euo pipefail
for argument in "$@"; do
  case $argument in
    -h|--help)
      cat <<'TEXT'
usage: bash tools/random_playback.sh [options]
Builds everything, then plays seeds through every build of both kinds until each has answered
100,000 requests, each compared with the body alone. The options go to the program, e.g.
--requests 20000 --first-seed 5000000:
TEXT
      source "$(dirname "$0")/wine_env.sh"
      print_programs_help "$(cd "$(dirname "$0")/.." && pwd)" build/tests/random_playback_long.exe
      exit 0 ;;
  esac
done
source "$(dirname "$0")/build.sh"
cd "$root/build"
status=0
wine tests/random_playback_long.exe "$@" || status=1
TANDREL_PLUGIN_KIND=in_order wine tests/random_playback_long.exe "$@" || status=1
exit $status
