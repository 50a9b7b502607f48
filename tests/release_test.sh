#!/usr/bin/env bash
# Unpacks each release zip and checks it against its dist folder, and checks that every readme's
# table of message-box codes holds exactly the codes the plug-in is compiled with.
# Usage: release_test.sh DIST_DIR CODE_LIST_EXE COUNT...   (DIST_DIR holds n<COUNT> and Tandrel-n<COUNT>.zip)
set -euo pipefail
dist_dir=$1 code_list_exe=$2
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

for count in "$@"; do
  dist=$dist_dir/n$count zip=$dist_dir/Tandrel-n$count.zip
  [ -f "$zip" ] || fail "$zip is missing"
  unpacked=$work/n$count
  mkdir -p "$unpacked"
  (cd "$unpacked" && cmake -E tar xf "$zip")
  top=$(ls -A "$unpacked")
  [ "$top" = "Tandrel-n$count" ] || fail "$zip: top level is '$top', not one folder Tandrel-n$count"
  inside=$unpacked/$top

  expected=$( (ls -A "$dist"; printf '%s\n' readme_en.txt readme_ja_utf8.txt readme_ja_sjis.txt) | sort)
  actual=$(ls -A "$inside" | sort)
  [ "$expected" = "$actual" ] || fail "$zip holds [$actual], expected [$expected]"
  for file in $(ls -A "$dist"); do
    cmp -s "$dist/$file" "$inside/$file" || fail "$zip: $file differs from $dist/$file"
  done
  for copy in $(seq 2 "$count"); do
    cmp -s "$inside/korvane.dll" "$inside/korvane-$copy.dll" || fail "$zip: korvane-$copy.dll is not korvane.dll"
  done

  # The Shift_JIS readme is the UTF-8 one in the host's code page, byte for byte after conversion.
  tail -c +4 "$inside/readme_ja_utf8.txt" > "$work/ja_utf8_without_bom"
  iconv -f CP932 -t UTF-8 "$inside/readme_ja_sjis.txt" | cmp -s - "$work/ja_utf8_without_bom" ||
    fail "$zip: readme_ja_sjis.txt is not readme_ja_utf8.txt in code page 932"
  for readme in readme_en.txt:ASCII readme_ja_sjis.txt:CP932; do
    readme_codes "$inside/${readme%%:*}" "${readme#*:}" > "$work/readme_codes"
    diff -u "$work/compiled_codes" "$work/readme_codes" >&2 ||
      fail "$zip: the code table of ${readme%%:*} is not the compiled list of codes"
  done
done
echo "release zips for $* match their dist folders and the list of codes"
