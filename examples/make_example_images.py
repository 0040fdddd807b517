#!/usr/bin/env python3
"""Writes the examples' images into the given folder as 24-bit BMP files:
"tile.bmp", a 32 x 32 two-tone tile, and "ball.bmp" and "star.bmp", 16 x 16
sprites on black (the colour drawing with transparency leaves out). The
examples' end-to-end checks read the same colours (tests/e2e/examples_e2e.py)."""
import os
import sys

# The demo's BMP writer.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo"))
from make_demo_images import write_bmp  # noqa: E402

TILE_DARK = (20, 40, 90)
TILE_LIGHT = (30, 70, 130)
BALL = (230, 60, 40)
STAR = (250, 220, 60)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    tile = [[TILE_LIGHT if (x < 16) != (y < 16) else TILE_DARK for x in range(32)] for y in range(32)]
    ball = [[BALL if (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 56 else (0, 0, 0) for x in range(16)] for y in range(16)]
    star = [[STAR if abs(x - 7.5) + abs(y - 7.5) <= 8 else (0, 0, 0) for x in range(16)] for y in range(16)]
    write_bmp(os.path.join(folder, "tile.bmp"), tile)
    write_bmp(os.path.join(folder, "ball.bmp"), ball)
    write_bmp(os.path.join(folder, "star.bmp"), star)
    # The filters example's picture: colour bands, a bright disc and a dark bar.
    picture = []
    for y in range(64):
        row = []
        for x in range(64):
            r, g, b = (x * 4) % 256, (y * 4) % 256, ((x + y) * 2) % 256
            if (x - 40) ** 2 + (y - 22) ** 2 < 120:
                r, g, b = 250, 245, 200
            if 8 <= x < 24 and 36 <= y < 60:
                r, g, b = 30, 20, 60
            row.append((r, g, b))
        picture.append(row)
    write_bmp(os.path.join(folder, "picture.bmp"), picture)
    write_bmp(os.path.join(folder, "gradient.bmp"), [[(x, 255 - x, (x * 3) % 256) for x in range(256)]])


if __name__ == "__main__":
    main()
