#!/usr/bin/env python3
"""Writes the demo's two images into the given folder as 24-bit BMP files:
"Player.bmp", a 30x30 green square with a light rim, and "Wall.bmp", a
32x32 brick-coloured tile with a dark rim. No pixel is black, the colour
that drawing with transparency leaves out. The e2e test reads the same
colours (tests/e2e/demo_e2e.py)."""
import os
import struct
import sys

PLAYER_FILL = (40, 210, 120)
PLAYER_RIM = (230, 255, 240)
WALL_FILL = (190, 110, 50)
WALL_RIM = (120, 64, 24)


def square(size, rim_width, fill, rim):
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            edge = min(x, y, size - 1 - x, size - 1 - y) < rim_width
            row.append(rim if edge else fill)
        rows.append(row)
    return rows


def write_bmp(path, rows):
    height = len(rows)
    width = len(rows[0])
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        pixels += line
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    write_bmp(os.path.join(out, "Player.bmp"), square(30, 2, PLAYER_FILL, PLAYER_RIM))
    write_bmp(os.path.join(out, "Wall.bmp"), square(32, 1, WALL_FILL, WALL_RIM))


if __name__ == "__main__":
    main()
