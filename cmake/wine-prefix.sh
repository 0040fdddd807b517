#!/bin/bash
# Creates a private Wine prefix once; concurrent callers wait. Its kind is
# WINEARCH (win32 by default, win64 for 64-bit programs).
# Usage: wine-prefix.sh PREFIX [test|desktop]
set -eu
prefix="$1"
# "desktop": a prefix for a real desktop, whose window manager manages the windows.
kind="${2:-test}"
arch="${WINEARCH:-win32}"
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.zorvik-ready" ]; then
    rm -rf "$prefix"
    WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all DISPLAY= wineboot -i >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
    [ -f "$prefix/system.reg" ] || { echo "wine-prefix: wineboot failed for $prefix" >&2; exit 1; }
    # The test displays have no window manager: unmanaged windows spare the
    # X11 driver its two-second wait for a withdrawal that never comes.
    [ "$kind" = desktop ] || WINEPREFIX="$prefix" WINEDEBUG=-all DISPLAY= wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
    touch "$prefix/.zorvik-ready"
fi
