#!/usr/bin/env python3
"""End-to-end runs of the demo: a real window under Wine on a private Xvfb,
keys sent with xdotool, the screen captured, "Log.txt" and the exit code
checked."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


# The demo's images and map (demo/make_demo_images.py, demo/DemoGame.cpp).
WALL_FILL = (190, 110, 50)
WALL_RIM = (120, 64, 24)
PLAYER_FILL = (40, 210, 120)
PLAYER_RIM = (230, 255, 240)
BACKGROUND = (0, 0, 0)
CLIENT_WIDTH, CLIENT_HEIGHT = 640, 480
MAP = [
    "00000000000000000000",
    "10000000000000000001",
    "10010000000000000001",
    "10010000000000000101",
    "10011110000000000101",
    "10000000110000000101",
    "10000000000011000101",
    "10000000000000000101",
    "10000000000000000001",
    "10000001100000010001",
    "10000111110000110001",
    "10000111110001110001",
    "10000000000001110001",
    "10000000000000000001",
    "11111111111111111111",
]


def map_wall(row, column):
    return 0 <= row < 15 and 0 <= column < 20 and MAP[row][column] == "1"


class Shot:
    """A screenshot read through ImageMagick as raw RGB, addressed in the
    window's client coordinates."""

    def __init__(self, path, origin, taken):
        self.path = path
        self.taken = taken
        out = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True,
                              check=True).stdout.split()
        self.width, self.height = int(size[0]), int(size[1])
        self.data = out
        self.origin = origin

    def pixel(self, x, y):
        sx, sy = x + self.origin[0], y + self.origin[1]
        i = (sy * self.width + sx) * 3
        return tuple(self.data[i:i + 3])

    def is_wall(self, x, y):
        return self.pixel(x, y) in (WALL_FILL, WALL_RIM)

    def player_ok(self):
        """The player square at (305, 225): rim and fill where the image has them."""
        for y in range(225, 255):
            for x in range(305, 335):
                edge = min(x - 305, y - 225, 334 - x, 254 - y) < 2
                if self.pixel(x, y) != (PLAYER_RIM if edge else PLAYER_FILL):
                    return False
        return self.pixel(304, 240) != PLAYER_RIM and self.pixel(335, 240) != PLAYER_RIM

    def blank(self):
        return all(self.pixel(x, y) == BACKGROUND for x in range(0, 640, 37) for y in range(0, 480, 29))

    def _phase(self, horizontal):
        """The wall grid's offset modulo 32 from tiles' first rim line."""
        phases = {}
        lines = range(3, CLIENT_HEIGHT, 7) if horizontal else range(3, CLIENT_WIDTH, 7)
        for line in lines:
            for i in range(0, (CLIENT_WIDTH if horizontal else CLIENT_HEIGHT) - 1):
                a, b = (self.pixel(i, line), self.pixel(i + 1, line)) if horizontal else \
                    (self.pixel(line, i), self.pixel(line, i + 1))
                if a == WALL_RIM and b == WALL_FILL:
                    phases[i % 32] = phases.get(i % 32, 0) + 1
        return max(phases, key=phases.get) if phases else None

    def _matches(self, dx, dy):
        for row in range(-16, 31):
            for column in range(-21, 41):
                cx, cy = column * 32 + 16 + dx, row * 32 + 16 + dy
                if not (0 <= cx < CLIENT_WIDTH and 0 <= cy < CLIENT_HEIGHT):
                    continue
                if 300 <= cx <= 340 and 220 <= cy <= 260:
                    continue  # the player may cover it
                expected = WALL_FILL if map_wall(row, column) else BACKGROUND
                if self.pixel(cx, cy) != expected:
                    return False
        return True

    def wall_offset(self):
        """(dx, dy) with every tile at (column * 32 + dx, row * 32 + dy), checked
        over the whole client area, or None when no offset explains the picture."""
        px, py = self._phase(True), self._phase(False)
        if px is None or py is None:
            return None
        found = [(px + 32 * kx, py + 32 * ky) for kx in range(-22, 2) for ky in range(-16, 16)
                 if self._matches(px + 32 * kx, py + 32 * ky)]
        return found[0] if len(found) == 1 else None


