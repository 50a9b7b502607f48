#!/usr/bin/env bash
# The benchmark on its own, in full: every body setting, with and without the fetch cost, both
# kinds of every build. Arguments go to the benchmark, e.g. --frames 96 --rounds 5 --bodies heavy.
set -euo pipefail
for argument in "$@"; do
  case $argument in
    -h|--help)
      cat <<'TEXT'
usage: bash tools/benchmark.sh [benchmark options]
The benchmark in full: builds, then plays every body setting with and without the fetch cost
through both kinds of every build (--bodies light,medium,heavy,model,chatty,cheapest,null
--frames 48 unless given). The options go to the benchmark, e.g. --frames 96 --rounds 5:
TEXT
      source "$(dirname "$0")/wine_env.sh"
      print_programs_help "$(cd "$(dirname "$0")/.." && pwd)" build/benchmark/clip_benchmark.exe
      exit 0 ;;
  esac
done
source "$(dirname "$0")/build.sh"
# The machine may be shared: the load before and after tells how far to trust the figures.
echo "load: $(uptime)"
wine "$root/build/benchmark/clip_benchmark.exe" "$(winepath -w "$root/build")" \
  --bodies light,medium,heavy,model,model40,model90,chatty,cheapest,null --frames 48 "$@"
echo "load: $(uptime)"
