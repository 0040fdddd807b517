#!/bin/bash
# The library built with clang (pedantic, warnings as errors) for one target,
# beside the GCC build of the same target: it must build, a clang-built
# program must use its installed package under Wine, and it must hold the
# same code page 932 texts as the GCC library.
#   check-clang-build.sh PRESET GCC_BUILD_DIR     (PRESET win32-clang or win64-clang)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
preset="$1"
gcc_build=$(readlink -f "$2")
build="$root/build/$preset"
toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$gcc_build/CMakeCache.txt")
toolchain="${toolchain%.cmake}-clang.cmake"

cmake --preset "$preset" -S "$root" >/dev/null
cmake --build "$build" -j "${JOBS:-4}"
"$root/tests/package/check-package.sh" "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
python3 "$root/tests/clang/japanese-texts.py" "$gcc_build/Source/Library/libzorvik.a" "$build/Source/Library/libzorvik.a"
echo "clang: $preset built, its package used and its texts are the GCC build's"
