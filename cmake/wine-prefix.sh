#!/bin/bash
# Creates the private 32-bit Wine prefix once; concurrent callers wait.
set -eu
prefix="$1"
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.zorvik-ready" ]; then
    rm -rf "$prefix"
    WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all DISPLAY= wineboot -i >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
    [ -f "$prefix/system.reg" ] || { echo "wine-prefix: wineboot failed for $prefix" >&2; exit 1; }
    touch "$prefix/.zorvik-ready"
fi