class Demo:
    def __init__(self, exe, build, cmake_dir, args=()):
        self.exe = exe
        self.args = list(args)
        self.build = build
        self.cmake_dir = cmake_dir
        self.env = dict(os.environ)
        arch = subprocess.run([os.path.join(cmake_dir, "wine-arch.sh"), exe], check=True,
                              capture_output=True, text=True).stdout.strip()
        self.env.update(WINEPREFIX=os.path.join(build, "wineprefix"), WINEARCH=arch,
                        WINEDEBUG="-all", LANG="ja_JP.UTF-8", LC_ALL="ja_JP.UTF-8")
        self.xvfb = None
        self.process = None
        self.workdir = tempfile.mkdtemp(prefix="zorvik-e2e-")

    def session_display(self):
        values = {}
        try:
            with open(os.path.join(self.env["WINEPREFIX"], "session.env")) as f:
                for line in f:
                    key, _, value = line.strip().partition("=")
                    values[key] = value
            os.kill(int(values["ZORVIK_SESSION_XVFB_PID"]), 0)
        except (OSError, KeyError, ValueError):
            return None
        return values.get("ZORVIK_SESSION_DISPLAY") or None

    def start(self, display=None):
        """Starts the program; on the given display (another program's), else
        on the test session's, else on a private Xvfb."""
        subprocess.run([os.path.join(self.cmake_dir, "wine-prefix.sh"), self.env["WINEPREFIX"]],
                       env=self.env, check=True)
        # A running test session (cmake/wine-session.sh) owns the prefix's
        # wineserver, which serves one display: use that display then.
        display = display or self.session_display()
        for n in ([] if display else range(200, 300)):
            if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
                continue
            self.xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(50):
                if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                    display = f":{n}"
                    break
                time.sleep(0.1)
            if display:
                break
            self.xvfb.kill()
        if not display:
            raise RuntimeError("no free X display")
        self.env["DISPLAY"] = display
        # The game's images sit beside the program; run from a copy of that folder.
        exe_dir = os.path.dirname(self.exe)
        for name in os.listdir(exe_dir):
            source = os.path.join(exe_dir, name)
            if os.path.isfile(source) and not name.endswith(".txt"):
                shutil.copy(source, self.workdir)
        self.process = subprocess.Popen(["wine", os.path.join(self.workdir, os.path.basename(self.exe)), *self.args],
                                        cwd=self.workdir, env=self.env)

    def window(self, timeout=30, besides=()):
        """The program's window: the first one named Zorvik that is not in besides."""
        end = time.time() + timeout
        while time.time() < end:
            out = subprocess.run(["xdotool", "search", "--name", "^Zorvik"], env=self.env,
                                 capture_output=True, text=True).stdout.split()
            out = [w for w in out if w not in besides]
            if out:
                return out[0]
            if self.process.poll() is not None:
                raise RuntimeError(f"the demo ended early with {self.process.returncode}")
            time.sleep(0.1)
        raise RuntimeError("the demo window did not appear")

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=False)

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root", path], env=self.env,
                       check=True)


    def client_origin(self, window):
        """The client area's place on the screen: the X window is the whole
        window, with equal borders and the caption on top."""
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=self.env,
                             capture_output=True, text=True, check=True).stdout
        geometry = dict(line.split("=", 1) for line in out.split())
        x, y, w, h = (int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        border = (w - CLIENT_WIDTH) // 2
        return x + border, y + h - CLIENT_HEIGHT - border

    def shot(self, window, name):
        # The window may still be placed after it appears: its place is read with each picture.
        origin = self.client_origin(window)
        path = os.path.join(self.build, name)
        taken = time.time()
        self.screenshot(path)
        return Shot(path, origin, taken)

    def press(self, key, hold=0.15):
        """A key held long enough for the game's per-frame read of the key state."""
        self.xdotool("keydown", key)
        time.sleep(hold)
        self.xdotool("keyup", key)

    def wait_exit(self, timeout=30):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise RuntimeError("the demo did not end")

    def log_lines(self):
        with open(os.path.join(self.workdir, "Log.txt"), "rb") as f:
            data = f.read()
        text = data.decode("cp932")
        assert "\n" not in text.replace("\r\n", ""), "bare line feed in the log"
        lines = text.split("\r\n")
        if lines and lines[-1] == "":
            lines.pop()
        stripped = []
        for line in lines:
            stamp, sep, rest = line.partition(":")
            assert sep and stamp.isdigit(), f"line without time stamp: {line!r}"
            stripped.append(rest)
        return stripped

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
        if self.xvfb:
            self.xvfb.kill()
            self.xvfb.wait()
        shutil.rmtree(self.workdir, ignore_errors=True)


def expect_in_order(lines, expected):
    i = 0
    for text in expected:
        while i < len(lines) and text not in lines[i]:
            i += 1
        assert i < len(lines), f"log line missing or out of order: {text}"
        i += 1


def case_start_and_close(demo, args):
    demo.start()
    window = demo.window()
    # The game runs before it is closed: its map reaches the window.
    shown = None
    for i in range(60):
        shot = demo.shot(window, f"e2e-start-{i}.png")
        if shot.wall_offset() is not None:
            shown = shot
            break
        time.sleep(0.2)
    assert shown is not None, "the game never showed its map before it was closed"
    demo.xdotool("windowfocus", window)
    demo.xdotool("key", "--clearmodifiers", "alt+F4")
    code = demo.wait_exit()
    assert code == 0, f"exit code {code}"
    lines = demo.log_lines()
    expect_in_order(lines, ["ウインドウの作成に成功しました", "ウインドウを閉じようとしています",
                            "ソフトを終了する準備が整いました", "ＣＯＭを終了... 完了"])


def start_game(demo):
    demo.start()
    return demo.window()


def wait_standing(demo, window, name, timeout=30):
    """The first picture after the view stopped moving: frames take as long as
    the machine needs, so the test waits for states, not for times."""
    last = None
    end = time.time() + timeout
    i = 0
    while time.time() < end:
        shot = demo.shot(window, f"{name}-{i}.png")
        i += 1
        offset = shot.wall_offset()
        if offset is not None and last is not None and abs(offset[1] - last[1]) <= 1 and offset[0] == last[0]:
            return shot
        last = offset
        time.sleep(0.3)
    raise AssertionError(f"the view never came to rest: {last}")


def case_first_frame(demo, args):
    window = start_game(demo)
    # The earliest frame that can be caught: the player is still falling from
    # the start position (320, 240) onto row 10.
    first = None
    for i in range(100):
        shot = demo.shot(window, f"e2e-first-{i}.png")
        if not shot.blank():
            first = shot
            break
    assert first is not None, "nothing was drawn"
    offset = first.wall_offset()
    assert offset is not None, f"walls do not follow the map: {first.path}"
    dx, dy = offset
    assert dx == 0, f"first frame dx {dx}"
    assert -65 <= dy <= -1, f"first frame dy {dy}: not between the start and row 10"
    assert first.player_ok(), f"player not at (305, 225): {first.path}"
    # Standing on row 10 (y 304 to 305): the walls sit 64 or 65 pixels up.
    settled = wait_standing(demo, window, "e2e-settled")
    assert settled.player_ok(), "player not at (305, 225) after landing"
    assert settled.wall_offset() in ((0, -64), (0, -65)), f"landed offset {settled.wall_offset()}"
    demo.xdotool("windowfocus", window)
    demo.press("Escape")
    assert demo.wait_exit() == 0


def case_walk_jump_escape(demo, args):
    window = start_game(demo)
    before = wait_standing(demo, window, "e2e-before-walk").wall_offset()
    assert before in ((0, -64), (0, -65)), f"standing offset {before}"
    demo.xdotool("windowfocus", window)
    time.sleep(0.3)
    demo.xdotool("keydown", "Right")
    # The walls only move left, 5 a frame, until the player meets a wall:
    # the block of columns 13-15 (x 432) or the right wall (x 592).
    stops = (320 - 432, 320 - 592)
    offsets = []
    end = time.time() + 60
    i = 0
    while time.time() < end:
        shot = demo.shot(window, f"e2e-walk-{i}.png")
        i += 1
        offset = shot.wall_offset()
        assert offset is not None, f"walls do not follow the map: {shot.path}"
        assert shot.player_ok(), f"player not at (305, 225): {shot.path}"
        offsets.append(offset[0])
        if len(offsets) >= 3 and offsets[-1] in stops and offsets[-3:] == [offsets[-1]] * 3:
            break
    demo.xdotool("keyup", "Right")
    assert offsets == sorted(offsets, reverse=True), f"walls moved right: {offsets}"
    stop = offsets[-1]
    assert stop in stops and offsets[-3:] == [stop] * 3, f"did not stop at a wall: {offsets}"
    assert all(dx % 5 == 0 for dx in offsets if dx != stop), f"not 5 a frame: {offsets}"
    # Pictures take longer than frames: at least one caught the walk on its way.
    assert any(dx not in (0, stop) for dx in offsets), f"no picture during the walk: {offsets}"

    ground = wait_standing(demo, window, "e2e-before-jump").wall_offset()
    demo.press("z")
    heights = []
    end = time.time() + 60
    i = 0
    while time.time() < end:
        offset = demo.shot(window, f"e2e-jump-{i}.png").wall_offset()
        i += 1
        assert offset is not None and offset[0] == ground[0], f"jump moved sideways: {offset}"
        heights.append(offset[1])
        # Up and down again, then three pictures at rest.
        if max(heights) >= ground[1] + 20 and heights[-3:] == [heights[-1]] * 3 and len(heights) >= 3:
            break
    # Rising, the walls go down the screen; landed, they are back.
    assert max(heights) >= ground[1] + 20, f"no jump: ground {ground}, seen {heights}"
    assert abs(heights[-1] - ground[1]) <= 1, f"did not land again: ground {ground}, seen {heights}"

    demo.press("Escape")
    code = demo.wait_exit()
    assert code == 0, f"exit code {code}"
    lines = demo.log_lines()
    expect_in_order(lines, [
        "ＣＯＭの初期化... 成功しました", "ウインドウの作成に成功しました", "ＩＭＥを無効にしました",
        "DirectInput関係初期化処理", "\tXInput DLL の読み込み中... 成功", "\tDirectInput7 の取得中... 成功",
        "\t\t引き続き初期化処理... 初期化成功", "\tジョイパッドの初期化... ",
        "\tジョイパッドの初期化は正常に終了しました", "\tマウスデバイスの初期化... 初期化成功",
        "\tキーボードデバイスの初期化... 初期化成功", "DirectInput 関連の初期化は正常に終了しました",
        "DirectInput 関連の終了処理... 完了", "ウインドウを閉じようとしています",
        "ソフトを終了する準備が整いました", "ＣＯＭを終了... 完了", "Alloc memory dump",
        "\tTotal size:0(0.000kb)  Alloc num:0"])


CASES = {"start_and_close": case_start_and_close, "first_frame": case_first_frame,
         "walk_jump_escape": case_walk_jump_escape}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    args = parser.parse_args()
    demo = Demo(args.exe, args.build, args.cmake)
    try:
        CASES[args.case](demo, args)
    finally:
        demo.stop()
    print(f"{args.case}: passed")


if __name__ == "__main__":
    try:
        main()
    except (AssertionError, RuntimeError) as error:
        print(f"FAILED: {error}", file=sys.stderr)
        sys.exit(1)
