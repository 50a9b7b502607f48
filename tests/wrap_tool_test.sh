#!/usr/bin/env bash
# TandrelWrap.exe as a user runs it: Tandrel.zip unpacked into AviUtl's plugins folder, the sample
# body laid out for 2, 5 and 8 instances and for the machine's own count, each played frame for
# frame as it filters alone; a filter renamed through its own settings file, another filter's
# files kept unless --replace, fewer copies than before leaving no earlier copy behind, a change
# that fails half way undone; the count of an earlier release's Tandrel.auf that fixed it; every
# refusal with its reason, status 1 and the folder as it was; --help; Japanese under code page 932.
# Usage: wrap_tool_test.sh BUILD_DIR EMUHOST_EXE
set -euo pipefail
build=$1 emuhost=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/../tools/wine_env.sh"
work=$(mktemp -d)
read_only=""
trap '[ -z "$read_only" ] || chattr -i "$read_only"; rm -rf "$work"' EXIT
bodies=$build/sample_body
zip=$build/dist/Tandrel.zip
[ -f "$zip" ] || fail "$zip is missing"

# Runs TandrelWrap.exe of a folder, in the locale $locale when set (Wine takes its code page from
# it); its output (both streams, CR removed) goes to $work/said.txt.
locale=""
tool() {
  local folder=$1
  shift
  local status=0
  env ${locale:+LC_ALL=$locale} wine "$folder/TandrelWrap.exe" "$@" < /dev/null > "$work/said" 2>&1 || status=$?
  tr -d '\r' < "$work/said" > "$work/said.txt"
  # Every way out of TandrelWrap says something: silence is Wine's (seen once on a loaded machine).
  [ -s "$work/said.txt" ] || fail "TandrelWrap.exe $* said nothing, status $status: it did not run to its end"
  return $status
}
said() { grep -qF -- "$1" "$work/said.txt" || fail "$2: no '$1' in: $(cat "$work/said.txt")"; }
listing() { (cd "$1" && find . -printf '%y %p %s\n' | sort && find . -type f -exec cat {} + 2> /dev/null | md5sum); }
tandrel_folder() {  # NAME: a plugins folder holding Tandrel.zip unpacked, as a user unpacks it
  local plugins=$work/$1/plugins
  mkdir -p "$plugins"
  (cd "$plugins" && cmake -E tar xf "$zip")
  [ -f "$plugins/Tandrel/Tandrel.auf" ] && [ -f "$plugins/Tandrel/TandrelWrap.exe" ] ||
    fail "Tandrel.zip unpacked holds: $(ls -R "$plugins" | tr '\n' ' ')"
  echo "$plugins/Tandrel"
}

# The filter laid out: korvane.dll and exactly count-1 copies, each the filter's bytes, each
# module's ini the filter's, and nothing else of a layout (no copy beyond, nothing aside).
expect_laid_out() {  # FOLDER COUNT FILTER [INI]
  local folder=$1 count=$2 filter=$3 ini=${4:-}
  local modules expected
  modules=$(echo korvane.dll; for k in $(seq 2 "$count"); do echo "korvane-$k.dll"; done)
  expected=$( (echo "$modules"; [ -z "$ini" ] || echo "$modules" | sed 's/$/.ini/') | sort)
  [ "$(ls -A "$folder" | grep -i '^korvane' | sort)" = "$expected" ] ||
    fail "$folder holds $(ls -A "$folder" | tr '\n' ' '), not $count modules"
  [ -z "$(ls -A "$folder" | grep -E '\.(new|old)$')" ] || fail "$folder: files left aside: $(ls -A "$folder" | tr '\n' ' ')"
  for module in $modules; do
    cmp -s "$filter" "$folder/$module" || fail "$folder/$module is not $filter"
    [ -z "$ini" ] || cmp -s "$ini" "$folder/$module.ini" || fail "$folder/$module.ini is not $ini"
  done
}

