#!/bin/bash
# Installs the built library into a scratch prefix and builds a program
# against it with find_package, then builds the same program with the
# source tree added by add_subdirectory, the two ways a user of the library
# does; each program is run.
#   check-package.sh BUILD_DIR [CMAKE_OPTIONS...]   (the options of BUILD_DIR's target)
set -eu
build_dir=$(readlink -f "$1")
source_dir=$(dirname "$(readlink -f "$0")")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
shift

# Natively, or under Wine in the build's own prefix.
run_consumer() {
    consumer="$1/consumer"
    if [ -e "$consumer.exe" ]; then
        ZORVIK_WINEPREFIX="$build_dir/wineprefix" "$source_dir/../../cmake/wine-run.sh" "$consumer.exe"
    else
        "$consumer"
    fi
}

# Zorvik_DIR directly: a cross toolchain searches packages only under its target roots.
cmake -S "$source_dir" -B "$scratch/package" -G Ninja -DZorvik_DIR="$scratch/prefix/lib/cmake/Zorvik" "$@" >/dev/null
cmake --build "$scratch/package" >/dev/null
test -e "$scratch/prefix/include/Zorvik.h"
run_consumer "$scratch/package"
echo "package: consumer built against the installed library and run"

cmake -S "$source_dir" -B "$scratch/subdirectory" -G Ninja -DZORVIK_SOURCE_DIR="$source_dir/../.." "$@" >/dev/null
cmake --build "$scratch/subdirectory" -j "${JOBS:-4}" >/dev/null
run_consumer "$scratch/subdirectory"
echo "package: consumer built with the source tree added and run"
