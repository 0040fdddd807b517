#!/bin/sh
# clang for the fuzz build: clang has no code page 932 execution character
# set, so the flag is dropped. The library itself compiles copies of its
# sources with the literals in code page 932 (cmake/cp932-literals.py); the
# fuzz targets' own texts stay UTF-8.
first=$1
shift
for a in "$@"; do
    shift
    [ "$a" = "-fexec-charset=CP932" ] || set -- "$@" "$a"
done
exec "$first" "$@"