# A session through a target, one line per step: frames forward, a Radius change, jumps back.
steps=(table init update:0)
for frame in $(seq 0 13); do steps+=("proc:$frame"); done
steps+=(track:0=2 update:0 proc:9 proc:3 proc:4 proc:12 exit)
# A fatal box or a stall ends a session early: the comparison tells what is missing, and the
# session's own messages (a watchdog's among them) are shown with it.
play() {
  local status=0
  wine "$emuhost" script "$(winepath -w "$1")" --frames 14 "${steps[@]}" > "$work/play.out" 2> "$work/play.err" || status=$?
  tr -d '\r' < "$work/play.out"
  [ "$status" = 0 ] || { echo "$1: status $status; its steps and messages:"; tail -n 5 "$work/play.out"
    grep -v ':fixme:' "$work/play.err" | tail -n 40; } >&2
}
# Played as the filter alone plays, with the count the plug-in found beside it said in its log.
expect_plays_as_alone() {  # FOLDER NAME-SHOWN COUNT
  local folder=$1 name=$2 count=$3
  rm -f "$folder/Tandrel.log"
  play "$folder/korvane.dll" > "$work/alone"
  play "$folder/Tandrel.auf" > "$work/wrapped"
  [ "$(grep -c '^proc .* called 1 value 1 ' "$work/alone")" = 18 ] || fail "the filter alone did not filter 18 frames"
  diff -u <(grep '^proc ' "$work/alone") <(grep '^proc ' "$work/wrapped") >&2 ||
    fail "$folder: other pictures than the filter alone"
  grep -qx "table flag 0x[0-9a-f]* name $name" "$work/wrapped" || fail "$folder shows: $(head -1 "$work/wrapped")"
  grep -qx 'exit called 1 value 1' "$work/wrapped" || fail "$folder did not run to its end: $(tail -1 "$work/wrapped")"
  grep -qF "Tandrel: $count instances, korvane.dll to korvane-$count.dll" "$folder/Tandrel.log" ||
    fail "$folder: the log does not say $count instances: $(cat "$folder/Tandrel.log" 2> /dev/null)"
}

# The count asked for, and the machine's own: as many as its processors, 2 to 8, said.
for count in 2 5 8 default; do
  folder=$(tandrel_folder "n$count")
  plugins=$(dirname "$folder")
  cp "$bodies/korvane.dll" "$plugins/korvane_sample.auf"
  arguments=("$(winepath -w "$plugins/korvane_sample.auf")")
  [ "$count" = default ] || arguments+=("$count")
  tool "$folder" "${arguments[@]}" || fail "n$count: the sample body: $(cat "$work/said.txt")"
  if [ "$count" = default ]; then
    processors=$(sed -n -E 's/^This machine has ([0-9]+) processors: ([0-9]+) instances.*/\1/p' "$work/said.txt")
    count=$(sed -n -E 's/^This machine has ([0-9]+) processors: ([0-9]+) instances.*/\2/p' "$work/said.txt")
    [ "$processors" = "$(getconf _NPROCESSORS_ONLN)" ] || fail "default: processors '$processors': $(cat "$work/said.txt")"
    [ "$count" = "$((processors < 2 ? 2 : processors > 8 ? 8 : processors))" ] || fail "default: $count for $processors processors"
  else
    [ -z "$(grep 'This machine has' "$work/said.txt")" ] || fail "n$count: the machine's count said over the one asked for"
  fi
  said "is laid out for $count instances" "n$count"
  said "Now move the original $(winepath -w "$plugins/korvane_sample.auf") out of AviUtl's plugins folder" "n$count"
  expect_laid_out "$folder" "$count" "$plugins/korvane_sample.auf"
  expect_plays_as_alone "$folder" Korvane "$count"
done

