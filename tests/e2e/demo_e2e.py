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


class Demo:
    def __init__(self, exe, build, cmake_dir):
        self.exe = exe
        self.build = build
        self.cmake_dir = cmake_dir
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=os.path.join(build, "wineprefix"), WINEARCH="win32",
                        WINEDEBUG="-all", LANG="ja_JP.UTF-8", LC_ALL="ja_JP.UTF-8")
        self.xvfb = None
        self.process = None
        self.workdir = tempfile.mkdtemp(prefix="zorvik-e2e-")

    def start(self):
        subprocess.run([os.path.join(self.cmake_dir, "wine-prefix.sh"), self.env["WINEPREFIX"]],
                       env=self.env, check=True)
        display = None
        for n in range(200, 300):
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
        self.process = subprocess.Popen(["wine", os.path.join(self.workdir, os.path.basename(self.exe))],
                                        cwd=self.workdir, env=self.env)

    def window(self, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            out = subprocess.run(["xdotool", "search", "--name", "^Zorvik"], env=self.env,
                                 capture_output=True, text=True).stdout.split()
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
    time.sleep(1.0)
    demo.screenshot(os.path.join(args.build, "e2e-start.png"))
    demo.xdotool("windowfocus", window)
    demo.xdotool("key", "--clearmodifiers", "alt+F4")
    code = demo.wait_exit()
    assert code == 0, f"exit code {code}"
    lines = demo.log_lines()
    expect_in_order(lines, ["ウインドウの作成に成功しました", "ウインドウを閉じようとしています",
                            "ソフトを終了する準備が整いました", "ＣＯＭを終了... 完了"])


CASES = {"start_and_close": case_start_and_close}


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
