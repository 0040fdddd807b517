#!/bin/bash
# Runs a Windows program under Wine for the tests: a private prefix in the
# build folder (32-bit or 64-bit, as the program is), LANG=ja_JP.UTF-8 (code page 932), and an X display.
# When a test session is running (cmake/wine-session.sh start) its Xvfb and
# persistent wineserver are used; otherwise a private Xvfb is started for this
# one run and ended by its process id.
set -u

program="$1"
shift

# The build folder is the nearest parent holding CMakeCache.txt.
build_dir=$(dirname "$(readlink -f "$program")")
while [ "$build_dir" != "/" ] && [ ! -f "$build_dir/CMakeCache.txt" ]; do
    build_dir=$(dirname "$build_dir")
done
[ -f "$build_dir/CMakeCache.txt" ] || build_dir=$(dirname "$(readlink -f "$program")")

here=$(dirname "$(readlink -f "$0")")
export WINEPREFIX="${ZORVIK_WINEPREFIX:-$build_dir/wineprefix}"
WINEARCH=$("$here/wine-arch.sh" "$program") || exit 1
export WINEARCH
export WINEDEBUG="${WINEDEBUG:--all}"
export LANG=ja_JP.UTF-8
export LC_ALL=ja_JP.UTF-8
unset WINELOADERNOEXEC

"$here/wine-prefix.sh" "$WINEPREFIX" || exit 1

xvfb_pid=
session_file="$WINEPREFIX/session.env"
if [ -f "$session_file" ]; then
    # shellcheck disable=SC1090
    . "$session_file"
fi
if [ -n "${ZORVIK_SESSION_DISPLAY:-}" ] && kill -0 "${ZORVIK_SESSION_XVFB_PID:-0}" 2>/dev/null; then
    export DISPLAY="$ZORVIK_SESSION_DISPLAY"
elif [ -z "${ZORVIK_USE_DISPLAY:-}" ]; then
    # shellcheck disable=SC1091
    . "$here/xvfb-lib.sh"
    start_private_xvfb || exit 1
    xvfb_pid=$XVFB_PID
    export DISPLAY=":$XVFB_DISPLAY"
fi

status=0
wine "$program" "$@" || status=$?

if [ -n "$xvfb_pid" ]; then
    # A one-off run also ends its wineserver so the display can go.
    wineserver -k 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null || true
fi
exit $status
