#!/usr/bin/env python3
"""Makes the Ogg Theora test movie: colour bars under a frame counter, with a
440 Hz tone (or, with --clicks, a 10 ms 1 kHz click at every tenth frame's
start, to see where the sound is in time), encoded by ffmpeg from Debian's
packages.

The counter is the frame number in 10 binary blocks of 32 x 32 pixels along
the top (most significant bit first, white = 1), big enough to survive the
lossy coding, so a test reads back which frame it is looking at.

usage: make-movie.py OUT [--width W --height H --fps N --seconds S --gop G --no-audio
                         --clicks --video ffmpeg-video-options]
--video replaces the Theora coding (for example "-c:v rawvideo -pix_fmt bgr24"
for an AVI file), for the players other than the library's own.
"""
import argparse
import subprocess
import sys

BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
        (255, 0, 255), (255, 0, 0), (0, 0, 255), (16, 16, 16)]
BLOCK = 32
BITS = 10


def frame(number, width, height):
    row_bars = bytearray()
    for x in range(width):
        row_bars += bytes(BARS[x * len(BARS) // width])
    rows = []
    for y in range(height):
        if y < BLOCK:
            row = bytearray()
            for x in range(width):
                bit = x // BLOCK
                on = bit < BITS and (number >> (BITS - 1 - bit)) & 1
                row += b"\xff\xff\xff" if on else b"\x00\x00\x00"
            rows.append(bytes(row))
        else:
            rows.append(bytes(row_bars))
    return b"".join(rows)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--width", type=int, default=320)
    parser.add_argument("--height", type=int, default=240)
    parser.add_argument("--fps", type=int, default=30)
    parser.add_argument("--seconds", type=float, default=3)
    parser.add_argument("--gop", type=int, default=15)
    parser.add_argument("--no-audio", action="store_true")
    parser.add_argument("--clicks", action="store_true")
    parser.add_argument("--video", default=None)
    args = parser.parse_args()
    count = int(args.fps * args.seconds)
    command = ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
               "-s", f"{args.width}x{args.height}", "-r", str(args.fps), "-i", "-"]
    if args.clicks:
        period = 10 / args.fps
        click = f"if(lt(mod(t\\,{period})\\,0.01)\\,0.5*sin(2*PI*1000*t)\\,0)"
        command += ["-f", "lavfi", "-i", f"aevalsrc=exprs={click}|{click}:s=44100:d={args.seconds}"]
    elif not args.no_audio:
        command += ["-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=44100:duration={args.seconds}"]
    if args.video is None:
        command += ["-c:v", "libtheora", "-q:v", "8", "-g", str(args.gop)]
        if not args.no_audio:
            command += ["-c:a", "libvorbis", "-q:a", "4"]
    else:
        command += args.video.split()
    command += ["-frames:v", str(count), args.out]
    encoder = subprocess.Popen(command, stdin=subprocess.PIPE)
    for number in range(count):
        encoder.stdin.write(frame(number, args.width, args.height))
    encoder.stdin.close()
    if encoder.wait() != 0:
        sys.exit("ffmpeg failed")


if __name__ == "__main__":
    main()
