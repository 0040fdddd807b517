#!/bin/sh
# Builds the library with clang (AddressSanitizer, UBSan, libFuzzer
# instrumentation) and runs the image loader fuzz target.
#
#   run-image-fuzz.sh [seconds-per-decoder]   (default 60)
#
# The corpus starts from small files ImageMagick writes and the PNG suite;
# crashes land in the work folder (printed at the end).
set -eu
SECONDS_EACH=${1:-60}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=${ZORVIK_FUZZ_DIR:-$HOME/.cache/zorvik-fuzz}
mkdir -p "$WORK"
BUILD=$WORK/build
rm -rf "$BUILD"
FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -g -O1"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER="$ROOT/tests/fuzz/clang-wrap.sh" \
    -DCMAKE_CXX_COMPILER_ARG1=clang++ \
    -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
    -DZORVIK_BUILD_TESTS=OFF -DZORVIK_BUILD_DEMO=OFF -DZORVIK_BUILD_TOOLS=OFF >"$WORK/cmake.log" 2>&1
cmake --build "$BUILD" --target zorvik >"$WORK/build.log" 2>&1 || { tail -30 "$WORK/build.log"; exit 1; }
clang++ -std=c++17 $FLAGS -fsanitize=fuzzer -finput-charset=UTF-8 \
    -I"$ROOT/Source/Library" -I"$ROOT/Source/Library/Main" \
    "$ROOT/tests/fuzz/ZrImageLoad_fuzz.cpp" "$BUILD/Source/Library/libzorvik.a" \
    -ltiff -ljpeg -lpng16 -ltheoradec -lvorbisfile -lvorbis -logg -lz -lpthread -o "$WORK/image_fuzz"

SUITE=$(sh "$ROOT/tests/data/fetch-testdata.sh")/pngsuite
SEEDS=$WORK/seeds
rm -rf "$SEEDS"
mkdir -p "$SEEDS"
convert -size 13x7 gradient:red-blue "$SEEDS/src.png"
prefix() { printf "\\$(printf '%03o' "$1")" >"$2"; cat "$3" >>"$2"; }
i=0
for variant in "0 BMP3:" "0 -colors 16 BMP3:" "0 -colors 100 -compress RLE BMP3:" "0 BMP:" \
            "1 TGA:" "1 -compress RLE TGA:" "1 -type Palette TGA:" \
            "2 -define dds:compression=dxt1 DDS:" "2 -define dds:compression=dxt5 DDS:" "2 -define dds:compression=none DDS:"; do
    n=${variant%% *}; opts=${variant#* }
    out=$SEEDS/raw$i
    eval convert "$SEEDS/src.png" ${opts%?*:} "${opts##* }$out" 2>/dev/null || true
    [ -f "$out" ] && prefix "$n" "$SEEDS/seed$i" "$out" && rm -f "$out"
    i=$((i + 1))
done
printf 'BGRA\010\010\010\010\002\000\000\000\001\000\000\000abcdefgh' >"$SEEDS/bgra"
prefix 3 "$SEEDS/seed-bgra" "$SEEDS/bgra"
for f in "$SUITE"/basn*.png; do prefix 4 "$SEEDS/png-$(basename "$f")" "$f"; done
convert "$SEEDS/src.png" "$SEEDS/j.jpg" && prefix 5 "$SEEDS/seed-jpg" "$SEEDS/j.jpg"
convert "$SEEDS/src.png" "$SEEDS/t.tif" && prefix 6 "$SEEDS/seed-tif" "$SEEDS/t.tif"
rm -f "$SEEDS/src.png" "$SEEDS/bgra" "$SEEDS/j.jpg" "$SEEDS/t.tif"

mkdir -p "$WORK/corpus" "$WORK/crashes"
cd "$WORK/crashes"
"$WORK/image_fuzz" -max_total_time="$SECONDS_EACH" -malloc_limit_mb=600 -rss_limit_mb=2048 -max_len=65536 \
    -timeout=10 -print_final_stats=1 "$WORK/corpus" "$SEEDS" 2>&1 | tail -25
echo "fuzz work folder: $WORK (crashes in $WORK/crashes)"
