#!/usr/bin/env bash
# Unpacks each release zip and checks it against its dist folder, and checks that every readme's
# table of message-box codes holds exactly the codes the plug-in is compiled with.
# With --any, the one zip for users too (Tandrel.zip beside them, against ANY_DIST_DIR).
# Usage: release_test.sh [--any ANY_DIST_DIR] DIST_DIR CODE_LIST_EXE COUNT...
#   (DIST_DIR holds n<COUNT> and Tandrel-n<COUNT>.zip)
set -euo pipefail
any_dist_dir=""
if [ "$1" = --any ]; then any_dist_dir=$2; shift 2; fi
dist_dir=$1 code_list_exe=$2
example_ini=$(dirname "$0")/../release/Tandrel.ini
shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "number name" per code, from the compiled list, and from each readme's table.
wine "$code_list_exe" | tr -d '\r' > "$work/compiled_codes"
[ -s "$work/compiled_codes" ] || fail "the code list program printed nothing"
readme_codes() {
  iconv -f "$2" -t UTF-8 "$1" | tr -d '\r' | sed -n -E 's/^([0-9]+)  (FATAL_[A-Z0-9_]+)$/\1 \2/p'
}

# Unpacks ZIP into the folder NAME and checks it holds the files of DIST, the readmes and the example
# Tandrel.ini, each readme with the compiled code table; the unpacked folder is $inside afterwards.
check_zip() {  # ZIP NAME DIST
  local zip=$1 name=$2 dist=$3
  [ -f "$zip" ] || fail "$zip is missing"
  local unpacked=$work/$name
  mkdir -p "$unpacked"
  (cd "$unpacked" && cmake -E tar xf "$zip")
  local top
  top=$(ls -A "$unpacked")
  [ "$top" = "$name" ] || fail "$zip: top level is '$top', not one folder $name"
  inside=$unpacked/$top

  # A Tandrel.log the tests left in the dist folder stays out of the zip.
  local dist_files
  dist_files=$(ls -A "$dist" | grep -vx Tandrel.log)
  local expected actual
  expected=$( (echo "$dist_files"; printf '%s\n' readme_en.txt readme_ja_utf8.txt readme_ja_sjis.txt Tandrel.ini) | sort)
  actual=$(ls -A "$inside" | sort)
  [ "$expected" = "$actual" ] || fail "$zip holds [$actual], expected [$expected]"
  for file in $dist_files; do
    cmp -s "$dist/$file" "$inside/$file" || fail "$zip: $file differs from $dist/$file"
  done

  cmp -s "$example_ini" "$inside/Tandrel.ini" || fail "$zip: Tandrel.ini is not release/Tandrel.ini"
  tr -d '\r' < "$inside/Tandrel.ini" | grep -qx 'mode=auto' || fail "$zip: Tandrel.ini does not say mode=auto"

  # The Shift_JIS readme is the UTF-8 one in the host's code page, byte for byte after conversion.
  tail -c +4 "$inside/readme_ja_utf8.txt" > "$work/ja_utf8_without_bom"
  iconv -f CP932 -t UTF-8 "$inside/readme_ja_sjis.txt" | cmp -s - "$work/ja_utf8_without_bom" ||
    fail "$zip: readme_ja_sjis.txt is not readme_ja_utf8.txt in code page 932"
  for readme in readme_en.txt:ASCII readme_ja_sjis.txt:CP932; do
    readme_codes "$inside/${readme%%:*}" "${readme#*:}" > "$work/readme_codes"
    diff -u "$work/compiled_codes" "$work/readme_codes" >&2 ||
      fail "$zip: the code table of ${readme%%:*} is not the compiled list of codes"
  done
}

# The line number of the first line holding TEXT in the English readme unpacked last.
line_of() { grep -nF -m1 -- "$1" "$inside/readme_en.txt" | cut -d: -f1; }

for count in "$@"; do
  check_zip "$dist_dir/Tandrel-n$count.zip" "Tandrel-n$count" "$dist_dir/n$count"
  for copy in $(seq 2 "$count"); do
    cmp -s "$inside/korvane.dll" "$inside/korvane-$copy.dll" || fail "Tandrel-n$count.zip: korvane-$copy.dll is not korvane.dll"
  done
  [ -z "$any_dist_dir" ] || [ -n "$(line_of "Tandrel.zip")" ] ||
    fail "Tandrel-n$count.zip: the readme does not point to Tandrel.zip for one's own filter"
done

if [ -n "$any_dist_dir" ]; then
  # One zip for every machine: the plug-in for any filter and TandrelWrap.exe, no zip per count.
  check_zip "$dist_dir/Tandrel.zip" Tandrel "$any_dist_dir"
  for file in Tandrel.auf TandrelWrap.exe; do
    [ -f "$inside/$file" ] || fail "Tandrel.zip holds no $file"
  done
  [ -z "$(ls "$dist_dir" | grep -E '^Tandrel-any')" ] || fail "zips per count beside Tandrel.zip: $(ls "$dist_dir")"
  # Windows first: unpack, drop the filter on TandrelWrap.exe, move the original, restart; then the codes.
  steps=("Unpack this zip into AviUtl's \"plugins\" folder" "on TandrelWrap.exe" "Move the original"
    "Start AviUtl" "Message-box codes")
  previous=0
  for step in "${steps[@]}"; do
    at=$(line_of "$step")
    [ -n "$at" ] && [ "$at" -gt "$previous" ] || fail "Tandrel.zip: readme_en.txt: '$step' not after the step before"
    previous=$at
  done
  [ -z "$(line_of "korvane-2.dll ... korvane-N.dll  numbered copies")" ] ||
    fail "Tandrel.zip: the readme lists the sample body's files"
fi
echo "release zips for $* and Tandrel.zip match their dist folders and the list of codes"
