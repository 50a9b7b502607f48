#!/usr/bin/env bash
# The benchmark on its own, in full: every body setting, with and without the fetch cost, both
# kinds of every build. Arguments go to the benchmark, e.g. --frames 96 --rounds 5 --bodies heavy.
set -euo pipefail
source "$(dirname "$0")/build.sh"
# The machine may be shared: the load before and after tells how far to trust the figures.
echo "load: $(uptime)"
wine "$root/build/benchmark/clip_benchmark.exe" "$(winepath -w "$root/build")" \
  --bodies light,medium,heavy,model,model40,model90,chatty,cheapest,null --frames 48 "$@"
echo "load: $(uptime)"