# Another filter, renamed through its settings file: refused over the sample body, then replaced;
# then the sample body again, without a settings file: the renamed filter's settings go with it.
folder=$(tandrel_folder renamed)
plugins=$(dirname "$folder")
cp "$bodies/korvane.dll" "$plugins/korvane_sample.auf"
cp "$bodies/korvane_ini_name.dll" "$plugins/renamed.auf"
printf '%s' $'[Korvane]\r\nname=Korvane renamed\r\n' > "$plugins/renamed.auf.ini"
tool "$folder" "$plugins/korvane_sample.auf" 4 || fail "renamed: the sample body: $(cat "$work/said.txt")"
before=$(listing "$folder")
if tool "$folder" "$plugins/renamed.auf" 4; then fail "replaced another filter without --replace"; fi
said "korvane.dll beside TandrelWrap.exe is another filter than $plugins/renamed.auf" "renamed"
said "TandrelWrap.exe --replace \"$plugins/renamed.auf\"" "renamed"
[ "$(listing "$folder")" = "$before" ] || fail "renamed: a refused wrap changed the folder"
tool "$folder" --replace "$plugins/renamed.auf" 4 || fail "renamed: --replace: $(cat "$work/said.txt")"
said "settings file $plugins/renamed.auf.ini is copied" "renamed"
expect_laid_out "$folder" 4 "$plugins/renamed.auf" "$plugins/renamed.auf.ini"
expect_plays_as_alone "$folder" "Korvane renamed" 4
tool "$folder" --replace "$plugins/korvane_sample.auf" 4 || fail "renamed: back to the sample body"
said "korvane.dll.ini removed" "renamed"
expect_laid_out "$folder" 4 "$plugins/korvane_sample.auf"

# Fewer instances than the wrap before: from 8 of the renamed filter, with their settings files,
# down to 2 of the sample body, exactly two modules stay; the same filter again with fewer copies
# needs no --replace.
folder=$(tandrel_folder fewer)
plugins=$(dirname "$folder")
cp "$bodies/korvane.dll" "$plugins/korvane_sample.auf"
cp "$bodies/korvane_ini_name.dll" "$plugins/renamed.auf"
printf '%s' $'[Korvane]\r\nname=Korvane renamed\r\n' > "$plugins/renamed.auf.ini"
tool "$folder" "$plugins/renamed.auf" 8 || fail "fewer: 8 of the renamed filter: $(cat "$work/said.txt")"
expect_laid_out "$folder" 8 "$plugins/renamed.auf" "$plugins/renamed.auf.ini"
tool "$folder" --replace "$plugins/korvane_sample.auf" 2 || fail "fewer: --replace 8 down to 2: $(cat "$work/said.txt")"
said "korvane-8.dll removed (2 instances do not use it)" "fewer"
said "korvane-3.dll.ini removed (2 instances do not use it)" "fewer"
expect_laid_out "$folder" 2 "$plugins/korvane_sample.auf"
[ "$(ls -A "$folder" | grep -ci '\.dll$')" = 2 ] || fail "fewer: $(ls -A "$folder" | tr '\n' ' ')"
expect_plays_as_alone "$folder" Korvane 2
tool "$folder" "$plugins/korvane_sample.auf" 5 || fail "fewer: up to 5: $(cat "$work/said.txt")"
tool "$folder" "$plugins/korvane_sample.auf" 3 || fail "fewer: the same filter from 5 down to 3: $(cat "$work/said.txt")"
expect_laid_out "$folder" 3 "$plugins/korvane_sample.auf"

