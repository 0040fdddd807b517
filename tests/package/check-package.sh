#!/bin/bash
# Installs the built library into a scratch prefix and builds a program
# against it with find_package, the way a user of the library does.
set -eu
build_dir="$1"
source_dir=$(dirname "$(readlink -f "$0")")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
shift
# Zorvik_DIR directly: a cross toolchain searches packages only under its target roots.
cmake -S "$source_dir" -B "$scratch/build" -G Ninja -DZorvik_DIR="$scratch/prefix/lib/cmake/Zorvik" "$@" >/dev/null
cmake --build "$scratch/build" >/dev/null
test -e "$scratch/prefix/include/Zorvik.h"
# Run it: natively, or under Wine in the build's own prefix.
consumer="$scratch/build/consumer"
if [ -e "$consumer.exe" ]; then
    ZORVIK_WINEPREFIX="$build_dir/wineprefix" "$source_dir/../../cmake/wine-run.sh" "$consumer.exe"
else
    "$consumer"
fi
echo "package: consumer built against the installed library and run"
