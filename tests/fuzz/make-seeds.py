#!/usr/bin/env python3
"""Seed inputs for one fuzz target, made from valid files of its formats.

    make-seeds.py TARGET OUT_DIR BUILD_DIR

Images are written by ImageMagick, archives by the zrpack the fuzz build
made; each seed carries the target's own leading bytes (see the targets).
"""
import os
import struct
import subprocess
import sys
import tempfile

target, out, build = sys.argv[1], sys.argv[2], sys.argv[3]
root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
os.makedirs(out, exist_ok=True)
work = tempfile.mkdtemp(prefix="zorvik-seeds-")
count = 0


def seed(name, data):
    global count
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
    count += 1


def magick(*args):
    return subprocess.run(["convert", *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def read(path):
    with open(path, "rb") as f:
        return f.read()


def image_files():
    """(name, bytes) of small images of every format ImageMagick writes."""
    src = os.path.join(work, "src.png")
    magick("-size", "13x7", "gradient:red-blue", "-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", src)
    variants = [
        ("bmp24", ["BMP3:"]), ("bmp16c", ["-colors", "16", "BMP3:"]), ("bmprle8", ["-colors", "100", "-compress", "RLE", "BMP3:"]),
        ("bmp32", ["BMP:"]), ("tga", ["TGA:"]), ("tgarle", ["-compress", "RLE", "TGA:"]), ("tgapal", ["-type", "Palette", "TGA:"]),
        ("dxt1", ["-define", "dds:compression=dxt1", "DDS:"]), ("dxt5", ["-define", "dds:compression=dxt5", "DDS:"]),
        ("ddsraw", ["-define", "dds:compression=none", "DDS:"]),
        ("ddsmip", ["-define", "dds:compression=none", "-define", "dds:mipmaps=2", "DDS:"]),
        ("png", ["PNG:"]), ("pngpal", ["-type", "Palette", "PNG8:"]), ("pnggrey", ["-colorspace", "Gray", "PNG:"]),
        ("jpg", ["-quality", "80", "JPG:"]), ("jpgprog", ["-interlace", "Plane", "JPG:"]),
        ("tif", ["-compress", "None", "TIFF:"]), ("tiflzw", ["-compress", "LZW", "TIFF:"]),
    ]
    files = []
    for name, options in variants:
        dest = os.path.join(work, name)
        *flags, prefix = options
        if magick(src, *flags, prefix + dest) and os.path.exists(dest):
            files.append((name, read(dest)))
    suite = subprocess.run(["sh", os.path.join(root, "tests", "data", "fetch-testdata.sh")], capture_output=True, text=True)
    if suite.returncode == 0:
        folder = os.path.join(suite.stdout.strip(), "pngsuite")
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if name.startswith(("basn", "bgai", "tbbn", "s0")) and name.endswith(".png"):
                files.append(("suite-" + name, read(os.path.join(folder, name))))
    files.append(("bgra", b"BGRA" + struct.pack("<III", 0x08080808, 2, 1) + b"abcdefgh"))
    files.append(("bgra16", b"BGRA" + struct.pack("<III", 0x10101010, 1, 1) + bytes(range(8))))
    return files


def image_seeds():
    decoders = {"bmp": 0, "tga": 1, "dxt": 2, "dds": 2, "bgra": 3}
    for name, data in image_files():
        own = next((v for k, v in decoders.items() if name.startswith(k)), None)
        if own is not None:
            seed("own-" + name, bytes([own]) + data)
        for setting in (4, 7):   # the whole chain, plain and with premultiply and a colour key
            seed("chain%d-%s" % (setting, name), bytes([setting]) + data)


def dib_seeds():
    def dib(width, height, bits, compression, table, pixels):
        header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixels), 0, 0, 0, 0)
        table = (table + b"\0" * 64)[:64]
        return header + table + pixels
    masks565 = struct.pack("<III", 0xF800, 0x7E0, 0x1F)
    masks888 = struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)
    palette = b"".join(struct.pack("<I", 0x010203 * i) for i in range(16))
    cases = {
        "rgb24-top": dib(3, -2, 24, 0, b"", bytes(range(24))),
        "rgb16-top": dib(2, -2, 16, 0, b"", bytes(range(8))),
        "fields16-top": dib(2, -2, 16, 3, masks565, bytes(range(8))),
        "fields32-top": dib(2, -1, 32, 3, masks888, bytes(range(8))),
        "fields32-bottom": dib(2, 2, 32, 3, masks888, bytes(range(16))),
        "pal8-bottom": dib(4, 2, 8, 0, palette, bytes([0, 1, 2, 3, 4, 5, 6, 7])),
        "pal4": dib(4, 2, 4, 0, palette, bytes([0x01, 0x23, 0, 0, 0x45, 0x67, 0, 0])),
        "pal1": dib(8, 1, 1, 0, palette, bytes([0xA5, 0, 0, 0])),
        "rle8": dib(4, 2, 8, 1, palette, bytes([2, 1, 0, 2, 1, 0, 3, 2, 0, 0, 0, 1])),
        "rle4": dib(4, 2, 4, 2, palette, bytes([4, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 1])),
    }
    for name, data in cases.items():
        for copy in (0, 1):
            seed("%s-%d" % (name, copy), bytes([copy]) + data)