# A change that cannot be made whole is undone: a copy past the count that cannot be moved aside
# (its .old name is a folder with a file in it), and a module that cannot be put in place (its
# name is a folder) after others were; the folder is as it was, the renamed filter's files included.
folder=$(tandrel_folder undone)
plugins=$(dirname "$folder")
cp "$bodies/korvane.dll" "$plugins/korvane_sample.auf"
cp "$bodies/korvane_ini_name.dll" "$plugins/renamed.auf"
printf '%s' $'[Korvane]\r\nname=Korvane renamed\r\n' > "$plugins/renamed.auf.ini"
tool "$folder" "$plugins/renamed.auf" 8 || fail "undone: 8 of the renamed filter: $(cat "$work/said.txt")"
mkdir "$folder/korvane-6.dll.old" && touch "$folder/korvane-6.dll.old/held"
before=$(listing "$folder")
if tool "$folder" --replace "$plugins/korvane_sample.auf" 3; then fail "undone: a copy that cannot be moved aside"; fi
said "korvane-6.dll cannot be replaced or removed" "undone"
said "Nothing was changed." "undone"
[ "$(listing "$folder")" = "$before" ] || fail "undone: the folder changed: $(ls -A "$folder" | tr '\n' ' ')"
rm -r "$folder/korvane-6.dll.old"
tool "$folder" --replace "$plugins/renamed.auf" 2 || fail "undone: down to 2: $(cat "$work/said.txt")"
mkdir "$folder/korvane-3.dll"
before=$(listing "$folder")
if tool "$folder" --replace "$plugins/korvane_sample.auf" 4; then fail "undone: a module that cannot be put in place"; fi
said "korvane-3.dll cannot be replaced or removed" "undone"
said "Nothing was changed." "undone"
[ "$(listing "$folder")" = "$before" ] || fail "undone: the folder changed: $(ls -A "$folder" | tr '\n' ' ')"
rmdir "$folder/korvane-3.dll"
expect_laid_out "$folder" 2 "$plugins/renamed.auf" "$plugins/renamed.auf.ini"

