#!/usr/bin/env python3
"""Every member of every binding contract is named in Posix/README.md.

A contract is a header in Source/Library/Main that a binding implements:
ZrPlatform.h, ZrApiLock.h, ZrGraphicsHardware.h, ZrMainThread.h and every
Zr*Platform.h.
Its members are the functions it declares at namespace scope and the
function-pointer members of the tables it defines. Each must stand in the
README in backticks, so that a new platform can be written from the README
and the headers alone.

    check-binding-readme.py REPO_ROOT [--list]
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
main = root / "Source/Library/Main"
readme = (main / "Posix/README.md").read_text(encoding="utf-8")

headers = sorted(set([main / "ZrPlatform.h", main / "ZrApiLock.h", main / "ZrGraphicsHardware.h", main / "ZrMainThread.h"]
                     + list(main.glob("Zr*Platform.h"))))

TABLE_MEMBER = re.compile(r"^\s+[\w:<>,\* ]+?\(\s*\*\s*(\w+)\s*\)\s*\(")
FUNCTION = re.compile(r"^(?:\[\[\w+\]\]\s*)?(?:const\s+)?[A-Za-z_][\w:<>\*]*(?:\s+[\w:<>\*]+)*?[\s\*]+(\w+)\s*\(")
SKIP = {"if", "for", "while", "return", "switch", "sizeof", "static_assert"}


def members(text):
    names = []
    inline_depth = 0
    for line in text.splitlines():
        stripped = line.split("//")[0]
        if stripped.lstrip().startswith(("typedef", "#")):
            continue
        m = TABLE_MEMBER.match(stripped)
        if m:
            names.append(m.group(1))
            continue
        m = FUNCTION.match(stripped)
        if m and not line.startswith((" ", "\t")) and m.group(1) not in SKIP and "inline" not in stripped:
            names.append(m.group(1))
    return names


missing = []
listing = []
for header in headers:
    names = members(header.read_text(encoding="utf-8"))
    listing.append((header.name, names))
    for name in names:
        if f"`{name}`" not in readme:
            missing.append(f"{header.name}: {name}")

if "--list" in sys.argv:
    for name, names in listing:
        print(name + ": " + ", ".join(names))
if missing:
    print("Posix/README.md does not name these contract members:")
    for entry in missing:
        print("  " + entry)
    sys.exit(1)
