#!/bin/bash
# Plays the demo for a few seconds through its real window (keys by xdotool):
# walks right, jumps, saves screenshots into the build folder, ends with
# Escape. Keys are held for a while because the game reads the key state
# once a frame.
# Usage: demo-play.sh WINDOW BUILD_DIR
window="$1"
build_dir="$2"
shot() { import -display "$DISPLAY" -window root "$build_dir/demo-$1.png" && echo "demo-play: $build_dir/demo-$1.png"; }
hold() { xdotool keydown "$1"; sleep "$2"; xdotool keyup "$1"; }

xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window" 2>/dev/null
sleep 0.5
shot 1-start
xdotool keydown Right
sleep 1
shot 2-walking
sleep 2
xdotool keyup Right
shot 3-walked
hold z 0.15
sleep 0.3
shot 4-jumping
sleep 2
shot 5-landed
hold Escape 0.3
