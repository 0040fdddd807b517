#!/usr/bin/env python3
"""End-to-end runs of the examples (examples/): each in a real window under
Wine on a private Xvfb, driven with xdotool, its screen checked against what
it must draw, its picture kept for the README (docs/examples/NAME.png), and
its "Log.txt" checked for a clean end with nothing left behind."""
import argparse
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_e2e import CLIENT_HEIGHT, CLIENT_WIDTH, Demo, expect_in_order  # noqa: E402


def lit_box(shot, color, tolerance, area):
    """The bounding box (x0, y0, x1, y1) of the pixels within tolerance of
    color inside area, and their count."""
    x0, y0, x1, y1 = area
    box = None
    count = 0
    for y in range(y0, y1):
        for x in range(x0, x1):
            p = shot.pixel(x, y)
            if all(abs(p[c] - color[c]) <= tolerance for c in range(3)):
                count += 1
                box = (x, y, x, y) if box is None else (min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
    return box, count


def check_hello(shot):
    """Two lines of the default font (16 pixels high): the Japanese one in
    yellow at (64, 180), the English one in white at (64, 260); nothing else
    is drawn on the black screen."""
    yellow, white = (0xFF, 0xE0, 0x40), (0xFF, 0xFF, 0xFF)
    whole = (0, 0, CLIENT_WIDTH, CLIENT_HEIGHT)
    japanese, japanese_count = lit_box(shot, yellow, 8, whole)
    english, english_count = lit_box(shot, white, 8, whole)
    assert japanese is not None and english is not None, "a line is missing"
    # Eight full-width characters of a 16-pixel font, seven hundred-odd pixels lit.
    assert japanese[0] >= 64 and japanese[1] >= 180 and japanese[3] < 180 + 24, f"Japanese line at {japanese}"
    assert 8 * 12 <= japanese[2] - japanese[0] + 1 <= 8 * 18, f"Japanese line {japanese} is not eight characters wide"
    assert english[0] >= 64 and english[1] >= 260 and english[3] < 260 + 24, f"English line at {english}"
    assert 12 * 5 <= english[2] - english[0] + 1 <= 12 * 11, f"English line {english} is not twelve characters wide"
    assert japanese_count > 200 and english_count > 80, (japanese_count, english_count)
    # Black everywhere else (anti-aliased edges of the glyphs stay inside their boxes).
    for y in range(0, CLIENT_HEIGHT, 3):
        for x in range(0, CLIENT_WIDTH, 3):
            inside = any(b[0] - 2 <= x <= b[2] + 2 and b[1] - 2 <= y <= b[3] + 2 for b in (japanese, english))
            if not inside:
                assert shot.pixel(x, y) == (0, 0, 0), f"({x}, {y}) is {shot.pixel(x, y)}, not the background"


# The sprites example's images (examples/make_example_images.py).
TILE_DARK, TILE_LIGHT = (20, 40, 90), (30, 70, 130)
BALL, STAR = (230, 60, 40), (250, 220, 60)


def check_sprites(shot):
    """The tiled background, opaque sprites of both images, half-transparent
    ones over the tiles, and the frame rate's line at the top left."""
    counts = {}
    for y in range(0, CLIENT_HEIGHT, 2):
        for x in range(0, CLIENT_WIDTH, 2):
            p = shot.pixel(x, y)
            counts[p] = counts.get(p, 0) + 1
    near = lambda a, b: all(abs(a[c] - b[c]) <= 3 for c in range(3))
    count = lambda color: sum(n for p, n in counts.items() if near(p, color))
    for name, color in (("dark tile", TILE_DARK), ("light tile", TILE_LIGHT), ("ball", BALL), ("star", STAR)):
        assert count(color) > 200, f"too few {name} pixels: {count(color)}"
    # Alpha 128 over a tile: halfway between the sprite and the tile.
    half = [tuple((s[c] * 128 + t[c] * 127) // 255 for c in range(3)) for s in (BALL, STAR) for t in (TILE_DARK, TILE_LIGHT)]
    assert sum(count(h) for h in half) > 100, "no half-transparent sprite over the background"
    # Inside the black box drawn over the sprites, only the line's white.
    text, lit = lit_box(shot, (255, 255, 255), 8, (0, 0, 120, 32))
    assert text is not None and lit > 30 and text[0] >= 8 and text[1] >= 8, f"no frame rate line: {text}"
    assert all(shot.pixel(x, 2) == (0, 0, 0) for x in range(0, 120, 3)), "the frame rate's box is not drawn"


# The filters example's layout (examples/filters.cpp).
FILTER_SIDE, FILTER_COLUMNS, FILTER_PAIR_X, FILTER_PAIR_Y, FILTER_LEFT, FILTER_TOP, FILTER_GAP = 64, 4, 152, 150, 16, 16, 8
# Filters that work on alpha: the picture is opaque but for its colour-keyed
# black pixels, so they change little.
ALPHA_ONLY = {10, 11}


def check_filters(shot):
    """Each filter's software and shader copies agree within 2 per channel,
    and every filter but the two alpha ones changed most of the picture."""
    def block(slot, side):
        x0 = FILTER_LEFT + (slot % FILTER_COLUMNS) * FILTER_PAIR_X + side * (FILTER_SIDE + FILTER_GAP)
        y0 = FILTER_TOP + (slot // FILTER_COLUMNS) * FILTER_PAIR_Y
        return [shot.pixel(x0 + x, y0 + y) for y in range(FILTER_SIDE) for x in range(FILTER_SIDE)]
    original = block(0, 0)
    assert original == block(0, 1), "the two copies of the picture differ"
    assert len(set(original)) > 200, "the picture is not drawn"
    for slot in range(1, 12):
        software, shader = block(slot, 0), block(slot, 1)
        worst = max(abs(a[c] - b[c]) for a, b in zip(software, shader) for c in range(3))
        assert worst <= 2, f"filter {slot - 1}: software and shaders differ by {worst}"
        changed = sum(1 for a, b in zip(software, original) if a != b)
        if slot not in ALPHA_ONLY:
            assert changed > 500, f"filter {slot - 1} changed only {changed} pixels"


EXAMPLES = {"hello": check_hello, "sprites": check_sprites, "chat": None, "filters": check_filters, "sound": None, "title": None}


def text_mask(shot, area, colors):
    """The set of (x, y) in area, relative to its corner, whose pixel is near one of colors."""
    x0, y0, x1, y1 = area
    return {(x - x0, y - y0) for y in range(y0, y1) for x in range(x0, x1)
            if any(all(abs(shot.pixel(x, y)[c] - color[c]) <= 8 for c in range(3)) for color in colors)}


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def expect_clean_end(program):
    status = program.wait_exit()
    assert status == 0, f"exit code {status}"
    lines = program.log_lines()
    expect_in_order(lines, ["削除されていないハンドルはありません", "Alloc memory dump"])
    assert any(line.strip().startswith("Total size:0(0.000kb)  Alloc num:0") for line in lines), \
        "memory left at the end"


def run_chat(exe, build, cmake_dir, pictures):
    """Two copies: a line typed into the connecting one shows in both, the
    same glyphs in white there and in cyan in the listening one; a line typed
    back arrives the other way."""
    port = free_port()
    server = Demo(exe, build, cmake_dir, ["listen", str(port)])
    client = Demo(exe, build, cmake_dir, ["connect", str(port)])
    white, cyan = (255, 255, 255), (0x40, 0xE0, 0xFF)
    line0 = (16, 40, 632, 64)
    line1 = (16, 68, 632, 92)
    try:
        server.start()
        server_window = server.window()
        client.start(server.env["DISPLAY"])
        client_window = client.window(besides=[server_window])

        def typed(program, window, text):
            # Without a window manager a click is what makes a window active.
            program.xdotool("windowraise", window)
            program.xdotool("mousemove", "--window", window, "320", "240")
            program.xdotool("click", "1")
            program.xdotool("windowfocus", "--sync", window)
            time.sleep(0.5)
            program.xdotool("type", "--delay", "60", text)
            program.press("Return", hold=0.2)

        def shot_of(program, window, name):
            program.xdotool("windowraise", window)
            time.sleep(0.6)
            return program.shot(window, name)

        def line_goes_across(sender, sender_window, receiver, receiver_window, text, line, name):
            """Types text into the sender; the receiver's line shows the same glyphs (cyan) as the sender's (white)."""
            typed(sender, sender_window, text)
            for _ in range(20):
                time.sleep(0.3)
                received_shot = shot_of(receiver, receiver_window, name)
                if text_mask(received_shot, line, [cyan]):
                    break
            sent_shot = shot_of(sender, sender_window, name)
            sent = text_mask(sent_shot, line, [white])
            received = text_mask(received_shot, line, [cyan])
            assert len(sent) > 80, f"{text!r} is not drawn where it was typed ({len(sent)} pixels)"
            assert received == sent, f"{text!r} arrived as other glyphs ({len(received)} against {len(sent)} pixels)"
            return received_shot if receiver is server else sent_shot

        line_goes_across(client, client_window, server, server_window, "hello chat", line0, "example-chat.png")
        server_shot = line_goes_across(server, server_window, client, client_window, "and back", line1, "example-chat.png")
        if pictures:
            keep_picture(server_shot, pictures, "chat")
        for program, window in ((client, client_window), (server, server_window)):
            program.xdotool("windowraise", window)
            program.xdotool("windowfocus", "--sync", window)
            program.press("Escape", hold=0.4)
            expect_clean_end(program)
    finally:
        client.stop()
        server.stop()


def goertzel(samples, frequency, rate=44100):
    import math
    w = 2 * math.pi * frequency / rate
    coefficient = 2 * math.cos(w)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2


def check_sound_picture(shot):
    """The music bar full, the listener in the middle of the lower half and
    the circling sound 120 pixels from it."""
    bar, _ = lit_box(shot, (80, 200, 120), 4, (200, 24, 601, 41))
    assert bar is not None and bar[2] - bar[0] >= 390, f"the music bar is not full: {bar}"
    listener, _ = lit_box(shot, (255, 255, 255), 4, (300, 270, 341, 311))
    assert listener == (316, 286, 323, 293), f"the listener is at {listener}"  # right and bottom exclusive
    source, _ = lit_box(shot, (255, 160, 40), 4, (0, 120, 640, 440))
    assert source is not None, "the circling sound is not drawn"
    cx, cy = (source[0] + source[2]) / 2, (source[1] + source[3]) / 2
    distance = ((cx - 320) ** 2 + (cy - 290) ** 2) ** 0.5
    assert abs(distance - 120) <= 3, f"the circling sound is {distance:.1f} pixels from the listener"


def run_sound(exe, build, cmake_dir, pictures):
    """The picture, then what came out of the device (a capture of 32-bit
    float stereo at 44.1 kHz): the left effect only on the left, the right
    one only on the right, the music on both, and the circling tone moving
    from one side to the other."""
    import array
    program = Demo(exe, build, cmake_dir)
    raw = os.path.join(program.workdir, "capture.raw")
    conf = os.path.join(program.workdir, "alsa-capture.conf")
    with open(conf, "w") as f:
        f.write('</usr/share/alsa/alsa.conf>\npcm.!default { type file; slave.pcm "null"; file "%s"; format "raw" }\n' % raw)
    program.env["ALSA_CONFIG_PATH"] = conf
    try:
        program.start()
        window = program.window()
        for _ in range(40):
            time.sleep(0.25)
            shot = program.shot(window, "example-sound.png")
            try:
                check_sound_picture(shot)
                break
            except AssertionError:
                pass
        check_sound_picture(shot)
        program.xdotool("windowfocus", "--sync", window)
        program.press("z", hold=0.2)
        time.sleep(0.8)
        program.press("x", hold=0.2)
        time.sleep(4.5)
        shot = program.shot(window, "example-sound.png")
        check_sound_picture(shot)
        if pictures:
            keep_picture(shot, pictures, "sound")
        program.press("Escape", hold=0.4)
        expect_clean_end(program)
        samples = array.array("f")
        with open(raw, "rb") as f:
            samples.frombytes(f.read())
        block = 2205
        left_effect = right_effect = music_blocks = 0
        orbit_sides = set()
        for start in range(0, len(samples) // 2 - block, block):
            frames = samples[2 * start:2 * (start + block)]
            left, right = frames[0::2], frames[1::2]
            power = {f: (goertzel(left, f), goertzel(right, f)) for f in (220, 660, 880, 1320)}
            if power[880][0] > 1000 and power[880][0] > 100 * power[880][1]:
                left_effect += 1
            if power[1320][1] > 1000 and power[1320][1] > 100 * power[1320][0]:
                right_effect += 1
            if power[220][0] > 100 and 0.5 < power[220][0] / max(power[220][1], 1e-9) < 2:
                music_blocks += 1
            l, r = power[660]
            if l > 100 or r > 100:
                orbit_sides.add("left" if l > 2 * r else "right" if r > 2 * l else "middle")
        assert left_effect >= 3, f"the left effect is not heard on the left alone ({left_effect} blocks)"
        assert right_effect >= 3, f"the right effect is not heard on the right alone ({right_effect} blocks)"
        assert music_blocks >= 10, f"the music is not heard on both sides ({music_blocks} blocks)"
        assert {"left", "right"} <= orbit_sides, f"the 3D sound did not go round: {orbit_sides}"
    finally:
        program.stop()


# The title movie's bars (tests/data/make-movie.py), after lossy coding.
MOVIE_BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
              (255, 0, 255), (255, 0, 0), (0, 0, 255), (16, 16, 16)]


def run_title(exe, build, cmake_dir, pictures):
    """The movie's bars, a key to the menu, the menu's choice moved and taken,
    a name typed into the field, saved to player.txt and greeted."""
    program = Demo(exe, build, cmake_dir)

    def wait_for(window, check, name, tries=40):
        error = None
        for _ in range(tries):
            time.sleep(0.25)
            shot = program.shot(window, name)
            try:
                check(shot)
                return shot
            except AssertionError as e:
                error = e
        raise error

    def movie(shot):
        for i, color in enumerate(MOVIE_BARS):
            p = shot.pixel(40 + 80 * i, 300)
            assert all(abs(p[c] - color[c]) <= 40 for c in range(3)), f"bar {i} is {p}, not {color}"

    def menu(row):
        def check(shot):
            title, _ = lit_box(shot, (0xFF, 0xE0, 0x40), 8, (200, 100, 440, 150))
            assert title is not None, "no title line"
            box, count = lit_box(shot, (60, 60, 140), 2, (200, 180, 440, 280))
            assert box is not None and count > 2000, "no chosen entry"
            assert box[1] == 196 + 40 * row, f"entry {row} is not the chosen one: {box}"
        return check

    def name_field(shot):
        box, count = lit_box(shot, (40, 40, 60), 2, (140, 200, 500, 260))
        assert box == (156, 212, 483, 243), f"no name field: {box}"

    def welcome(shot):
        line, count = lit_box(shot, (0x40, 0xE0, 0xFF), 8, (140, 190, 640, 230))
        assert line is not None and count > 100 and line[2] - line[0] > 100, f"no greeting: {line}"

    try:
        program.start()
        window = program.window()
        wait_for(window, movie, "example-title.png")
        program.xdotool("windowfocus", "--sync", window)
        program.press("space", hold=0.2)
        wait_for(window, menu(0), "example-title-menu.png")
        program.press("Down", hold=0.2)
        wait_for(window, menu(1), "example-title-menu.png")
        program.press("Up", hold=0.2)
        wait_for(window, menu(0), "example-title-menu.png")
        program.press("Return", hold=0.2)
        wait_for(window, name_field, "example-title-name.png")
        program.xdotool("type", "--delay", "80", "Alice")

        def typed(shot):
            name_field(shot)
            text, count = lit_box(shot, (255, 255, 255), 8, (160, 214, 480, 242))
            assert text is not None and text[2] - text[0] > 30, f"the typed name is not in the field: {text}"
        shot = wait_for(window, typed, "example-title-name.png")
        if pictures:
            keep_picture(shot, pictures, "title")
        program.press("Return", hold=0.2)
        wait_for(window, welcome, "example-title-welcome.png")
        with open(os.path.join(program.workdir, "player.txt"), "rb") as f:
            saved = f.read()
        assert saved == b"Alice", f"player.txt holds {saved!r}"
        program.press("Escape", hold=0.4)
        expect_clean_end(program)
    finally:
        program.stop()


def keep_picture(shot, pictures, example):
    import subprocess
    os.makedirs(pictures, exist_ok=True)
    x, y = shot.origin
    subprocess.run(["convert", shot.path, "-crop", f"{CLIENT_WIDTH}x{CLIENT_HEIGHT}+{x}+{y}", "+repage",
                    os.path.join(pictures, f"{example}.png")], check=True)


def run(example, exe, build, cmake_dir, pictures):
    if example == "chat":
        run_chat(exe, build, cmake_dir, pictures)
        return
    if example == "sound":
        run_sound(exe, build, cmake_dir, pictures)
        return
    if example == "title":
        run_title(exe, build, cmake_dir, pictures)
        return
    program = Demo(exe, build, cmake_dir)
    try:
        program.start()
        window = program.window()
        # The first frames come once the device is up: look until they are there.
        last_error = None
        for _ in range(40):
            time.sleep(0.25)
            shot = program.shot(window, f"example-{example}.png")
            try:
                EXAMPLES[example](shot)
                last_error = None
                break
            except AssertionError as error:
                last_error = error
        if last_error is not None:
            raise last_error
        # Once more a second later: the program goes on drawing what it must
        # (and a frame rate has been counted by then).
        time.sleep(1.2)
        shot = program.shot(window, f"example-{example}.png")
        EXAMPLES[example](shot)
        if pictures:
            keep_picture(shot, pictures, example)  # the client area alone, as the README shows it
        program.xdotool("windowfocus", "--sync", window)
        program.press("Escape", hold=0.4)
        expect_clean_end(program)
    finally:
        program.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--example", required=True, choices=sorted(EXAMPLES))
    parser.add_argument("--exe", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--pictures", help="folder that receives the example's picture")
    args = parser.parse_args()
    try:
        run(args.example, args.exe, args.build, args.cmake, args.pictures)
    except (AssertionError, RuntimeError) as error:
        print(f"examples_e2e {args.example}: {error}")
        return 1
    print(f"examples_e2e {args.example}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
