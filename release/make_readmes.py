#!/usr/bin/env python3
"""The release readmes: English, Japanese in UTF-8 and Japanese in code page 932, each with the
table of message-box codes read from the one list of codes in front/fatal_codes.h. One template per
language serves both kinds of zip: lines between "@[sample]" (or "@[any]") and "@[end]" are only
in the readmes of the zips with the sample body (or of those for any filter)."""
import argparse
import pathlib
import re
import sys

# One token of the list: a comment, a string literal, a name, a number or a punctuation mark.
TOKEN = re.compile(r'\s*(?:(/\*.*?\*/)|("(?:[^"\\]|\\.)*")|([A-Za-z_][A-Za-z0-9_]*)|(\d+)|([(),]))', re.S)
SIMPLE_ESCAPES = {"n": 10, "t": 9, "r": 13, "\\": 92, '"': 34, "'": 39, "?": 63, "0": 0}


def literal_bytes(literal):
    """The bytes of one C string literal (quotes included), its escapes resolved."""
    body, out, i = literal[1:-1], bytearray(), 0
    while i < len(body):
        if body[i] != "\\":
            out += body[i].encode("ascii")
            i += 1
        elif re.match(r"[0-7]{3}", body[i + 1:i + 4]):
            out.append(int(body[i + 1:i + 4], 8))
            i += 4
        elif body[i + 1] in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[body[i + 1]])
            i += 2
        else:
            raise ValueError(f"an escape the list does not use: {body[i:i + 4]}")
    return bytes(out)


def read_codes(header):
    """(name, number, meaning, action, meaning in Japanese, action in Japanese) per code."""
    text = header.read_text(encoding="utf-8")
    start = text.find("#define TANDREL_FATAL_CODES(X)")
    if start < 0:
        sys.exit(f"{header}: no TANDREL_FATAL_CODES list")
    # The list is one macro: it ends at the first line that does not continue it.
    lines = []
    for line in text[start:].splitlines()[1:]:
        lines.append(line.rstrip().rstrip("\\"))
        if not line.rstrip().endswith("\\"):
            break
    body = "\n".join(lines)
    tokens, at = [], 0
    while body[at:].strip():
        match = TOKEN.match(body, at)
        if match is None:
            sys.exit(f"{header}: cannot read the list at: {body[at:at + 60]!r}")
        kind = match.lastindex
        tokens.append((("comment", "string", "name", "number", "mark")[kind - 1], match.group(kind)))
        at = match.end()

    codes, i = [], 0

    def expect(kind, value=None):
        nonlocal i
        if i >= len(tokens) or tokens[i][0] != kind or (value is not None and tokens[i][1] != value):
            found = tokens[i][1] if i < len(tokens) else "the end"
            sys.exit(f"{header}: entry {len(codes) + 1}: expected {value or kind}, found {found}")
        i += 1
        return tokens[i - 1][1]

    def text_field(encoding, name):
        """Adjacent literals, after an optional comment that must say the same text."""
        nonlocal i
        comment = None
        if i < len(tokens) and tokens[i][0] == "comment":
            comment = tokens[i][1][2:-2].strip()
            i += 1
        data = literal_bytes(expect("string"))
        while i < len(tokens) and tokens[i][0] == "string":
            data += literal_bytes(tokens[i][1])
            i += 1
        value = data.decode(encoding)
        if encoding != "ascii" and comment != value:
            sys.exit(f"{header}: {name}: the comment says\n  {comment}\nbut the bytes say\n  {value}")
        return value

    while i < len(tokens):
        expect("name", "X")
        expect("mark", "(")
        name = expect("name")
        expect("mark", ",")
        number = int(expect("number"))
        fields = []
        for encoding in ("ascii", "ascii", "cp932", "cp932"):
            expect("mark", ",")
            fields.append(text_field(encoding, name))
        expect("mark", ")")
        codes.append((name, number, *fields))
    if not codes:
        sys.exit(f"{header}: the list is empty")
    return codes


def code_table(codes, meaning_label, action_label, japanese):
    rows = []
    for name, number, meaning, action, meaning_ja, action_ja in codes:
        if japanese:
            meaning, action = meaning_ja, action_ja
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
    english = english.replace("@CODE_TABLE@", code_table(codes, "Meaning: ", "What to do: ", False))
    japanese = japanese.replace("@CODE_TABLE@", code_table(codes, "意味: ", "対処: ", True))

    args.out.mkdir(parents=True, exist_ok=True)
    # CR LF, for Notepad on older Windows; a BOM marks the UTF-8 file as UTF-8 there.
    def windows_text(text):
        return text.replace("\r\n", "\n").replace("\n", "\r\n")
    (args.out / "readme_en.txt").write_bytes(windows_text(english).encode("ascii"))
    (args.out / "readme_ja_utf8.txt").write_bytes(b"\xef\xbb\xbf" + windows_text(japanese).encode("utf-8"))
    (args.out / "readme_ja_sjis.txt").write_bytes(windows_text(japanese).encode("cp932"))


if __name__ == "__main__":
    main()
