#!/usr/bin/env bash
# Unpacks each release zip and checks it against its dist folder, with the licence and the readmes;
# checks that every readme's table of message-box codes is the list the plug-in is compiled with,
# each in the readme's own language, and that the readmes say what a user looks for.
# With --any, the one zip for users too (Tandrel.zip beside them, against ANY_DIST_DIR).
# Usage: release_test.sh [--any ANY_DIST_DIR] [--license LICENSE] DIST_DIR CODE_LIST_EXE COUNT...
#   (DIST_DIR holds n<COUNT> and Tandrel-n<COUNT>.zip; LICENSE defaults to the one of these sources)
set -euo pipefail
any_dist_dir=""
license=$(cd "$(dirname "$0")/.." && pwd)/LICENSE
while [ $# -gt 0 ]; do
  case $1 in
    --any) any_dist_dir=$2; shift 2 ;;
    --license) license=$2; shift 2 ;;
    *) break ;;
  esac
done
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
# Each code's rows as the compiled list says them in one language (en: ASCII, ja: code page 932),
# and as a readme holds them: its code row and the two lines after it.
wine "$code_list_exe" --table en | tr -d '\r' > "$work/compiled_table_en"
wine "$code_list_exe" --table ja | tr -d '\r' > "$work/compiled_table_ja"
[ "$(grep -c '^[0-9]*  FATAL_' "$work/compiled_table_ja")" = "$(wc -l < "$work/compiled_codes")" ] ||
  fail "the code list program's Japanese table does not hold every code"
readme_table() {
  tr -d '\r' < "$1" | awk '/^[0-9]+  FATAL_[A-Z0-9_]+$/ { rows = 3 } rows > 0 { print; rows-- }'
}
[ -f "$license" ] || fail "no licence at $license"
grep -q "^MIT License" "$license" || fail "$license is not the MIT License"

# What each readme must say, one fixed text a line (UTF-8; the Japanese are looked for in the
# UTF-8 readme, which is the code page 932 one byte for byte after conversion).
cat > "$work/says_en" <<'TEXTS'
AviUtl 1.00 and 1.10
have not been tried yet
Undoing it
"007" stands in every box Tandrel shows
Report it where you downloaded Tandrel from
MIT License
the file LICENSE in this folder
TEXTS
cat > "$work/says_ja" <<'TEXTS'
AviUtl 1.00 と 1.10
まだ試していません
元に戻す
「007」は原因にかかわらず
Tandrel を入手した場所
MIT ライセンス
LICENSE ファイル
TEXTS
# What the readmes of the zips for any filter say beyond them: how to undo a wrap.
printf '%s\n' "Delete the files TandrelWrap.exe wrote" "Put your original filter" > "$work/says_en_any"
printf '%s\n' "TandrelWrap.exe が Tandrel のフォルダに書き込んだファイルを削除" "元のフィルタ" > "$work/says_ja_any"
says_all() {  # README TEXTS NAME
  local text
  while IFS= read -r text; do
    grep -qE -- "$text" "$1" || fail "$3 does not say: $text"
  done < "$2"
}

# Unpacks ZIP into the folder NAME and checks it holds the files of DIST, the licence, the readmes and
# the example Tandrel.ini, each readme with the compiled code table; the unpacked folder is $inside afterwards.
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
  expected=$( (echo "$dist_files"; printf '%s\n' LICENSE readme_en.txt readme_ja_utf8.txt readme_ja_sjis.txt Tandrel.ini) | sort)
  actual=$(ls -A "$inside" | sort)
  [ "$expected" = "$actual" ] || fail "$zip holds [$actual], expected [$expected]"
  cmp -s "$license" "$inside/LICENSE" || fail "$zip: LICENSE is not $license"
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
  readme_table "$inside/readme_en.txt" | diff -u "$work/compiled_table_en" - >&2 ||
    fail "$zip: readme_en.txt's code table is not the compiled list's English texts"
  readme_table "$inside/readme_ja_sjis.txt" | cmp -s "$work/compiled_table_ja" - ||
    fail "$zip: readme_ja_sjis.txt's code table is not the compiled list's Japanese texts"
  says_all "$inside/readme_en.txt" "$work/says_en" "$zip: readme_en.txt"
  says_all "$work/ja_utf8_without_bom" "$work/says_ja" "$zip: readme_ja_utf8.txt"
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
  says_all "$inside/readme_en.txt" "$work/says_en_any" "Tandrel.zip: readme_en.txt"
  says_all "$work/ja_utf8_without_bom" "$work/says_ja_any" "Tandrel.zip: readme_ja_utf8.txt"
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
