#!/usr/bin/env bash
# The main job on a generated clip, on a 4:2:0 and a 4:4:4 .y4m file, and on every input it must
# refuse, each refusal with its reason, a non-zero status and no output left behind.
# Usage: main_job_test.sh SOURCE_DIR BUILD_DIR MAIN_JOB_EXE COUNT...
set -euo pipefail
source_dir=$1 build=$2 main_job=$3
shift 3
counts=("$@")
[ ${#counts[@]} -gt 0 ] || { echo "usage: main_job_test.sh SOURCE_DIR BUILD_DIR MAIN_JOB_EXE COUNT..." >&2; exit 2; }
source "$source_dir/tools/wine_env.sh"
fail() {
  echo "FAIL: $*" >&2
  # The last run's own messages (Wine's among them), so that a run that ended early says how.
  if [ -s "${work:-}/stderr" ]; then
    echo "the main job's last messages:" >&2
    grep -v ':fixme:' "$work/stderr" | tail -n 20 >&2
  fi
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The main job takes Unix paths as Z: paths.
run() { wine "$main_job" "$build" "$@" 2> "$work/stderr" | tr -d '\r'; }
outputs=(filtered.y4m before_after.png fps.png)

# Width and height from a PNG's header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d\n", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }
check_outputs() {  # folder w h frames chroma-bytes-per-frame header-colour
  local folder=$1 w=$2 h=$3 frames=$4 chroma=$5 colour=$6
  for file in "${outputs[@]}"; do [ -s "$folder/$file" ] || fail "$folder/$file is missing"; done
  [ -z "$(ls "$folder" | grep '\.part$' || true)" ] || fail "$folder holds a .part file"
  local header
  header=$(head -1 "$folder/filtered.y4m")
  [ "$header" = "YUV4MPEG2 W$w H$h F30:1 Ip A1:1 C$colour" ] || fail "filtered.y4m header: $header"
  local expected=$(( ${#header} + 1 + frames * (6 + w * h + chroma) ))
  [ "$(stat -c %s "$folder/filtered.y4m")" = "$expected" ] || fail "filtered.y4m is not $frames frames of ${w}x$h"
  [ "$(png_size "$folder/before_after.png")" = "$((2 * w + 8))x$h" ] || fail "before_after.png is $(png_size "$folder/before_after.png")"
  [ "$(head -c 8 "$folder/fps.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "fps.png is not a PNG"
}

run --out "$work/generated" --size 64x48 --frames 6 > "$work/stdout" || { cat "$work/stderr" >&2; fail "generated clip"; }
check_outputs "$work/generated" 64 48 6 $((2 * 32 * 24)) 420jpeg
for label in "${counts[@]/#/n}"; do
  grep -q "^$label .* same as the body alone$" "$work/stdout" || fail "no line for $label in: $(cat "$work/stdout")"
done

# The clip just written is a 4:2:0 file; odd sizes round the chroma planes up.
run --input "$work/generated/filtered.y4m" --out "$work/in420" > /dev/null ||
  { cat "$work/stderr" >&2; fail "4:2:0 input"; }
check_outputs "$work/in420" 64 48 6 $((2 * 32 * 24)) 420jpeg
python3 - "$work" <<'PY'
import random, sys
random.seed(7)
def clip(name, header, w, h, frames, chroma):
    with open(f"{sys.argv[1]}/{name}", "wb") as f:
        f.write(header.encode() + b"\n")
        for _ in range(frames):
            f.write(b"FRAME\n" + bytes(random.randrange(256) for _ in range(w * h + 2 * chroma)))
clip("in444.y4m", "YUV4MPEG2 W40 H30 F30:1 Ip A1:1 C444", 40, 30, 3, 40 * 30)
clip("odd420.y4m", "YUV4MPEG2 W33 H17 F30:1 Ip A1:1 C420", 33, 17, 2, 17 * 9)
clip("c422.y4m", "YUV4MPEG2 W32 H16 F30:1 Ip C422", 32, 16, 1, 16 * 16)
clip("c420p10.y4m", "YUV4MPEG2 W32 H16 F30:1 Ip C420p10", 32, 16, 1, 16 * 8)
clip("interlaced.y4m", "YUV4MPEG2 W32 H16 F30:1 It C420", 32, 16, 1, 16 * 8)
clip("no_size.y4m", "YUV4MPEG2 W0 H16 F30:1 C420", 32, 16, 1, 16 * 8)
# Flat clips: any smoothing leaves them as they are, so the output must be the input, byte for
# byte, through the conversion to the host's scale and back (the ends of the ranges included).
for layout, colour, chroma in (("444", "C444", 24 * 16), ("420", "C420jpeg", 12 * 8)):
    for shade, (y8, u8, v8) in enumerate(((16, 128, 128), (235, 16, 240), (97, 201, 54), (3, 250, 0))):
        with open(f"{sys.argv[1]}/flat{layout}_{shade}.y4m", "wb") as f:
            f.write(f"YUV4MPEG2 W24 H16 F30:1 Ip A1:1 {colour}\n".encode())
            for _ in range(3):
                f.write(b"FRAME\n" + bytes([y8]) * (24 * 16) + bytes([u8]) * chroma + bytes([v8]) * chroma)
data = open(f"{sys.argv[1]}/in444.y4m", "rb").read()
open(f"{sys.argv[1]}/cut_short.y4m", "wb").write(data[:-100])
open(f"{sys.argv[1]}/no_frame_line.y4m", "wb").write(data.replace(b"FRAME\n", b"FRAMX\n", 2))
open(f"{sys.argv[1]}/not_y4m.y4m", "wb").write(b"RIFF\x00\x00\x00\x00AVI LIST")
PY
run --input "$work/in444.y4m" --out "$work/out444" > /dev/null ||
  { cat "$work/stderr" >&2; fail "4:4:4 input"; }
check_outputs "$work/out444" 40 30 3 $((2 * 40 * 30)) 444
run --input "$work/odd420.y4m" --out "$work/odd" > /dev/null ||
  { cat "$work/stderr" >&2; fail "4:2:0 input of odd size"; }
check_outputs "$work/odd" 33 17 2 $((2 * 17 * 9)) 420jpeg

for flat in flat444_{0..3} flat420_{0..3}; do
  run --input "$work/$flat.y4m" --out "$work/$flat" --radius 1 > /dev/null || { cat "$work/stderr" >&2; fail "$flat input"; }
  # Status 0 and no output is a process that did not run to its end (seen under Wine on a loaded
  # machine), not a changed clip.
  [ -f "$work/$flat/filtered.y4m" ] || fail "$flat: the main job ended with status 0 but wrote no filtered.y4m"
  cmp "$work/$flat.y4m" "$work/$flat/filtered.y4m" >&2 || fail "$flat: a flat clip came out changed"
done

# A folder whose plug-in is not a DLL, for the first build the main job plays.
mkdir -p "$work/bad_dist/n${counts[0]}"
printf 'not a DLL' > "$work/bad_dist/n${counts[0]}/Tandrel.auf"
refusals=(
  "--input $work/missing.y4m|cannot be opened"
  "--input $work/not_y4m.y4m|not a YUV4MPEG2 file"
  "--input $work/no_size.y4m|malformed header"
  "--input $work/cut_short.y4m|frame 2 is cut short"
  "--input $work/no_frame_line.y4m|no FRAME line"
  "--input $work/c422.y4m|C422 is not supported"
  "--input $work/c420p10.y4m|C420p10 is not supported"
  "--input $work/interlaced.y4m|interlaced"
  "--size 32x32 --frames 3 --dist $work/bad_dist|n${counts[0]}: "
)
for refusal in "${refusals[@]}"; do
  read -r -a arguments <<< "${refusal%%|*}"
  reason=${refusal#*|}
  # Outputs of an earlier run must not survive a refused one.
  rm -rf "$work/refused"; cp -r "$work/generated" "$work/refused"
  arguments+=(--out "$work/refused")
  if run "${arguments[@]}" > /dev/null; then fail "accepted: ${refusal%%|*}"; fi
  grep -qF "$reason" "$work/stderr" || fail "${refusal%%|*}: no '$reason' in: $(grep -v fixme "$work/stderr")"
  left=$(ls "$work/refused")
  [ -z "$left" ] || fail "${refusal%%|*}: refused, but left $left"
done
grep -q "cannot be loaded" "$work/stderr" || fail "the unloadable plug-in is not named as such: $(grep -v fixme "$work/stderr")"
echo "main job: generated, 4:2:0 and 4:4:4 clips written; ${#refusals[@]} refusals"
