#!/usr/bin/env bash
# Every command a user runs answers --help with its usage on standard output and status 0, quickly
# and without building or playing anything.
# Usage: help_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One command a line: what runs, and a word its usage must hold.
commands=(
  "bash $source_dir/tools/main.sh --help|--frames"
  "bash $source_dir/tools/benchmark.sh --help|--bodies"
  "bash $source_dir/tools/test.sh --help|tools/test.sh"
  "bash $source_dir/tools/stress.sh --help|--minutes"
  "bash $source_dir/tools/soak.sh --help|--cycles"
  "bash $source_dir/tools/random_playback.sh --help|--requests"
  "bash $source_dir/tools/wrap.sh --help|--counts"
  "wine $build_dir/benchmark/clip_benchmark.exe --help|--fetch-cost"
  "wine $build_dir/emulated_host/main_job.exe --help|--input"
  "wine $build_dir/emulated_host/emuhost.exe --help|script"
  "wine $build_dir/soak/soak.exe --help|--frames"
  "wine $build_dir/soak/reload.exe --help|--cycles"
  "wine $build_dir/tests/random_playback_long.exe --help|--first-seed"
)
for entry in "${commands[@]}"; do
  command=${entry%|*} word=${entry##*|}
  status=0
  # No build, no setup and no run: a help that started one would outlast this.
  timeout 60 $command > "$work/out" 2> "$work/err" || status=$?
  [ "$status" -eq 0 ] || fail "$command: status $status (stderr: $(head -c 300 "$work/err"))"
  head -n 1 "$work/out" | tr -d '\r' | grep -q '^usage: ' || fail "$command: standard output does not begin with its usage"
  grep -qF -- "$word" "$work/out" || fail "$command: the usage does not name $word"
  grep -q 'usage:' "$work/err" && fail "$command: the usage went to standard error too"
  echo "ok: $command"
done