def archive_tree():
    tree = os.path.join(work, "tree")
    os.makedirs(os.path.join(tree, "sub", "deep"))
    with open(os.path.join(tree, "a.txt"), "wb") as f:
        f.write(b"a small file\n")
    with open(os.path.join(tree, "sub", "code.cpp"), "wb") as f:
        f.write(read(os.path.join(root, "Source", "Library", "Main", "ZrArchive_.cpp"))[:3000])
    open(os.path.join(tree, "sub", "empty"), "wb").close()
    with open(os.path.join(tree, "sub", "deep", "zeros"), "wb") as f:
        f.write(b"\0" * 2000)
    return tree


def archive_seeds():
    tree = archive_tree()
    zrpack = os.path.join(build, "tools", "zrpack")
    keyfile = os.path.join(work, "key")
    with open(keyfile, "w") as f:
        f.write("zorvik-key\n")
    for version in range(7):
        for key, extra in ((0, []), (1, ["-k", keyfile]), (0, ["--fixed-key"])):
            for compress in ([], ["-n"]):
                dest = os.path.join(work, "a.zra")
                if subprocess.run([zrpack, "pack", tree, dest, "-v", str(version), "-q", *extra, *compress]).returncode != 0:
                    continue
                name = "v%d-%s%s" % (version, "key" if key else ("fixed" if extra else "plain"), "-stored" if compress else "")
                seed(name, bytes([key]) + read(dest))
    seed("repro-v5-overlap", bytes([0]) + read(os.path.join(root, "tests", "data", "repro", "zra-v5-overlapping-ranges.zra")))


def block_seeds():
    seed("match", b"\x0b\x00\x00\x00\x0d\x00\x00\x00\xf0X\xf0\x30\x00")
    seed("escape", b"\x01\x00\x00\x00\x0b\x00\x00\x00\x30\x30\x30")
    seed("literal", b"\x05\x00\x00\x00\x0e\x00\x00\x00\x01hello")


def path_seeds():
    texts = [
        (1, 40, [b"C:\\game\\..\\data\\.\\a.bmp", b"D:\\base", b"*.BMP", b"Player.bmp"]),
        (1, 255, [b"\\\\server\\share\\x", b"C:", b"A?C", b"\x95\x5c.txt"]),
        (2, 10, [b"rel\\\xb0\\\\..\\y", b"C:\\k", b"*\xb0\xa1*", b"noext"]),
        (3, 80, [b"/a/b/../c", b"E:\\", b"*.*", b"a.b.bmp"]),
        (4, 3, [b"x:", b"", b"", b"."]),
        (0, 120, [b"..\\..\\..", b"C:\\deep\\er", b"**A", b"dir.d\\file"]),
    ]
    for i, (charset, size, parts) in enumerate(texts):
        seed("texts%d" % i, bytes([charset, size]) + b"\0".join(parts))


def folder_seeds():
    for i, (flags, path) in enumerate([(0, b"data\\A.BMP"), (2, b"sub\\b.txt"), (1, b"data/sub/deep/c.bin"),
                                       (4, b"data\\A.BMP"), (8, b"data\\sub"), (0, b"data\\*"), (2, b"\x95\x5c.txt"),
                                       (1, b"loose/x.txt"), (0, b"data\\sub\\..\\empty")]):
        seed("path%d" % i, bytes([flags]) + path)


