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
      # The program's own options, from the program itself once it is built (--help builds nothing).
      root=$(cd "$(dirname "$0")/.." && pwd)
      for program in build/tests/random_playback_long.exe; do
        if [ -f "$root/$program" ]; then
          source "$root/tools/wine_env.sh"
          wine "$root/$program" --help 2> /dev/null | tr -d '\r'
        else
          echo "  ($program is not built yet: bash tools/build.sh builds it)"
        fi
      done
      exit 0 ;;
  esac
done
source "$(dirname "$0")/build.sh"
cd "$root/build"
status=0
wine tests/random_playback_long.exe "$@" || status=1
TANDREL_PLUGIN_KIND=in_order wine tests/random_playback_long.exe "$@" || status=1
exit $status
