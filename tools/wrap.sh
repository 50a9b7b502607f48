#!/usr/bin/env bash
# Wraps one's own AviUtl filter: reads its name and information from its own table, builds Tandrel
# for it for every instance count, and lays out one ready folder and one zip per count, with the
# filter's settings file <filter>.ini, when it has one, copied as each module's own.
# Usage: bash tools/wrap.sh PATH/TO/filter.auf [--out DIR] [--counts 4,2,3]
# (default DIR: build/wrapped/<filter name>; default counts: the TANDREL_INSTANCE_COUNTS of DIR/.build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage_text() {
  cat <<'TEXT'
usage: bash tools/wrap.sh PATH/TO/filter.auf [--out DIR] [--counts 4,2,3]
Builds Tandrel for one's own AviUtl filter: reads the filter's name and information from its own
table, builds Tandrel.auf for it for every instance count, and lays out DIR/n<N> (Tandrel.auf,
the filter as korvane.dll and its numbered copies, the filter's .ini as each module's own) and
DIR/Tandrel-n<N>.zip.
  --out DIR     where the folders and zips go (build/wrapped/<filter name>)
  --counts      the instance counts to build (those of DIR/.build, 4,2,3 at first)
  --help        this text
TEXT
}
usage() { usage_text >&2; exit 2; }
filter="" out="" counts_option=()
while [ $# -gt 0 ]; do
  case $1 in
    --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    --counts) [ $# -ge 2 ] || usage; counts_option=(-DTANDREL_INSTANCE_COUNTS="${2//,/;}"); shift 2 ;;
    -h|--help) usage_text; exit 0 ;;
    *) [ -z "$filter" ] || usage; filter=$1; shift ;;
  esac
done
[ -n "$filter" ] || usage
stem=$(basename "$filter"); stem=${stem%.*}
out=$(realpath -m "${out:-$root/build/wrapped/$stem}")
build=$out/.build
stage=$out/.staging
log=$build/wrap.log
# The first folder of the way to DIR that this wrap makes: a failed wrap removes it again, so that
# it leaves no empty (or half-built) folder behind.
created=""
for folder in "$out" $(p=$out; while [ "$p" != / ]; do p=$(dirname "$p"); echo "$p"; done); do
  [ -e "$folder" ] && break
  created=$folder
done

# What an earlier wrap left goes first: after a failure nothing here looks like a finished build.
rm -rf "$stage" "$out"/n[0-9] "$out"/Tandrel-n[0-9].zip
if [ ! -f "$filter" ]; then
  echo "wrap: $filter: no such file" >&2
  exit 1
fi
filter=$(cd "$(dirname "$filter")" && pwd)/$(basename "$filter")
# The filter's own settings file, as the filter alone reads it: each module reads <module>.ini.
ini=""
[ -f "$filter.ini" ] && ini=$filter.ini
mkdir -p "$out"
fail() {
  echo "wrap: $1" >&2
  if [ -f "$log" ]; then echo "wrap: the last lines of $log:" >&2; tail -n 30 "$log" >&2; fi
  exit 1
}

bash "$root/tools/setup.sh"
source "$root/tools/wine_env.sh"
start_wine_server
finish() {
  local status=$?
  rm -rf "$stage"
  if [ "$status" != 0 ] && [ -n "$created" ]; then rm -rf "$created"; fi
}
trap finish EXIT
mkdir -p "$build/wrapped_body"
: > "$log"

# First only the program that reads the filter's texts; the plug-ins need those texts to build.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${counts_option[@]}" >> "$log" 2>&1 ||
  fail "configuring $build failed"
cmake --build "$build" --target filter_texts -j"$(nproc)" >> "$log" 2>&1 || fail "building the text reader failed"
texts=$build/wrapped_body/body_texts.h
rm -f "$texts.new"
if ! wine "$build/release/filter_texts.exe" "$(winepath -w "$filter")" "$(winepath -w "$texts.new")" "$filter" \
    > /dev/null 2> "$build/filter_texts.err"; then
  grep -v '^[0-9a-f]*:fixme:' "$build/filter_texts.err" >&2 || true
  rm -f "$texts.new"
  exit 1
fi
# Rewritten only when changed, so that a second wrap of the same filter rebuilds nothing.
cmp -s "$texts.new" "$texts" 2>/dev/null && rm "$texts.new" || mv "$texts.new" "$texts"
body=$build/wrapped_body/korvane.dll
cmp -s "$filter" "$body" 2>/dev/null || cp "$filter" "$body"

cmake -S "$root" -B "$build" -DTANDREL_BODY_TEXTS="$texts" -DTANDREL_BODY_DLL="$body" >> "$log" 2>&1 ||
  fail "configuring $build for the filter failed"
counts=$(sed -n 's/^TANDREL_INSTANCE_COUNTS:STRING=//p' "$build/CMakeCache.txt" | tr ';' ' ')
[ -n "$counts" ] || fail "no TANDREL_INSTANCE_COUNTS in $build/CMakeCache.txt"
targets=()
for n in $counts; do targets+=(tandrel_zip_n"$n"); done
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)" >> "$log" 2>&1 || fail "building Tandrel for $filter failed"

# Staged first and moved into place at the end; with the filter's settings file beside every
# module, and packed again so that the zip holds them too.
mkdir -p "$stage"
for n in $counts; do
  cp -a "$build/dist/n$n" "$stage/n$n"
  cmp -s "$filter" "$stage/n$n/korvane.dll" || fail "$stage/n$n/korvane.dll is not $filter"
  if [ -n "$ini" ]; then
    for module in "$stage/n$n"/korvane*.dll; do cp "$ini" "$module.ini"; done
    cmake -DDIST="$stage/n$n" -DREADMES="$build/release/readmes" -DLICENSE="$root/LICENSE" -DZIP="$stage/Tandrel-n$n.zip" \
      -P "$root/release/pack.cmake" >> "$log" 2>&1 || fail "packing Tandrel-n$n.zip with $(basename "$ini") failed"
  else
    cp "$build/dist/Tandrel-n$n.zip" "$stage/Tandrel-n$n.zip"
  fi
done
for n in $counts; do
  mv "$stage/n$n" "$out/n$n"
  mv "$stage/Tandrel-n$n.zip" "$out/Tandrel-n$n.zip"
done

echo "Tandrel for $(basename "$filter") is ready:"
for n in $counts; do
  echo "  $out/n$n  (Tandrel.auf, korvane.dll and korvane-2.dll .. korvane-$n.dll)"
  echo "  $out/Tandrel-n$n.zip"
done
[ -z "$ini" ] || echo "Each module has a copy of $(basename "$ini") as its own settings file (korvane.dll.ini, korvane-2.dll.ini, ...)."
echo "Copy one folder into AviUtl's plugins folder, or give the zip to a user (readme inside)."
echo "Move the original $(basename "$filter") out of AviUtl's plugins folder: AviUtl would load that filter twice."
