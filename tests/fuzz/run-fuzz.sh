#!/bin/bash
# Builds the archive fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, seeds them with archives made by zrpack, and
# runs each for the given number of seconds (default 120).
#   tests/fuzz/run-fuzz.sh BUILD_DIR [SECONDS]
# BUILD_DIR is a host build folder that has built zrpack.
set -eu
build=$(readlink -f "$1")
seconds=${2:-120}
here=$(dirname "$(readlink -f "$0")")
root=$(readlink -f "$here/../..")
main="$root/Source/Library/Main"
out="$build/fuzz"
mkdir -p "$out"

# The modules the targets reach, built without the code-page literal option
# (clang keeps narrow literals in UTF-8; only log texts differ).
sources="$main/ZrArchiveFormat.cpp $main/ZrArchive_.cpp $main/ZrFile.cpp $main/ZrHandle.cpp $main/ZrMemory.cpp
 $main/ZrLock.cpp $main/ZrLog.cpp $main/ZrString.cpp $main/Posix/ZrFilePosix.cpp $main/Posix/ZrPlatformPosix.cpp
 $main/Posix/ZrLibraryPosix.cpp"
flags="-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$main -I$root/Source/Library"
for target in ZrArchive DecompressBlock; do
    clang++ $flags "$here/${target}_fuzz.cpp" $sources -lpthread -o "$out/${target}_fuzz"
done

# Seeds: archives of a small tree at several versions, with and without compression.
seeds="$out/seeds"
rm -rf "$seeds" && mkdir -p "$seeds/tree/sub/deep" "$out/corpus-archive" "$out/corpus-block"
printf 'a small file\n' > "$seeds/tree/a.txt"
head -c 3000 "$root/Source/Library/Main/ZrArchive_.cpp" > "$seeds/tree/sub/code.cpp"
printf '' > "$seeds/tree/sub/empty"
head -c 2000 /dev/zero > "$seeds/tree/sub/deep/zeros"
for version in 0 2 4 5 6; do
    "$build/tools/zrpack" pack "$seeds/tree" "$out/corpus-archive/v$version.zra" -v "$version" -q
done
# Blocks: one compressed file's block cut out of a version-4 archive is
# awkward to reach, so seed with hand-made ones instead.
printf '\x0b\x00\x00\x00\x0d\x00\x00\x00\xf0X\xf0\x30\x00' > "$out/corpus-block/match"
printf '\x01\x00\x00\x00\x0b\x00\x00\x00\x30\x30\x30' > "$out/corpus-block/escape"

cd "$out"
"./ZrArchive_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 corpus-archive 2>&1 | tail -5
"./DecompressBlock_fuzz" -max_total_time="$seconds" -max_len=65536 corpus-block 2>&1 | tail -5