def stream_seeds():
    data = bytes(range(40))
    steps = b"".join(bytes([k]) + struct.pack("<i", v) for k, v in
                     [(3, 0x0304), (4, 0), (1, -5), (3, 0x10000 | 7), (5, 0), (2, -3), (3, 0x0501), (5, 0), (0, 100), (3, 1 << 8)])
    seed("steps", struct.pack("<H", len(data)) + data + steps)
    seed("empty", struct.pack("<H", 0) + bytes([3, 1, 1, 0, 0, 5, 0, 0, 0, 0]))


def sound_files():
    """(name, bytes) of short sounds: WAVE layouts sox writes and Ogg Vorbis from oggenc."""
    files = []
    for name, args in [("pcm16.wav", ["-b", "16"]), ("pcm8.wav", ["-b", "8", "-e", "unsigned-integer"]),
                       ("float.wav", ["-b", "32", "-e", "floating-point"]), ("mono.wav", ["-b", "16", "-c", "1"])]:
        path = os.path.join(work, name)
        if subprocess.run(["sox", "-n", "-r", "8000", "-c", "2", *args, path, "synth", "0.05", "sine", "440"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            files.append((name, read(path)))
    pcm = os.path.join(work, "pcm16.wav")
    ogg = os.path.join(work, "tone.ogg")
    if os.path.exists(pcm) and subprocess.run(["oggenc", "-Q", "-q", "0", "-o", ogg, pcm]).returncode == 0:
        files.append(("tone.ogg", read(ogg)))
    # A "bext" before "fmt " and an odd chunk before "data".
    fmt = struct.pack("<4sIHHIIHH", b"fmt ", 16, 1, 1, 8000, 16000, 2, 16)
    body = b"WAVE" + struct.pack("<4sI", b"bext", 3) + b"abc\0" + fmt + struct.pack("<4sI", b"LIST", 1) + b"x\0" + \
        struct.pack("<4sI", b"data", 8) + bytes(range(8))
    files.append(("chunks.wav", b"RIFF" + struct.pack("<I", len(body)) + body))
    return files


def wave_seeds():
    for name, data in sound_files():
        if name.endswith(".wav"):
            seed(name, data)


def sound_convert_seeds():
    for i, (name, data) in enumerate(sound_files()):
        seed(name, bytes([(i * 37) & 0xFF]) + data)


def sound_play_seeds():
    # Every create mode, once and repeated, at a few cursor steps; and the reproducers of hostile headers.
    for i, (name, data) in enumerate(sound_files()):
        seed(name, bytes([(i * 29) & 0xFF]) + data)
    repro = os.path.join(root, "tests", "data", "repro")
    for i, name in enumerate(sorted(n for n in os.listdir(repro) if n.startswith("wav-"))):
        seed(name, bytes([1 + (i & 1) + 4 * (i & 2)]) + read(os.path.join(repro, name)))


def theora_seeds():
    # Small movies of a few frames, with and without sound, keyframes close together.
    maker = os.path.join(root, "tests", "data", "make-movie.py")
    for i, extra in enumerate([["--width", "64", "--height", "48", "--seconds", "0.4", "--gop", "3", "--no-audio"],
                               ["--width", "32", "--height", "32", "--seconds", "0.2", "--gop", "2"]]):
        out = os.path.join(work, "movie%d.ogv" % i)
        subprocess.run(["python3", maker, out, "--fps", "10"] + extra, check=True)
        seed("movie%d" % i, bytes([i * 37]) + read(out))


makers = {
    "ZrWave": wave_seeds, "ZrSoundConvert": sound_convert_seeds, "ZrSoundPlay": sound_play_seeds,
    "ZrImageLoad": image_seeds, "ZrDib": dib_seeds, "ZrArchive": archive_seeds, "DecompressBlock": block_seeds,
    "ZrPathString": path_seeds, "ZrArchivePath": folder_seeds, "ZrMemStream": stream_seeds,
    "ZrTheora": theora_seeds,
}
if target not in makers:
    sys.exit("no seeds for " + target)
makers[target]()
subprocess.run(["rm", "-rf", work])
print("%s: %d seeds" % (target, count))
