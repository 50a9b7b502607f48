#!/usr/bin/env bash
# Wraps a filter that is not the sample body with tools/wrap.sh, plays a clip through every wrapped
# build and through that filter alone in the emulated host (same pictures, frame by frame), checks
# the zips, and then that every file wrap.sh must refuse is refused with nothing left behind.
# Usage: wrap_test.sh SOURCE_DIR BUILD_DIR EMUHOST_EXE CODE_LIST_EXE COUNT...
set -euo pipefail
source_dir=$1 build=$2 emuhost=$3 code_list_exe=$4
shift 4
counts=("$@")
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$source_dir/tools/wine_env.sh"
out=$build/wrap_test
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The filter beside its own settings file, which must travel with it as every module's.
filter=$work/other.auf
cp "$build/sample_body/korvane_other_texts.dll" "$filter"
printf '[Korvane]\r\nStrength=70\r\n' > "$filter.ini"

count_list=$(IFS=,; echo "${counts[*]}")
bash "$source_dir/tools/wrap.sh" "$filter" --out "$out" --counts "$count_list" > "$work/wrap.out" 2>&1 || { cat "$work/wrap.out" >&2; fail "wrap.sh failed"; }
for count in "${counts[@]}"; do
  grep -qF "$out/n$count " "$work/wrap.out" || fail "wrap.sh does not print where n$count is"
  expected=$( (echo Tandrel.auf korvane.dll korvane.dll.ini
    for k in $(seq 2 "$count"); do echo "korvane-$k.dll korvane-$k.dll.ini"; done) | tr ' ' '\n' | sort)
  [ "$(ls -A "$out/n$count" | sort)" = "$expected" ] || fail "n$count holds $(ls -A "$out/n$count" | tr '\n' ' ')"
  for body in "$out/n$count"/korvane*.dll; do
    cmp -s "$filter" "$body" || fail "$body is not the wrapped filter"
    cmp -s "$filter.ini" "$body.ini" || fail "$body.ini is not the filter's settings file"
  done
done
bash "$source_dir/tests/release_test.sh" "$out" "$code_list_exe" "${counts[@]}" || fail "the wrapped zips"

# The filter's own texts, not the sample body's, are what each build shows and accepts.
steps=(table init track:0=2 update:0)
for frame in $(seq 0 11); do steps+=("proc:$frame"); done
steps+=(exit)
run_script() {
  # A fatal box ends the run early; the comparison below tells what is missing.
  { wine "$emuhost" script "$(winepath -w "$1")" --frames 12 "${steps[@]}" 2> /dev/null || true; } | tr -d '\r'
}
run_script "$filter" > "$work/alone"
grep -q '^table .*name Korvane ' "$work/alone" || fail "the filter alone: $(head -1 "$work/alone")"
[ "$(grep -c '^proc .* called 1 value 1 ' "$work/alone")" = 12 ] || fail "the filter alone did not filter 12 frames"
for count in "${counts[@]}"; do
  run_script "$out/n$count/Tandrel.auf" > "$work/n$count"
  diff -u <(grep '^proc ' "$work/alone") <(grep '^proc ' "$work/n$count") >&2 ||
    fail "n$count gives other pictures than the filter alone"
  grep -qx 'exit called 1 value 1' "$work/n$count" || fail "n$count did not run to its end: $(tail -1 "$work/n$count")"
done
info=$(wine "$emuhost" show "$(winepath -w "$out/n${counts[0]}")" 2> /dev/null | tr -d '\r' | sed -n 's/^information //p')
[ "$info" = 'Korvane wrapped as another filter "2.0"' ] || fail "the wrapped build shows information '$info'"

# Refusals: each with its reason, a non-zero status, and no folder or zip left in the way.
printf 'not a program\n' > "$work/text.auf"
refusals=(
  "$work/missing.auf|no such file"
  "$work/text.auf|is not a Windows DLL"
  "$emuhost|is a 32-bit program, not a DLL"
  "$build/sample_body/korvane_no_export.dll|exports no GetFilterTable"
  "$build/sample_body/korvane_null_table.dll|GetFilterTable returned no table"
  "$build/sample_body/korvane_no_callbacks.dll|nothing to run in parallel"
  "$build/sample_body/korvane_long_information.dll|information is longer than 1023 bytes"
  "$build/sample_body/korvane_table_list.dll|holds several filters (it exports GetFilterTableList)"
)
for refusal in "${refusals[@]}"; do
  file=${refusal%%|*} reason=${refusal#*|}
  if bash "$source_dir/tools/wrap.sh" "$file" --out "$out" > "$work/refused" 2>&1; then
    fail "wrap.sh accepted $file"
  fi
  grep -qF "$reason" "$work/refused" || { cat "$work/refused" >&2; fail "$file: no '$reason' in the message"; }
  leftovers=$(cd "$out" && ls -d n[0-9] Tandrel-n[0-9].zip .staging 2> /dev/null || true)
  [ -z "$leftovers" ] || fail "$file: refused, but $leftovers left in $out"
done
# Into a folder that did not exist: a refused wrap leaves no folder on the way to it.
fresh=$work/fresh/wrapped
for file in "$work/text.auf" "$build/sample_body/korvane_table_list.dll"; do
  if bash "$source_dir/tools/wrap.sh" "$file" --out "$fresh" > "$work/refused" 2>&1; then fail "wrap.sh accepted $file"; fi
  [ ! -e "$work/fresh" ] || fail "$file: refused, but left $(find "$work/fresh" | head -3 | tr '\n' ' ') ..."
done
echo "wrapped filter: ${counts[*]} give the filter's own pictures; ${#refusals[@]} refusals"