# Refusals, each in a folder where a filter is laid out for 3: nothing may change there.
folder=$(tandrel_folder refusals)
tool "$folder" "$bodies/korvane.dll" 3 || fail "refusals: the sample body: $(cat "$work/said.txt")"
printf 'not a program\n' > "$work/text.auf"
head -c 4096 /dev/urandom > "$work/random.auf"
# The sample body with the machine of its PE header set to x64's.
python3 - "$bodies/korvane.dll" "$work/x64.auf" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3c)[0]
struct.pack_into("<H", data, pe + 4, 0x8664)
open(sys.argv[2], "wb").write(data)
PY
# Tandrel under another name, of this kind and of a build for one filter; AviUtl's other plug-ins.
cp "$folder/Tandrel.auf" "$work/parallel.auf"
cp "$build/dist/n4/Tandrel.auf" "$work/one_filter.auf"
for plugin in input.aui output.auo colour.auc language.aul OUTPUT.AUO; do cp "$bodies/korvane_no_export.dll" "$work/$plugin"; done
refusals=(
  "$work/missing.auf|$work/missing.auf cannot be read."
  "$work/text.auf|is not a Windows DLL (no MZ header)"
  "$work/random.auf|is not a Windows DLL"
  "$work/x64.auf|is built for machine 0x8664, not 32-bit x86 (AviUtl is 32-bit)"
  "$emuhost|is a 32-bit program, not a DLL"
  "$bodies/korvane_no_export.dll|exports no GetFilterTable: it is not an AviUtl filter"
  "$bodies/korvane_table_list.dll|holds several filters (it exports GetFilterTableList)"
  "$bodies/korvane.dll 9|The number of instances must be 2 to 8, not \"9\""
  "$bodies/korvane.dll 1|The number of instances must be 2 to 8, not \"1\""
  "$folder/Tandrel.auf|$folder/Tandrel.auf is Tandrel itself (it carries Tandrel's build marker), not a filter to wrap"
  "$work/parallel.auf|parallel.auf is Tandrel itself"
  "$work/one_filter.auf|one_filter.auf is Tandrel itself"
  "$folder/korvane.dll|$folder/korvane.dll is one of the modules laid out beside TandrelWrap.exe"
  "$folder/korvane-3.dll|korvane-3.dll is one of the modules laid out beside TandrelWrap.exe"
  "$folder/../Tandrel/KORVANE-2.DLL|KORVANE-2.DLL is one of the modules laid out beside TandrelWrap.exe"
  "$work/input.aui|input.aui is an AviUtl input plug-in (.aui), not a filter: it exports no GetFilterTable"
  "$work/output.auo|output.auo is an AviUtl output plug-in (.auo), not a filter"
  "$work/OUTPUT.AUO|OUTPUT.AUO is an AviUtl output plug-in (.auo), not a filter"
  "$work/colour.auc|colour.auc is an AviUtl colour-space plug-in (.auc), not a filter"
  "$work/language.aul|language.aul is an AviUtl language plug-in (.aul), not a filter"
)
before=$(listing "$folder")
for refusal in "${refusals[@]}"; do
  read -r -a arguments <<< "${refusal%%|*}"
  reason=${refusal#*|}
  status=0
  tool "$folder" "${arguments[@]}" || status=$?
  [ "$status" = 1 ] || fail "${refusal%%|*}: status $status: $(cat "$work/said.txt")"
  said "$reason" "${refusal%%|*}"
  said "Nothing was changed." "${refusal%%|*}"
  [ "$(listing "$folder")" = "$before" ] || fail "${refusal%%|*}: refused, but the folder changed"
done
status=0
tool "$folder" || status=$?
[ "$status" = 2 ] || fail "no argument: status $status"
said "Drop the filter file (.auf) on TandrelWrap.exe" "no argument"
# --help: the usage on standard output, nothing on standard error, status 0.
status=0
wine "$folder/TandrelWrap.exe" --help < /dev/null > "$work/help.out" 2> "$work/help.err" || status=$?
[ "$status" = 0 ] || fail "--help: status $status"
grep -qF "TandrelWrap.exe [--replace] PATH\\filter.auf [N]" "$work/help.out" || fail "--help printed: $(cat "$work/help.out")"
[ -z "$(grep -v ':fixme:' "$work/help.err")" ] || fail "--help wrote to standard error: $(cat "$work/help.err")"
[ "$(listing "$folder")" = "$before" ] || fail "--help changed the folder"

# Beside no Tandrel.auf, or one built for one filter only.
lonely=$work/lonely
mkdir -p "$lonely"
cp "$folder/TandrelWrap.exe" "$lonely/"
if tool "$lonely" "$bodies/korvane.dll"; then fail "wrapped beside no Tandrel.auf without a count"; fi
said "There is no Tandrel.auf beside TandrelWrap.exe" "no Tandrel.auf"
[ "$(ls -A "$lonely")" = TandrelWrap.exe ] || fail "beside no Tandrel.auf: $(ls -A "$lonely" | tr '\n' ' ')"
cp "$build/dist/n4/Tandrel.auf" "$lonely/"
if tool "$lonely" "$bodies/korvane.dll"; then fail "wrapped beside a Tandrel.auf for one filter"; fi
said "is built for one filter only and stops with code 2729 for any other" "Tandrel.auf for one filter"
rm "$lonely/Tandrel.auf"
tool "$lonely" "$bodies/korvane.dll" 3 || fail "beside no Tandrel.auf with a count: $(cat "$work/said.txt")"
[ "$(ls -A "$lonely" | sort | tr '\n' ' ')" = "TandrelWrap.exe korvane-2.dll korvane-3.dll korvane.dll " ] ||
  fail "with a count: $(ls -A "$lonely" | tr '\n' ' ')"

# Beside a Tandrel.auf for any filter of an earlier release, whose build fixed the count (4): that
# count is the default, and another one asked for is written with a note.
folder=$(tandrel_folder fixed_count)
python3 - "$build/dist/n4/Tandrel.auf" "$folder/Tandrel.auf" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
fixed_for_one_filter = bytes([1, 0, 4, 0, 0, 0])  # layout 1, 4 instances, the texts it was built for
assert data.count(fixed_for_one_filter) == 1, "the build marker is not found once"
at = data.find(fixed_for_one_filter)
data[at + 4] = 1  # the copies checked against the body it loads
open(sys.argv[2], "wb").write(data)
PY
tool "$folder" "$bodies/korvane.dll" || fail "fixed count: $(cat "$work/said.txt")"
said "is laid out for 4 instances" "fixed count"
[ -z "$(grep 'This machine has' "$work/said.txt")" ] || fail "fixed count: the machine's count said: $(cat "$work/said.txt")"
expect_laid_out "$folder" 4 "$bodies/korvane.dll"
tool "$folder" "$bodies/korvane.dll" 6 || fail "fixed count, 6 asked for: $(cat "$work/said.txt")"
said "the copies for 6 instances are written as asked, but the Tandrel.auf here runs 4" "fixed count, 6 asked for"
expect_laid_out "$folder" 6 "$bodies/korvane.dll"

# A folder that cannot be written (immutable even for root): refused, nothing left in it.
folder=$(tandrel_folder read_only)
before=$(listing "$folder")
chattr +i "$folder" && read_only=$folder
if tool "$folder" "$bodies/korvane.dll" 3; then fail "wrapped into a read-only folder"; fi
said "korvane.dll.new cannot be written (Windows error 5)" "read-only folder"
said "Nothing was changed." "read-only folder"
chattr -i "$folder" && read_only=""
[ "$(listing "$folder")" = "$before" ] || fail "read-only folder: $(ls -A "$folder" | tr '\n' ' ')"

# Japanese, in the code page AviUtl's users run.
folder=$(tandrel_folder japanese)
japanese() { locale=ja_JP.UTF-8 tool "$@"; }
japanese_said() {
  iconv -f CP932 -t UTF-8 "$work/said.txt" > "$work/said.utf8" || fail "Japanese: not code page 932: $(cat "$work/said.txt")"
  grep -qF "$1" "$work/said.utf8" || fail "Japanese: no '$1' in: $(cat "$work/said.utf8")"
}
japanese_refusals=(
  "$bodies/korvane_table_list.dll|には複数のフィルタが入っています (GetFilterTableList をエクスポートしています)"
  "$folder/Tandrel.auf|は Tandrel 自身 (Tandrel のビルド情報があります) で、配置するフィルタではありません"
  "$work/input.aui|は AviUtl の入力プラグイン (.aui) で、フィルタではありません"
  "$work/language.aul|は AviUtl の言語プラグイン (.aul) で、フィルタではありません"
)
before=$(listing "$folder")
for refusal in "${japanese_refusals[@]}"; do
  if japanese "$folder" "${refusal%%|*}"; then fail "Japanese: accepted ${refusal%%|*}"; fi
  japanese_said "${refusal#*|}"
  japanese_said "何も変更していません。"
done
[ "$(listing "$folder")" = "$before" ] || fail "Japanese refusals changed the folder"
japanese "$folder" "$bodies/korvane.dll" 3 || fail "Japanese: the sample body"
japanese_said "インスタンス用に TandrelWrap.exe と同じフォルダに配置しました"
japanese_said "plugins フォルダの外へ移してください"
expect_laid_out "$folder" 3 "$bodies/korvane.dll"
if japanese "$folder" "$folder/korvane-2.dll"; then fail "Japanese: accepted its own module"; fi
japanese_said "は TandrelWrap.exe と同じフォルダに配置したモジュール (korvane.dll, korvane-2.dll, ...) の1つで"
japanese "$folder" "$bodies/korvane.dll" || fail "Japanese: the machine's count"
japanese_said "このマシンのプロセッサ数は"

echo "TandrelWrap: Tandrel.zip laid out for 2, 5, 8 and the machine's count and played as alone; fewer copies, undone changes, a fixed count, ${#refusals[@]} refusals, --help, read-only folder, Japanese"
