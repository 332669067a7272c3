#!/usr/bin/env python3
"""Writes .clang-tidy's IgnoredRegexp entries from scripts/design-names.txt: the rest of
the file is kept as it is. With --check, writes nothing and fails when the file differs
from what the list makes (scripts/check-naming.sh runs it so)."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LIST = ROOT / "scripts" / "design-names.txt"
TIDY = ROOT / ".clang-tidy"
OPTION = "  - {{ key: readability-identifier-naming.{}IgnoredRegexp, value: '^({})$' }}"


def entries():
    kinds = {}  # in the list's order
    kind = None
    for number, line in enumerate(LIST.read_text().splitlines(), 1):
        text = line.strip()
        if not text or text.startswith("#"):
            continue
        if text.endswith(":") and not line[0].isspace():
            kind = text[:-1]
            if not re.fullmatch(r"[A-Z][A-Za-z]*", kind) or kind in kinds:
                sys.exit(f"{LIST.name}:{number}: a kind of name once each, as the option names it: {text}")
            kinds[kind] = []
        elif kind is None or "|" in text or "'" in text:
            sys.exit(f"{LIST.name}:{number}: one name or regexp a line, under its kind: {text}")
        else:
            kinds[kind].append(text)
    return [OPTION.format(kind, "|".join(names)) for kind, names in kinds.items() if names]


def made():
    kept = [line for line in TIDY.read_text().splitlines() if not re.match(r"  - \{ key: \S+IgnoredRegexp,", line)]
    return "\n".join(kept + entries()) + "\n"


def main():
    text = made()
    if sys.argv[1:] == ["--check"]:
        if TIDY.read_text() != text:
            sys.exit(".clang-tidy differs from scripts/design-names.txt: run scripts/write-clang-tidy.py")
        return
    if sys.argv[1:]:
        sys.exit("usage: scripts/write-clang-tidy.py [--check]")
    TIDY.write_text(text)


main()
