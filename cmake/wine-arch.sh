#!/bin/sh
# Prints the kind of Wine prefix (win32 or win64) that a Windows program or a
# build folder needs: a program's from its PE header, a folder's from the
# marker its configure step writes. 32-bit and 64-bit prefixes are kept apart.
# Usage: wine-arch.sh PROGRAM.exe|BUILD_DIR
set -eu
if [ -d "$1" ]; then
    arch=$(cat "$1/wine-arch" 2>/dev/null || echo win32)
else
    pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
    machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$1" | tr -d ' ')
    case $machine in
        8664) arch=win64 ;;
        *) arch=win32 ;;
    esac
fi
echo "$arch"
