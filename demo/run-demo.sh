#!/bin/bash
# Runs the demo. With a display (DISPLAY set) it opens the window there and
# waits for the game to end. Without one it runs the demo on a private Xvfb
# for a few seconds, saves screenshots into the build folder, closes the
# window and reports the exit code.
set -u
build_dir=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
cmake_dir="$here/../cmake"
exe="$build_dir/demo/Zorvik.exe"
[ -f "$exe" ] || { echo "run-demo: $exe not built" >&2; exit 1; }

WINEARCH=$("$cmake_dir/wine-arch.sh" "$exe")
export WINEPREFIX="$build_dir/wineprefix" WINEARCH WINEDEBUG=-all LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
"$cmake_dir/wine-prefix.sh" "$WINEPREFIX" || exit 1
cd "$build_dir/demo"

if [ -n "${DISPLAY:-}" ]; then
    export WINEPREFIX="$build_dir/wineprefix-desktop"
    "$cmake_dir/wine-prefix.sh" "$WINEPREFIX" desktop || exit 1
    echo "run-demo: opening the demo on $DISPLAY"
    wine "$exe"
    status=$?
    echo "run-demo: the demo ended with exit code $status"
    exit $status
fi

# shellcheck disable=SC1091
. "$cmake_dir/xvfb-lib.sh"
start_private_xvfb || exit 1
export DISPLAY=":$XVFB_DISPLAY"
echo "run-demo: no display; running the demo on the private display $DISPLAY"
wine "$exe" &
wine_pid=$!

window=
for _ in $(seq 1 200); do
    window=$(xdotool search --name '^Zorvik' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
done
status=1
if [ -n "$window" ]; then
    sleep 2
    "$here/demo-play.sh" "$window" "$build_dir" || true
    # The play ends the game with Escape; close the window only if it is still there.
    for _ in $(seq 1 50); do
        kill -0 $wine_pid 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 $wine_pid 2>/dev/null; then
        import -display "$DISPLAY" -window root "$build_dir/demo-screenshot.png"
        echo "run-demo: screenshot saved to $build_dir/demo-screenshot.png"
        "$here/demo-close.sh" "$window"
    fi
    for _ in $(seq 1 100); do
        kill -0 $wine_pid 2>/dev/null || break
        sleep 0.1
    done
    wait $wine_pid
    status=$?
    echo "run-demo: the demo ended with exit code $status"
else
    echo "run-demo: the demo window did not appear" >&2
    kill $wine_pid 2>/dev/null
fi
wineserver -k 2>/dev/null || true
kill "$XVFB_PID" 2>/dev/null
exit $status
