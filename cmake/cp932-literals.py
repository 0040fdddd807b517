#!/usr/bin/env python3
"""Copies a UTF-8 C++ source with every non-ASCII character of its narrow
string and character literals written as the octal escapes of its code page
932 bytes. GCC does this itself (-fexec-charset=CP932); clang only knows
UTF-8, so its build compiles these copies and the binary holds the same
Shift-JIS bytes. Comments, prefixed literals (L, u, U, u8) and raw strings
are copied unchanged.

    cp932-literals.py INPUT OUTPUT
"""
import sys


def escape(text):
    out = []
    for ch in text:
        if ord(ch) < 0x80:
            out.append(ch)
        else:
            # Three octal digits always: an escape never swallows a following digit.
            out.extend("\\%03o" % b for b in ch.encode("cp932"))
    return "".join(out)


def literal_end(src, i, quote):
    """Index just past the literal whose opening quote is at i."""
    j = i + 1
    while j < len(src) and src[j] != quote:
        j += 2 if src[j] == "\\" else 1
    if j >= len(src):
        raise ValueError("unterminated literal at offset %d" % i)
    return j + 1


def convert(src):
    out = []
    i = 0
    n = len(src)
    while i < n:
        c = src[i]
        if src.startswith("//", i):
            j = src.find("\n", i)
            j = n if j < 0 else j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
        elif c in "\"'":
            j = literal_end(src, i, c)
            k = i
            while k > 0 and (src[k - 1].isalnum() or src[k - 1] == "_"):
                k -= 1
            prefix = src[k:i]
            if prefix in ("R", "LR", "uR", "UR", "u8R") and c == '"':
                # Raw string: up to )delimiter"
                delim = src[i + 1:src.index("(", i)]
                j = src.index(")" + delim + '"', i) + len(delim) + 2
                out.append(src[i:j])
            elif prefix in ("L", "u", "U", "u8"):
                out.append(src[i:j])
            else:
                out.append(c + escape(src[i + 1:j - 1]) + c)
            i = j
            continue
        elif c.isdigit() and i + 1 < n and src[i + 1] == "'":
            # Digit separators (1'000) are not character literals.
            j = i + 1
            while j < n and (src[j].isalnum() or src[j] in "'_."):
                j += 1
        else:
            j = i + 1
        out.append(src[i:j])
        i = j
    return "".join(out)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        src = f.read()
    with open(sys.argv[2], "w", encoding="utf-8", newline="") as f:
        f.write(convert(src))


if __name__ == "__main__":
    main()
