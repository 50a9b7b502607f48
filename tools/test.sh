#!/usr/bin/env bash
# The test command: installs what is missing, builds everything, runs every test under Wine once.
# A failed test runs again only when its output shows a stall outside the plug-in (its watchdog
# found every thread state idle or done, the program never printed its start line, or every test
# passed and the program printed its end line before its process failed to end); each such
# rerun is printed with that evidence. A failed assertion, a stall inside the plug-in or any other
# failure fails the command. The log ends with CTest's summary of the last run.
set -euo pipefail
case ${1:-} in
  -h|--help)
    cat <<'TEXT'
usage: bash tools/test.sh
Installs what is missing, builds everything in build/, and runs every test under Wine once; a
test that failed runs once more only when its output shows a stall outside the plug-in. The log
ends with CTest's summary. Takes no arguments; --help prints this text.
TEXT
    exit 0 ;;
esac
source "$(dirname "$0")/build.sh"
cd "$root/build"
temporary=Testing/Temporary
mkdir -p "$temporary"
rm -f "$temporary/LastTestsFailed.log"

watch_wine_server > "$temporary/wine_server.log" 2>&1 &
watcher=$!
set +e
ctest --output-on-failure -j"$(nproc)" --timeout 300 2>&1 | tee "$temporary/test_run.log"
status=${PIPESTATUS[0]}
set -e
kill "$watcher" 2>/dev/null || true
# The first line is the server the run started on; any later one is a server that ended under it.
server_ended() {
  [ "$(wc -l < "$temporary/wine_server.log")" -gt 1 ] || return 0
  echo
  echo "test.sh: the prefix's Wine server ENDED while the tests ran; every program then on it was stranded" \
    "(timeouts without a watchdog report, programs ending with status 0 and no output):"
  tail -n +2 "$temporary/wine_server.log" | head -n 5 | sed 's/^/    /'
}
if [ "$status" -eq 0 ]; then
  if [ -n "$(server_ended)" ]; then
    server_ended
    echo
    sed -n '/tests passed, .* tests failed out of/,$p' "$temporary/test_run.log"
  fi
  exit 0
fi
server_ended
if [ ! -s "$temporary/LastTestsFailed.log" ]; then
  exit "$status"  # CTest itself failed (no test list), nothing to judge
fi

decisions=$(python3 "$root/tools/stall_reruns.py" "$temporary/LastTest.log" "$temporary/LastTestsFailed.log")
reruns=()
kept=0
echo
echo "test.sh: failed tests, each judged by its own output:"
while IFS=$'\t' read -r action name reason; do
  if [ "$action" = rerun ]; then
    echo "test.sh: RERUN $name: stall outside the plug-in: $reason"
    reruns+=("$name")
  else
    echo "test.sh: FAILED $name: not run again: $reason"
    kept=$((kept + 1))
  fi
done <<< "$decisions"

if [ "$kept" -gt 0 ] || [ "${#reruns[@]}" -eq 0 ]; then
  echo "test.sh: $kept failed tests are real failures; ${#reruns[@]} stalled outside the plug-in; none runs again"
  echo
  # CTest's summary of this run, again at the end, where CI reads it.
  sed -n '/tests passed, .* tests failed out of/,$p' "$temporary/test_run.log"
  exit 1
fi

# Only the tests that stalled outside the plug-in, once more.
for name in "${reruns[@]}"; do
  awk -v n="$name" '{ i = index($0, ":"); if (substr($0, i + 1) == n) print }' "$temporary/LastTestsFailed.log"
done > "$temporary/LastTestsFailed.rerun"
mv "$temporary/LastTestsFailed.rerun" "$temporary/LastTestsFailed.log"
echo "test.sh: running ${#reruns[@]} tests once more"
ctest --output-on-failure --rerun-failed --timeout 300
