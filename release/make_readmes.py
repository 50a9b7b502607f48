#!/usr/bin/env python3
"""The release readmes: English, Japanese in UTF-8 and Japanese in code page 932, each with the
table of message-box codes read from the one list of codes in front/fatal_codes.h. One template per
language serves both kinds of zip: lines between "@[sample]" (or "@[any]") and "@[end]" are only
in the readmes of the zips with the sample body (or of those for any filter)."""
import argparse
import pathlib
import re
import sys

ENTRY = re.compile(r'X\(\s*(FATAL_[A-Z0-9_]+)\s*,\s*(\d+)\s*,\s*"((?:[^"\\]|\\.)*)"\s*,\s*"((?:[^"\\]|\\.)*)"\s*\)')


def read_codes(header):
    text = header.read_text(encoding="ascii")
    start = text.find("#define TANDREL_FATAL_CODES(X)")
    if start < 0:
        sys.exit(f"{header}: no TANDREL_FATAL_CODES list")
    # The list is one macro: it ends at the first line that does not continue it.
    lines = []
    for line in text[start:].splitlines():
        lines.append(line.rstrip("\\").strip())
        if not line.rstrip().endswith("\\"):
            break
    body = " ".join(lines)
    codes = [(name, int(number), meaning.replace('\\"', '"'), action.replace('\\"', '"'))
             for name, number, meaning, action in ENTRY.findall(body)]
    if body.count("X(") != len(codes):
        sys.exit(f"{header}: {body.count('X(')} entries, {len(codes)} of them readable")
    return codes


def code_table(codes, meaning_label, action_label):
    rows = []
    for name, number, meaning, action in codes:
        rows.append(f"{number}  {name}")
        rows.append(f"      {meaning_label}{meaning}")
        rows.append(f"      {action_label}{action}")
        rows.append("")
    return "\n".join(rows).rstrip("\n")


def for_kind(template, kind):
    kept, block = [], None
    for number, line in enumerate(template.splitlines(keepends=True), 1):
        marker = line.strip()
        if marker in ("@[sample]", "@[any]"):
            if block is not None:
                sys.exit(f"line {number}: {marker} inside the {block} block")
            block = marker[2:-1]
        elif marker == "@[end]":
            if block is None:
                sys.exit(f"line {number}: @[end] outside a block")
            block = None
        elif block is None or block == kind:
            kept.append(line)
    if block is not None:
        sys.exit(f"the {block} block has no @[end]")
    return "".join(kept)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--codes", required=True, type=pathlib.Path)
    parser.add_argument("--templates", required=True, type=pathlib.Path)
    parser.add_argument("--out", required=True, type=pathlib.Path)
    parser.add_argument("--kind", choices=("sample", "any"), default="sample")
    args = parser.parse_args()

    codes = read_codes(args.codes)
    english = for_kind((args.templates / "readme_en.txt").read_text(encoding="utf-8"), args.kind)
    japanese = for_kind((args.templates / "readme_ja.txt").read_text(encoding="utf-8"), args.kind)
    english = english.replace("@CODE_TABLE@", code_table(codes, "Meaning: ", "What to do: "))
    japanese = japanese.replace("@CODE_TABLE@", code_table(codes, "意味 (Meaning): ", "対処 (What to do): "))

    args.out.mkdir(parents=True, exist_ok=True)
    # CR LF, for Notepad on older Windows; a BOM marks the UTF-8 file as UTF-8 there.
    def windows_text(text):
        return text.replace("\r\n", "\n").replace("\n", "\r\n")
    (args.out / "readme_en.txt").write_bytes(windows_text(english).encode("ascii"))
    (args.out / "readme_ja_utf8.txt").write_bytes(b"\xef\xbb\xbf" + windows_text(japanese).encode("utf-8"))
    (args.out / "readme_ja_sjis.txt").write_bytes(windows_text(japanese).encode("cp932"))


if __name__ == "__main__":
    main()
