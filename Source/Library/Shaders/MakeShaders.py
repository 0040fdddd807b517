#!/usr/bin/env python3
"""Writes the filter shaders whose code is long but regular: the Gaussian
blurs, the down scales and the hue/saturation/brightness passes, then packs
every shader source of this folder into FilterShaders.zra, the compressed
archive the library carries. Run it in this folder after changing any
shader, with the packer: python3 MakeShaders.py path/to/zrpack"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile

HEADER = ["ps_3_0", "dcl_texcoord0 v0.xy", "dcl_2d s0"]
# c200: 255, 1/2, 1/256, 256; c201: 1/255, 1/128, 1/512, 0
DEFS = ["def c200, 255, 0.5, 0.00390625, 256", "def c201, 0.00392156863, 0.0078125, 0.001953125, 0"]


def write(name, comment, body):
    # Definitions come before the first instruction.
    defs = [line for line in body if line.startswith("def ")]
    code = [line for line in body if not line.startswith("def ")]
    lines = [HEADER[0]] + ["; " + c for c in comment] + HEADER[1:] + DEFS + defs + code
    with open(name, "w") as f:
        f.write("\n".join(lines) + "\n")


def floor(reg, tmp):
    return ["frc %s, %s" % (tmp, reg), "add %s, %s, -%s" % (reg, reg, tmp)]


def gauss(width):
    n = width // 2
    reach = width - 2
    body = ["texld r0, v0, s0", "mad r0, r0, c200.x, c200.y"] + floor("r0", "r1")
    body += ["mov r10, c201.w", "mov r11, c201.w", "mov r5.xy, v0", "mov r6.xy, v0"]
    for j in range(1, n):
        body.append("mov r2, c201.w")
        for o in (2 * j - 1, 2 * j):
            for step, reg in (("add", "r5"), ("sub", "r6")):
                body.append(("add %s.xy, %s, c2" if step == "add" else "add %s.xy, %s, -c2") % (reg, reg))
                body += ["max r7.xy, %s, c1.xy" % reg, "min r7.xy, r7, c1.zw", "texld r8, r7, s0", "add r2, r2, r8"]
        body += ["mad r2, r2, c200.x, c200.y"] + floor("r2", "r1")
        body += ["mad r10, r2, c%d.x, r10" % (3 + j), "mad r11, r2, c%d.y, r11" % (3 + j)]
    assert reach == 2 * (n - 1)
    body += ["mul r12, r11, c200.y"] + floor("r12", "r13")
    body += ["mad r12, r0, c3.y, r12", "mul r12, r12, c201.y"] + floor("r12", "r13")
    body += ["mul r14, r0, c3.x", "add r14, r14, r14", "add r14, r14, r10", "add r14, r14, r12",
             "mul r14, r14, c201.z"] + floor("r14", "r13")
    body += ["min r14, r14, c200.x", "mul r14, r14, c201.x", "mov oC0, r14"]
    write("Gauss_%02dPixel_PS.psh" % width,
          ["Gaussian blur along one line (c2: one texel along it) with %d weights." % n,
           "out = (k0 p + ((k1 (four taps at 1, 2) + k2 (taps at 3, 4) + ...) >> 1)) >> 16 per channel;",
           "taps past the area (c1) repeat its edge. Weight j is c(3 + j): k >> 8 and k & 255, so",
           "that every sum stays an exact integer in a float."], body)


def downscale(d):
    start = -(d - 1) / 2.0
    body = ["def c202, %g, %g, 0, 0" % (start, start), "mad r6.xy, c0, c202, v0", "mov r9, c201.w"]
    for row in range(d):
        body.append("mov r7.xy, r6")
        for col in range(d):
            body += ["texld r8, r7, s0", "add r9, r9, r8"]
            if col != d - 1:
                body.append("add r7.x, r7.x, c0.x")
        if row != d - 1:
            body.append("add r6.y, r6.y, c0.y")
    body += ["mad r9, r9, c200.x, c200.y"] + floor("r9", "r1")
    body += ["def c203, %g, 0, 0, 0" % (1.0 / (d * d)), "mul r9, r9, c203.x"] + floor("r9", "r1")
    body += ["mul r9, r9, c201.x", "mov oC0, r9"]
    write("DownScaleX%d.psh" % d, ["Down scale by %d: each output pixel is the average of its %d x %d block," % (d, d, d),
                                    "the channel sums shifted right (truncated)."], body)


HSB_DEFS = ["def c202, 258, 512, 1536, 1024", "def c203, 1, 128, 0.5, 0"]
# Hue colour of each sextant: channel = f x A + B.
SEXTANTS = [((0, 1, 0), (255, 0, 0)), ((-1, 0, 0), (255, 255, 0)), ((0, 0, 1), (0, 255, 0)),
            ((0, -1, 0), (0, 255, 255)), ((1, 0, 0), (0, 0, 255)), ((0, 0, -1), (255, 0, 255))]


def hsb_analyse():
    """r0 = brightened R, G, B (and A); r1 = mx, mn, sum, range; r4.y = S8."""
    b = ["texld r0, v0, s0", "mad r0, r0, c200.x, c200.y"] + floor("r0", "r1")
    b += ["add r1.x, c2.z, c200.w", "mul r2.xyz, r0, r1.x", "mul r2.xyz, r2, c200.z"] + floor("r2.xyz", "r3.xyz")
    b += ["add r3.xyz, c200.x, -r0", "mul r3.xyz, r3, c2.z", "mul r3.xyz, r3, c200.z"] + floor("r3.xyz", "r4.xyz")
    b += ["add r3.xyz, r0, r3", "cmp r0.xyz, -c2.z, r2, r3"]
    b += ["max r1.x, r0.x, r0.y", "max r1.x, r1.x, r0.z", "min r1.y, r0.x, r0.y", "min r1.y, r1.y, r0.z",
          "add r1.z, r1.x, r1.y", "add r1.w, r1.x, -r1.y"]
    # den = dark (sum < 258) ? sum : 512 - sum; S8 = range ? ((range << 8) + 1/2) / den : 0
    b += ["add r2.x, r1.z, -c202.x", "add r2.y, c202.y, -r1.z", "cmp r2.z, r2.x, r2.y, r1.z",
          "max r2.z, r2.z, c203.x", "rcp r3.x, r2.z", "mad r2.w, r1.w, c200.w, c200.y", "mul r2.w, r2.w, r3.x"]
    b += floor("r2.w", "r3.y") + ["cmp r4.y, -r1.w, c201.w, r2.w"]
    return b


def hsb_colour(hue, sat, total, alpha):
    """From the hue, S8, the sum mx + mn and alpha (registers given) to oC0."""
    b = ["mul r1.x, %s, c2.y" % sat, "mul r1.x, r1.x, c200.z"] + floor("r1.x", "r1.y") + ["min r1.x, r1.x, c200.w"]
    b += ["mul r2.x, %s, c200.z" % hue] + floor("r2.x", "r2.y") + ["mad r2.z, r2.x, -c200.w, %s" % hue]
    for k, (a, c) in enumerate(SEXTANTS):
        b.append("def c%d, %d, %d, %d, 0" % (210 + 2 * k, a[0], a[1], a[2]))
        b.append("def c%d, %d, %d, %d, 0" % (211 + 2 * k, c[0], c[1], c[2]))
    b.append("mad r3.xyz, r2.z, c210, c211")
    for k in range(1, 6):
        b += ["def c%d, %g, 0, 0, 0" % (203 + k, k - 0.5), "add r5.x, r2.x, -c%d.x" % (203 + k),
              "mad r4.xyz, r2.z, c%d, c%d" % (210 + 2 * k, 211 + 2 * k), "cmp r3.xyz, r5.x, r4, r3"]
    # Pulled toward 128 by the saturation.
    b += ["add r6.x, c200.w, -r1.x", "add r7.xyz, c203.y, -r3", "mul r7.xyz, r7, r6.x",
          "mul r7.xyz, r7, c200.z"] + floor("r7.xyz", "r8.xyz") + ["add r3.xyz, r3, r7"]
    # Lightness l = sum >> 1: dark c l >> 7, else c + ((255 - c)(l - 128) 2 >> 8).
    b += ["mul r9.x, %s, c200.y" % total] + floor("r9.x", "r9.y")
    b += ["mul r10.xyz, r3, r9.x", "mul r10.xyz, r10, c201.y"] + floor("r10.xyz", "r11.xyz")
    b += ["add r12.x, r9.x, -c203.y", "add r12.x, r12.x, r12.x", "add r13.xyz, c200.x, -r3",
          "mul r13.xyz, r13, r12.x", "mul r13.xyz, r13, c200.z"] + floor("r13.xyz", "r11.xyz")
    b += ["add r13.xyz, r3, r13", "add r12.y, %s, -c202.x" % total, "cmp r14.xyz, r12.y, r13, r10",
          "mov r14.w, %s" % alpha, "mul r14, r14, c201.x", "mov oC0, r14"]
    return b


def hsb():
    common = ["c2: hue offset L (1/256 sextant steps), saturation scale Sm, brightness scale Bm."]
    # Pass 1: hue (0..1535, with L added), S8, mx + mn and alpha as integers into a float target.
    b = HSB_DEFS + hsb_analyse()
    b += ["add r5.xyz, r1.x, -r0", "max r3.w, r1.w, c203.x", "rcp r3.z, r3.w", "mul r5.xyz, r5, c200.w",
          "add r5.xyz, r5, c200.y", "mul r5.xyz, r5, r3.z"] + floor("r5.xyz", "r6.xyz")
    b += ["add r6.x, r5.z, -r5.y", "add r6.y, r5.x, -r5.z", "add r6.y, r6.y, c202.y", "add r6.z, r5.y, -r5.x",
          "add r6.z, r6.z, c202.w", "add r7.xyz, r0, -r1.x", "cmp r8.x, r7.y, r6.y, r6.z",
          "cmp r8.x, r7.x, r6.x, r8.x", "add r8.y, r8.x, c202.z", "cmp r8.x, r8.x, r8.x, r8.y",
          "cmp r8.x, -r1.w, c201.w, r8.x", "add r8.x, r8.x, c2.x", "add r8.y, r8.x, c202.z",
          "cmp r8.x, r8.x, r8.x, r8.y", "add r8.y, r8.x, -c202.z", "cmp r8.x, r8.y, r8.y, r8.x"]
    b += ["mov r9.x, r8.x", "mov r9.y, r4.y", "mov r9.z, r1.z", "mov r9.w, r0.w", "mov oC0, r9"]
    write("Hsb_RGB_TO_HSB.psh", ["Hue, saturation and brightness, pass 1: brightness applied, then the hexcone hue",
                                 "(plus L, wrapped to 0..1535), the saturation S8, mx + mn and alpha, as integers",
                                 "for a floating-point target."] + common, b)
    b = HSB_DEFS + ["texld r0, v0, s0", "add r0, r0, c200.y"] + floor("r0", "r1") + hsb_colour("r0.x", "r0.y", "r0.z", "r0.w")
    write("Hsb_HSB_TO_RGB.psh", ["Hue, saturation and brightness, pass 2: colour from the hue, the scaled saturation",
                                 "and the lightness of pass 1's integers."] + common, b)
    b = HSB_DEFS + hsb_analyse() + ["mov r15, r0", "mov r15.y, r4.y", "mov r15.z, r1.z"] + \
        hsb_colour("c2.x", "r15.y", "r15.z", "r15.w")
    write("Hsb_HSB_HLOCK.psh", ["Hue, saturation and brightness with an absolute hue (c2.x, wrapped): one pass."] + common, b)


for w in (8, 16, 32):
    gauss(w)
for d in (2, 4, 8):
    downscale(d)
hsb()


def pack(zrpack):
    with tempfile.TemporaryDirectory() as folder:
        for source in sorted(glob.glob("*.psh")):
            shutil.copy(source, folder)
        subprocess.run([zrpack, "pack", folder, "FilterShaders.zra", "-q"], check=True)


if len(sys.argv) > 1:
    pack(os.path.abspath(sys.argv[1]))
