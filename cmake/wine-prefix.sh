#!/bin/bash
# Creates a private 32-bit Wine prefix once; concurrent callers wait.
# Usage: wine-prefix.sh PREFIX [test|desktop]
set -eu
prefix="$1"
# "desktop": a prefix for a real desktop, whose window manager manages the windows.
kind="${2:-test}"
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.zorvik-ready" ]; then
    rm -rf "$prefix"
    WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all DISPLAY= wineboot -i >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
    [ -f "$prefix/system.reg" ] || { echo "wine-prefix: wineboot failed for $prefix" >&2; exit 1; }
    # The test displays have no window manager: unmanaged windows spare the
    # X11 driver its two-second wait for a withdrawal that never comes.
    [ "$kind" = desktop ] || WINEPREFIX="$prefix" WINEDEBUG=-all DISPLAY= wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
    touch "$prefix/.zorvik-ready"
fi
