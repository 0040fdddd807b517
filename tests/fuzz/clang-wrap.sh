#!/bin/sh
# clang for the fuzz build: clang has no code page 932 execution character
# set, so the flag is dropped (log texts stay UTF-8 in this build only).
first=$1
shift
for a in "$@"; do
    shift
    [ "$a" = "-fexec-charset=CP932" ] || set -- "$@" "$a"
done
exec "$first" "$@"
