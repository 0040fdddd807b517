#!/bin/bash
# A Wine test session for one build folder: its Xvfb and a persistent
# wineserver, so that every test process starts fast.
# Usage: wine-session.sh start|stop BUILD_DIR
set -u
here=$(dirname "$(readlink -f "$0")")
action="$1"
build_dir=$(readlink -f "$2")
export WINEPREFIX="${ZORVIK_WINEPREFIX:-$build_dir/wineprefix}"
WINEARCH=$("$here/wine-arch.sh" "$build_dir")
export WINEARCH WINEDEBUG=-all LANG=ja_JP.UTF-8
session_file="$WINEPREFIX/session.env"

stop_session() {
    if [ -f "$session_file" ]; then
        # shellcheck disable=SC1090
        . "$session_file"
        DISPLAY="${ZORVIK_SESSION_DISPLAY:-}" wineserver -k 2>/dev/null || true
        if [ -n "${ZORVIK_SESSION_XVFB_PID:-}" ]; then
            kill "$ZORVIK_SESSION_XVFB_PID" 2>/dev/null || true
        fi
        rm -f "$session_file"
    fi
}

case "$action" in
start)
    stop_session
    "$here/wine-prefix.sh" "$WINEPREFIX" || exit 1
    # shellcheck disable=SC1091
    . "$here/xvfb-lib.sh"
    start_private_xvfb || exit 1
    # Detach Xvfb from ctest so the start step returns.
    printf 'ZORVIK_SESSION_DISPLAY=:%s\nZORVIK_SESSION_XVFB_PID=%s\n' "$XVFB_DISPLAY" "$XVFB_PID" > "$session_file"
    DISPLAY=":$XVFB_DISPLAY" setsid wineserver -p >/dev/null 2>&1 < /dev/null
    # Wine's background services start with the first program and inherit
    # its output; start them here, detached, so that no test's output pipe
    # stays open behind them.
    DISPLAY=":$XVFB_DISPLAY" setsid wine cmd.exe /c exit 0 >/dev/null 2>&1 < /dev/null
    exit 0
    ;;
stop)
    stop_session
    exit 0
    ;;
*)
    echo "usage: $0 start|stop BUILD_DIR" >&2
    exit 2
    ;;
esac
