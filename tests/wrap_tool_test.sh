#!/usr/bin/env bash
# TandrelWrap.exe beside the Tandrel.auf for any filter, as a user runs it in AviUtl's plugins
# folder: the sample body and a filter renamed through its own settings file laid out and played
# frame for frame as they filter alone, another filter's files kept unless --replace, and every
# refusal with its reason, status 1 and the folder as it was. Japanese under code page 932.
# Usage: wrap_tool_test.sh BUILD_DIR EMUHOST_EXE COUNT...
set -euo pipefail
build=$1 emuhost=$2
shift 2
counts=("$@")
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/../tools/wine_env.sh"
work=$(mktemp -d)
read_only=""
trap '[ -z "$read_only" ] || chattr -i "$read_only"; rm -rf "$work"' EXIT
bodies=$build/sample_body

# Runs TandrelWrap.exe of a folder, in the locale $locale when set (Wine takes its code page from
# it); its output (both streams, CR removed) goes to $work/said.txt.
locale=""
tool() {
  local folder=$1
  shift
  local status=0
  env ${locale:+LC_ALL=$locale} wine "$folder/TandrelWrap.exe" "$@" < /dev/null > "$work/said" 2>&1 || status=$?
  tr -d '\r' < "$work/said" > "$work/said.txt"
  return $status
}
said() { grep -qF -- "$1" "$work/said.txt" || fail "$2: no '$1' in: $(cat "$work/said.txt")"; }
listing() { (cd "$1" && find . -type f -printf '%p %s\n' | sort && cat ./* 2> /dev/null | md5sum); }
tandrel_folder() {  # NAME COUNT: a plugins folder holding the unpacked zip for any filter
  local folder=$work/$1/plugins/Tandrel-any-n$2
  mkdir -p "$folder"
  cp "$build/dist-any/n$2/Tandrel.auf" "$build/dist-any/n$2/TandrelWrap.exe" "$folder/"
  echo "$folder"
}

# The filter laid out: korvane.dll and every copy are its bytes, each module's ini the filter's.
expect_laid_out() {  # FOLDER COUNT FILTER [INI]
  local folder=$1 count=$2 filter=$3 ini=${4:-}
  local expected
  expected=$( (echo Tandrel.auf TandrelWrap.exe korvane.dll; for k in $(seq 2 "$count"); do echo "korvane-$k.dll"; done
    if [ -n "$ini" ]; then echo korvane.dll.ini; for k in $(seq 2 "$count"); do echo "korvane-$k.dll.ini"; done; fi) |
    tr ' ' '\n' | sort)
  # The plug-in's own log, once it has played, is no part of the layout.
  [ "$(ls -A "$folder" | grep -vx Tandrel.log | sort)" = "$expected" ] || fail "$folder holds $(ls -A "$folder" | tr '\n' ' ')"
  for module in korvane.dll $(for k in $(seq 2 "$count"); do echo "korvane-$k.dll"; done); do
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
  [ "$status" = 0 ] || { echo "$1: status $status; its messages:"; grep -v ':fixme:' "$work/play.err" | tail -n 40; } >&2
}
expect_plays_as_alone() {  # FOLDER NAME-SHOWN
  local folder=$1 name=$2
  play "$folder/korvane.dll" > "$work/alone"
  play "$folder/Tandrel.auf" > "$work/wrapped"
  [ "$(grep -c '^proc .* called 1 value 1 ' "$work/alone")" = 18 ] || fail "the filter alone did not filter 18 frames"
  diff -u <(grep '^proc ' "$work/alone") <(grep '^proc ' "$work/wrapped") >&2 ||
    fail "$folder: other pictures than the filter alone"
  grep -qx "table flag 0x[0-9a-f]* name $name" "$work/wrapped" || fail "$folder shows: $(head -1 "$work/wrapped")"
  grep -qx 'exit called 1 value 1' "$work/wrapped" || fail "$folder did not run to its end: $(tail -1 "$work/wrapped")"
}

ini_text=$'[Korvane]\r\nname=Korvane renamed\r\n'
for count in "${counts[@]}"; do
  folder=$(tandrel_folder "n$count" "$count")
  plugins=$(dirname "$folder")
  cp "$bodies/korvane.dll" "$plugins/korvane_sample.auf"
  tool "$folder" "$(winepath -w "$plugins/korvane_sample.auf")" || fail "n$count: the sample body: $(cat "$work/said.txt")"
  said "is laid out for $count instances" "n$count"
  said "Now move the original $(winepath -w "$plugins/korvane_sample.auf") out of AviUtl's plugins folder" "n$count"
  expect_laid_out "$folder" "$count" "$plugins/korvane_sample.auf"
  expect_plays_as_alone "$folder" Korvane

  # Another filter, renamed through its settings file: refused over the sample body, then replaced.
  cp "$bodies/korvane_ini_name.dll" "$plugins/renamed.auf"
  printf '%s' "$ini_text" > "$plugins/renamed.auf.ini"
  before=$(listing "$folder")
  if tool "$folder" "$plugins/renamed.auf"; then fail "n$count: replaced another filter without --replace"; fi
  said "korvane.dll beside TandrelWrap.exe is another filter than $plugins/renamed.auf" "n$count"
  said "TandrelWrap.exe --replace \"$plugins/renamed.auf\"" "n$count"
  [ "$(listing "$folder")" = "$before" ] || fail "n$count: a refused wrap changed the folder"
  tool "$folder" --replace "$plugins/renamed.auf" || fail "n$count: --replace: $(cat "$work/said.txt")"
  said "settings file $plugins/renamed.auf.ini is copied" "n$count"
  expect_laid_out "$folder" "$count" "$plugins/renamed.auf" "$plugins/renamed.auf.ini"
  expect_plays_as_alone "$folder" "Korvane renamed"

  # The sample body again, without a settings file: the renamed filter's settings go with it.
  tool "$folder" --replace "$plugins/korvane_sample.auf" || fail "n$count: back to the sample body"
  said "korvane.dll.ini removed" "n$count"
  expect_laid_out "$folder" "$count" "$plugins/korvane_sample.auf"
done

# The count from the argument, over the one of the Tandrel.auf beside.
first=${counts[0]}
folder=$(tandrel_folder argument "$first")
tool "$folder" "$bodies/korvane.dll" 8 || fail "count 8 from the argument: $(cat "$work/said.txt")"
expect_laid_out "$folder" 8 "$bodies/korvane.dll"
[ "$first" = 8 ] || said "the copies for 8 instances are written as asked, but the Tandrel.auf here runs $first" "count 8"

# Refusals, each in a folder ready for a filter: nothing may change there.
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
)
folder=$(tandrel_folder refusals "$first")
before=$(listing "$folder")
for refusal in "${refusals[@]}"; do
  read -r -a arguments <<< "${refusal%%|*}"
  reason=${refusal#*|}
  status=0
  tool "$folder" "${arguments[@]}" || status=$?
  [ "$status" = 1 ] || fail "${refusal%%|*}: status $status"
  said "$reason" "${refusal%%|*}"
  said "Nothing was changed." "${refusal%%|*}"
  [ "$(listing "$folder")" = "$before" ] || fail "${refusal%%|*}: refused, but the folder changed"
done
status=0
tool "$folder" || status=$?
[ "$status" = 2 ] || fail "no argument: status $status"
said "Drop the filter file (.auf) on TandrelWrap.exe" "no argument"

# Beside no Tandrel.auf, or one built for one filter only.
lonely=$work/lonely
mkdir -p "$lonely"
cp "$build/dist-any/n$first/TandrelWrap.exe" "$lonely/"
if tool "$lonely" "$bodies/korvane.dll"; then fail "wrapped beside no Tandrel.auf without a count"; fi
said "There is no Tandrel.auf beside TandrelWrap.exe" "no Tandrel.auf"
[ "$(ls -A "$lonely")" = TandrelWrap.exe ] || fail "beside no Tandrel.auf: $(ls -A "$lonely" | tr '\n' ' ')"
cp "$build/dist/n$first/Tandrel.auf" "$lonely/"
if tool "$lonely" "$bodies/korvane.dll"; then fail "wrapped beside a Tandrel.auf for one filter"; fi
said "is built for one filter only and stops with code 2729 for any other" "Tandrel.auf for one filter"
rm "$lonely/Tandrel.auf"
tool "$lonely" "$bodies/korvane.dll" "$first" || fail "beside no Tandrel.auf with a count: $(cat "$work/said.txt")"
expect_laid_out_without_plugin=$( (echo TandrelWrap.exe korvane.dll; for k in $(seq 2 "$first"); do echo "korvane-$k.dll"; done) | tr ' ' '\n' | sort)
[ "$(ls -A "$lonely" | sort)" = "$expect_laid_out_without_plugin" ] || fail "with a count: $(ls -A "$lonely" | tr '\n' ' ')"

# A folder that cannot be written (immutable even for root): refused, nothing left in it.
folder=$(tandrel_folder read_only "$first")
before=$(listing "$folder")
chattr +i "$folder" && read_only=$folder
if tool "$folder" "$bodies/korvane.dll"; then fail "wrapped into a read-only folder"; fi
said "korvane.dll.new cannot be written (Windows error 5)" "read-only folder"
said "Nothing was changed." "read-only folder"
chattr -i "$folder" && read_only=""
[ "$(listing "$folder")" = "$before" ] || fail "read-only folder: $(ls -A "$folder" | tr '\n' ' ')"

# Japanese, in the code page AviUtl's users run.
folder=$(tandrel_folder japanese "$first")
japanese() { locale=ja_JP.UTF-8 tool "$@"; }
if japanese "$folder" "$bodies/korvane_table_list.dll"; then fail "Japanese: accepted a list of filters"; fi
iconv -f CP932 -t UTF-8 "$work/said.txt" > "$work/said.utf8" || fail "Japanese: not code page 932: $(cat "$work/said.txt")"
grep -qF "には複数のフィルタが入っています (GetFilterTableList をエクスポートしています)" "$work/said.utf8" ||
  fail "Japanese refusal: $(cat "$work/said.utf8")"
grep -qF "何も変更していません。" "$work/said.utf8" || fail "Japanese refusal: $(cat "$work/said.utf8")"
japanese "$folder" "$bodies/korvane.dll" || fail "Japanese: the sample body"
iconv -f CP932 -t UTF-8 "$work/said.txt" > "$work/said.utf8"
grep -qF "インスタンス用に TandrelWrap.exe と同じフォルダに配置しました" "$work/said.utf8" || fail "Japanese: $(cat "$work/said.utf8")"
grep -qF "plugins フォルダの外へ移してください" "$work/said.utf8" || fail "Japanese: $(cat "$work/said.utf8")"
expect_laid_out "$folder" "$first" "$bodies/korvane.dll"

echo "TandrelWrap: ${counts[*]} laid out and played as alone; ${#refusals[@]} refusals, read-only folder, Japanese"
