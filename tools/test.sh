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

set +e
ctest --output-on-failure -j"$(nproc)" --timeout 300 2>&1 | tee "$temporary/test_run.log"
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] && exit 0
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
