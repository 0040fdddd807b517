#!/usr/bin/env python3
"""Checks that two builds of the library write the same Japanese texts: every
zero-terminated text with Japanese in it (read as code page 932) in the
read-only data of one library's objects must be in the other's, and the other
way round. Compilers lay out and merge their strings differently, so a text
is looked for as bytes anywhere in the other's data.

    japanese-texts.py LIBRARY_A.a LIBRARY_B.a
Prints what one holds and the other does not; exit code 1 then.
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

# Printable ASCII and double-byte characters, ended by a zero byte.
TEXT = re.compile(rb"(?:[\x09\x0a\x0d\x20-\x7e]|[\x81-\x9f\xe0-\xfc][\x40-\x7e\x80-\xfc]|[\xa1-\xdf])+\x00")
# Binary data read as text shows stray half-width kana and short runs of
# rare kanji; log lines have kana, kanji or full-width letters, two of them
# at least, and beside a pair of kanji a kana, a letter, a digit or a space.
JAPANESE = re.compile("[\u3000-\u30ff\u4e00-\u9fff\uff01-\uff5e]")
KANA_OR_WORD = re.compile("[\u3000-\u30ff\uff01-\uff5eA-Za-z0-9\\s]")
HALF_WIDTH_KANA = re.compile("[\uff61-\uff9f]")


def looks_like_text(text):
    # A vector constant (one byte repeated, say 0xE0 for a lead-byte test)
    # reads as one kanji repeated: no text is made of one or two characters.
    if len(set(text)) <= 2 and len(text) >= 4:
        return False
    japanese = len(JAPANESE.findall(text))
    return japanese >= 3 or (japanese == 2 and KANA_OR_WORD.search(text) is not None)


def read_only_data(library):
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["ar", "x", os.path.abspath(library)], cwd=work, check=True)
        data = b""
        for member in sorted(glob.glob(os.path.join(work, "*"))):
            out = member + ".rdata"
            subprocess.run(["objcopy", "-O", "binary", "--only-section=.rdata", member, out], check=True)
            with open(out, "rb") as f:
                data += f.read() + b"\x00"
        return data


def japanese_texts(data):
    texts = set()
    for m in TEXT.finditer(data):
        raw = m.group()[:-1]
        try:
            text = raw.decode("cp932")
        except UnicodeDecodeError:
            continue
        # Half-width kana are the end of a neighbour's binary data.
        text = HALF_WIDTH_KANA.split(text)[-1]
        if looks_like_text(text):
            texts.add(text.encode("cp932"))
    return texts


def found(raw, data):
    """In data as it is, or after bytes of a neighbour that the compiler put
    before it with no zero between (fixed-size arrays), cut character by
    character while two Japanese characters are left."""
    text = raw.decode("cp932")
    for start in range(len(text)):
        rest = text[start:]
        if not looks_like_text(rest):
            return False
        if rest.encode("cp932") in data:
            return True
    return False


def missing(texts, data):
    return sorted(t for t in texts if not found(t, data))


def main():
    a, b = (read_only_data(path) for path in sys.argv[1:3])
    texts_a, texts_b = japanese_texts(a), japanese_texts(b)
    gone = [(sys.argv[2], t) for t in missing(texts_a, b)] + [(sys.argv[1], t) for t in missing(texts_b, a)]
    for where, text in gone:
        print("not in %s: %r" % (where, text.decode("cp932")))
    print("%d and %d Japanese texts compared, %d missing" % (len(texts_a), len(texts_b), len(gone)))
    return 1 if gone else 0


if __name__ == "__main__":
    sys.exit(main())
