#!/usr/bin/env bash
# The stress command: random playback (every build, both kinds, each request compared with the
# body alone) in many processes at once for a set time, each with its watchdog. Prints the
# requests done, the failures and every stall with the thread states its watchdog named; a
# process that outlives its time without a report is looked at from Linux (its threads' states
# and kernel waits) and ended.
#   bash tools/stress.sh [--minutes M (10)] [--processes P (2 x cores)] [--watchdog-seconds S (20)]
set -euo pipefail
minutes=10
processes=$((2 * $(nproc)))
watchdog_seconds=20
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --processes) processes=$2; shift 2 ;;
    --watchdog-seconds) watchdog_seconds=$2; shift 2 ;;
    -h|--help)
      cat <<'TEXT'
usage: bash tools/stress.sh [--minutes M] [--processes P] [--watchdog-seconds S]
Builds everything, then plays random seeds through every build of both kinds in P processes at
once for M minutes, each request compared with the body alone, and prints the requests answered,
the failures and every stall with the thread states its watchdog named.
  --minutes M            how long (10)
  --processes P          processes at once (2 x the cores)
  --watchdog-seconds S   a process's watchdog time (20)
  --help                 this text
TEXT
      exit 0 ;;
    *) echo "usage: bash tools/stress.sh [--minutes M] [--processes P] [--watchdog-seconds S]" >&2; exit 2 ;;
  esac
done
source "$(dirname "$0")/build.sh"
out=$root/build/stress
rm -rf "$out"
# A copy of what the program reads (it finds the plug-ins and bodies beside its own folder), so
# that a rebuild meanwhile cannot change a file under a running process.
tree=$out/tree
mkdir -p "$tree/tests"
cp -r "$root/build/dist" "$root/build/in_order" "$tree/"
mkdir -p "$tree/sample_body"
cp "$root"/build/sample_body/*.dll "$tree/sample_body/"
cp "$root/build/tests/random_playback_long.exe" "$tree/tests/"
cd "$tree"
seconds=$((minutes * 60))
# Each process stops at the first seed boundary past its time; a long seed gets this much more,
# then the watchdog's own time, before the process counts as stuck without a report.
grace=$((120 + watchdog_seconds))

# The prefix's Wine server (see watch_wine_server): when it ends during the run, every process of
# the prefix is stranded at once, which no plug-in can do. Its first line is the server the run
# started on; every later one is an end.
watch_wine_server >"$out/server.log" 2>&1 &
watcher=$!
trap 'kill "$watcher" 2>/dev/null || true' EXIT

echo "stress: $processes processes for $minutes minutes on $(nproc) cores, watchdog after $watchdog_seconds s"
pids=()
kinds=()
started=$(date +%s)
for ((p = 0; p < processes; p++)); do
  kind=fetch_ahead
  [ $((p % 2)) -eq 1 ] && kind=in_order
  kinds+=("$kind")
  TANDREL_PLUGIN_KIND=$kind TANDREL_WATCHDOG_SECONDS=$watchdog_seconds \
    wine tests/random_playback_long.exe --seconds "$seconds" --requests 4000000000 \
      --first-seed $((20000000 + p * 1000000)) >"$out/$p.log" 2>&1 &
  pids+=($!)
done

# Waits for every process until its time and the grace are over; one still there is stuck.
deadline=$((started + seconds + grace))
for ((p = 0; p < processes; p++)); do
  pid=${pids[$p]}
  while kill -0 "$pid" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do sleep 2; done
  if kill -0 "$pid" 2>/dev/null; then
    {
      echo "STRESS: no report, still running $((($(date +%s) - started))) s after the start; its threads from Linux:"
      for task in /proc/"$pid"/task/*; do
        [ -d "$task" ] || continue
        echo "STRESS:   thread $(basename "$task") $(cat "$task/comm" 2>/dev/null):" \
          "state $(awk '{print $3}' "$task/stat" 2>/dev/null), kernel wait $(cat "$task/wchan" 2>/dev/null)," \
          "syscall $(cut -d' ' -f1 "$task/syscall" 2>/dev/null)"
      done
    } >>"$out/$p.log"
    kill -9 "$pid" 2>/dev/null || true
  fi
  set +e
  { wait "$pid"; } 2>/dev/null
  echo "STRESS: exit status $?" >>"$out/$p.log"
  set -e
done
elapsed=$(($(date +%s) - started))
sed -i 's/\r$//' "$out"/*.log  # Windows line ends

total=0
stalls=0
failed=0
for ((p = 0; p < processes; p++)); do
  log=$out/$p.log
  requests=$(awk '/^  n[0-9]+: [0-9]+ requests$/ {sum += $2} END {print sum + 0}' "$log")
  status=$(sed -n 's/^STRESS: exit status //p' "$log")
  total=$((total + requests))
  if grep -q "^TANDREL WATCHDOG\|^STRESS: no report" "$log"; then
    stalls=$((stalls + 1))
    echo "stress: process $p (${kinds[$p]}) STALLED, status $status, log $log:"
    grep "^TANDREL WATCHDOG\|^STRESS: no report\|^STRESS:   thread" "$log" | sed 's/^/    /'
    echo "    its last progress line: $(grep -v '^TANDREL\|^STRESS' "$log" | tail -1)"
  elif ! grep -q "^failures: " "$log"; then
    # A program whose Wine server is taken away may end with status 0 without finishing.
    stalls=$((stalls + 1))
    echo "stress: process $p (${kinds[$p]}) ENDED WITHOUT ITS SUMMARY, status $status, log $log:"
    echo "    its last line: $(grep -v '^STRESS' "$log" | tail -1)"
  elif [ "$status" != 0 ]; then
    failed=$((failed + 1))
    echo "stress: process $p (${kinds[$p]}) FAILED, status $status, log $log:"
    grep "^FAIL\|^failures\|^failing" "$log" | sed 's/^/    /'
  fi
done
kill "$watcher" 2>/dev/null || true
server_ends=$(tail -n +2 "$out/server.log" | wc -l)
echo "stress: the prefix's Wine server: $server_ends ends during the run ($out/server.log)"
tail -n +2 "$out/server.log" | sed 's/^/    /'
echo "stress: $processes processes, $((elapsed / 60)) min $((elapsed % 60)) s, $total requests through the plug-ins" \
  "(each also run through the body alone), $stalls stalls, $failed failed processes"
[ "$stalls" -eq 0 ] && [ "$failed" -eq 0 ]
