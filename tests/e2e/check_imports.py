#!/usr/bin/env python3
"""The program imports only the Win32 core directly (kernel32, user32, gdi32,
shell32) beside the C runtime: every other platform component is loaded at
run time, so a missing one degrades instead of stopping the program's load.
Reads the PE import directory itself."""
import struct
import sys

ALLOWED = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "msvcrt.dll"}


def imported_dlls(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    import_rva = struct.unpack_from("<I", image, directories + 8)[0]
    table = optional + optional_size
    spans = [struct.unpack_from("<IIII", image, table + 40 * i + 8) for i in range(sections)]

    def offset(rva):
        for virtual_size, address, raw_size, raw in spans:
            if address <= rva < address + max(virtual_size, raw_size):
                return rva - address + raw
        raise ValueError("address outside every section: %#x" % rva)

    names = []
    at = offset(import_rva)
    while True:
        entry = struct.unpack_from("<IIIII", image, at)
        if entry == (0, 0, 0, 0, 0):
            return names
        start = offset(entry[3])
        names.append(image[start:image.index(b"\0", start)].decode("ascii"))
        at += 20


def main():
    with open(sys.argv[1], "rb") as f:
        names = imported_dlls(f.read())
    print("imports:", ", ".join(names))
    extra = sorted(n for n in names if n.lower() not in ALLOWED)
    if extra or not names:
        print("imported directly, but must be loaded at run time:", ", ".join(extra) or "(no imports read)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
