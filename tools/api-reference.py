#!/usr/bin/env python3
"""Makes docs/API.md, the reference of every public call and constant, from
the comments of Source/Library/Zorvik.h, so the reference cannot drift from
the header.

    tools/api-reference.py            write docs/API.md
    tools/api-reference.py --check    exit 1 when a public declaration has no
                                      comment or docs/API.md is not what the
                                      header makes

A declaration is documented by the comment lines right above it, by a comment
at the end of its own line, or by the comment above the run of declarations
(no blank line between) that it belongs to. The header's "// ---- Title ----"
lines make the sections, in the header's order.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
HEADER = ROOT / "Source" / "Library" / "Zorvik.h"
OUTPUT = ROOT / "docs" / "API.md"

SECTION = re.compile(r"^// ---- (.+?) -+\s*$")
# The start of a declaration at namespace level: a call, a type, a constant.
DECLARATION = re.compile(r"^(?:enum\b|struct\b|typedef\b|using\b|inline\b|const\b|constexpr\b|[A-Za-z_][\w:<>,* ]*[\w*&>]\s+\**\s*[A-Za-z_]\w*\s*\()")


def logical_declarations(lines):
    """Yields (index of first line, text, trailing comment) for each
    namespace-level declaration, joining lines until its end (';' at depth 0,
    or the closing '};' of a braced block)."""
    i = 0
    while i < len(lines):
        line = lines[i]
        if not DECLARATION.match(line) or line.startswith("#"):
            i += 1
            continue
        start = i
        text = []
        depth = 0
        trailing = ""
        while i < len(lines):
            code, _, comment = lines[i].partition("//")
            if i == start and comment:
                trailing = comment.strip()
            text.append(code.strip())
            depth += code.count("{") + code.count("(") - code.count("}") - code.count(")")
            i += 1
            if depth <= 0 and code.rstrip().endswith(";"):
                break
        yield start, " ".join(t for t in text if t), trailing


def comment_above(lines, index):
    """The comment block ending right above line index, or the one above the
    run of declarations (braced blocks included) that index belongs to; ""
    when there is none."""
    j = index - 1
    depth = 0
    while j >= 0:
        stripped = lines[j].strip()
        code = stripped.split("//", 1)[0]
        if depth > 0:
            depth += code.count("}") - code.count("{")
            j -= 1
            continue
        if stripped.startswith("//"):
            if SECTION.match(stripped):
                return ""
            block = []
            while j >= 0 and lines[j].strip().startswith("//") and not SECTION.match(lines[j].strip()):
                block.insert(0, lines[j].strip()[2:].strip())
                j -= 1
            return " ".join(b for b in block if b)
        if stripped == "" or stripped.startswith("#") or stripped.startswith("namespace"):
            return ""
        # An earlier line of the same run; a block's closing line takes us to its opening.
        depth = code.count("}") - code.count("{")
        j -= 1
    return ""


def short_form(text):
    """The declaration as one line: a braced block shows its name only."""
    if "{" in text:
        head = text.split("{", 1)[0].strip()
        names = re.findall(r"\b([A-Z][A-Z0-9_]{2,})\s*=", text)
        if head.startswith("enum") and names:
            return head + " { " + ", ".join(names) + " }" if head != "enum" else "enum { " + ", ".join(names) + " }"
        return head + " { ... };"
    return re.sub(r"\s+", " ", text)


def collect():
    lines = HEADER.read_text(encoding="utf-8").splitlines()
    # Only what a program sees: the caller-place switch's generated names stay out.
    end = len(lines)
    for n, line in enumerate(lines):
        if line.startswith("#ifdef ZORVIK_TRACK_CALLER"):
            end = n
            break
    sections = []
    section_at = {}
    for n, line in enumerate(lines[:end]):
        match = SECTION.match(line)
        if match:
            section_at[n] = match.group(1)
    current = None
    missing = []
    headings = sorted(section_at)
    for start, text, trailing in logical_declarations(lines[:end]):
        title = None
        for h in headings:
            if h < start:
                title = section_at[h]
        if title is None:
            continue
        if current is None or current[0] != title:
            current = (title, [])
            sections.append(current)
        comment = trailing or comment_above(lines, start)
        if not comment:
            missing.append(f"{HEADER.relative_to(ROOT)}:{start + 1}: {short_form(text)}")
        current[1].append((short_form(text), comment))
    return sections, missing


def render(sections):
    out = ["# Zorvik API reference", "",
           "Every public call and constant of `Source/Library/Zorvik.h`, grouped as the header groups them,",
           "with the header's own words. Made by `tools/api-reference.py`; do not edit by hand.",
           "Calls return 0 / -1, or a handle (>= 0) / -1, unless their line says otherwise.", ""]
    out.append("Sections: " + ", ".join(f"[{t}](#{re.sub(r'[^a-z0-9 -]', '', t.lower()).replace(' ', '-')})"
                                        for t, _ in sections) + ".")
    out.append("")
    for title, entries in sections:
        out.append(f"## {title}")
        out.append("")
        # Declarations that share one comment are listed together, the comment once.
        groups = []
        for declaration, comment in entries:
            if groups and groups[-1][1] == comment:
                groups[-1][0].append(declaration)
            else:
                groups.append(([declaration], comment))
        for declarations, comment in groups:
            out.append("- " + "<br>".join(f"`{d}`" for d in declarations) + "  ")
            out.append(f"  {comment}")
        out.append("")
    return "\n".join(out)


def main():
    sections, missing = collect()
    text = render(sections)
    if "--check" in sys.argv[1:]:
        status = 0
        for line in missing:
            print(f"no comment: {line}")
            status = 1
        if not OUTPUT.exists() or OUTPUT.read_text(encoding="utf-8") != text:
            print(f"{OUTPUT.relative_to(ROOT)} is not what the header makes: run tools/api-reference.py")
            status = 1
        return status
    OUTPUT.write_text(text, encoding="utf-8")
    for line in missing:
        print(f"no comment: {line}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
