#!/bin/sh
# Builds the third-party libraries as static MinGW-w64 libraries from Debian's
# source tarballs, once per target, into a cache folder outside the checkout.
# zlib is not built: it comes from Debian's libz-mingw-w64-dev.
#
#   build-thirdparty.sh [TARGET]   i686-w64-mingw32 (default) or x86_64-w64-mingw32
#   ZORVIK_DEPS  install prefix (default ~/.cache/zorvik-deps/TARGET)
set -eu

# Bump when the recipe changes, so that existing caches are rebuilt.
RECIPE=1

HOST=${1:-i686-w64-mingw32}
case $HOST in
    i686-w64-mingw32|x86_64-w64-mingw32) ;;
    *) echo "build-thirdparty: unknown target $HOST" >&2; exit 2 ;;
esac
PREFIX=${ZORVIK_DEPS:-$HOME/.cache/zorvik-deps/$HOST}
STAMP=$PREFIX/.zorvik-thirdparty
TOOLCHAIN=$(cd "$(dirname "$0")" && pwd)/toolchain-$HOST.cmake
SYSROOT=/usr/$HOST
JOBS=2

is_current() { [ -f "$STAMP" ] && [ "$(sed -n 1p "$STAMP")" = "recipe $RECIPE" ]; }

is_current && exit 0

mkdir -p "$PREFIX"
PREFIX=$(cd "$PREFIX" && pwd)
# Folders are wiped below: refuse one that holds anything but our own files.
if [ -n "$(ls -A "$PREFIX")" ] && [ ! -e "$PREFIX/.lock" ]; then
    echo "build-thirdparty: $PREFIX is not empty and not a deps folder" >&2
    exit 1
fi

# Two builds on one machine (CI and a developer) must not interleave.
exec 9>"$PREFIX/.lock"
if command -v flock >/dev/null 2>&1; then
    flock 9
    is_current && exit 0
fi

for tool in $HOST-gcc-posix $HOST-g++-posix cmake ninja nasm make apt-get; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "build-thirdparty: $tool not found; run cmake/setup-debian.sh" >&2
        exit 1
    }
done
[ -f "$SYSROOT/lib/libz.a" ] || {
    echo "build-thirdparty: $SYSROOT/lib/libz.a missing (libz-mingw-w64-dev)" >&2
    exit 1
}

# Stale files of an older recipe or an interrupted run must not leak in.
rm -rf "${PREFIX:?}/include" "${PREFIX:?}/lib" "${PREFIX:?}/share" \
    "${PREFIX:?}/bin" "${PREFIX:?}"/build.* "$STAMP"

WORK=$(mktemp -d "$PREFIX/build.XXXXXX")
cd "$WORK"
LOG=
on_exit() {
    rc=$?
    if [ "$rc" != 0 ] && [ -n "$LOG" ] && [ -f "$LOG" ]; then
        echo "build-thirdparty: failed, end of $LOG:" >&2
        tail -n 40 "$LOG" >&2
        # Keep the failed tree for inspection.
        echo "build-thirdparty: build tree kept in $WORK" >&2
    else
        rm -rf "$WORK"
    fi
}
trap on_exit EXIT
trap 'exit 130' INT TERM

# Only our prefix may answer pkg-config: the build machine's .pc files
# describe Linux libraries and headers.
PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig
PKG_CONFIG_PATH=
export PKG_CONFIG_LIBDIR PKG_CONFIG_PATH
unset PKG_CONFIG_SYSROOT_DIR 2>/dev/null || true

OPT=-O2

# --- sources ---------------------------------------------------------------
mkdir "$WORK/dl"
echo "build-thirdparty: downloading sources into $WORK/dl"
for pkg in libpng1.6 libjpeg-turbo tiff libogg libvorbis libtheora; do
    # The security suite's .dsc can answer 404 while the upstream tarball
    # arrives; only the orig tarball is used, so tolerate that failure.
    (cd "$WORK/dl" && apt-get source --download-only "$pkg") \
        >"$WORK/dl/$pkg.log" 2>&1 || true
    set -- "$WORK/dl/${pkg}_"*.orig.tar.*
    case $1 in
        *'*'*)
            echo "build-thirdparty: no orig tarball for $pkg:" >&2
            cat "$WORK/dl/$pkg.log" >&2
            exit 1 ;;
    esac
done

# unpack PKG: sets SRC (unpacked folder) and VERSION (upstream version)
unpack() {
    tarball=
    for f in "$WORK/dl/${1}_"*.orig.tar.*; do
        case $f in *.asc) ;; *) tarball=$f ;; esac
    done
    VERSION=${tarball##*/"$1"_}
    VERSION=${VERSION%%.orig.tar.*}
    VERSION=${VERSION%%+*}
    mkdir "$WORK/src-$1"
    tar -xf "$tarball" -C "$WORK/src-$1"
    SRC=$(find "$WORK/src-$1" -mindepth 1 -maxdepth 1 -type d | head -n 1)
}

VERSIONS=
start() {
    LOG=$WORK/$1.log
    echo "build-thirdparty: $1 $VERSION"
    VERSIONS="$VERSIONS$1 $VERSION
"
}

# Output of each step goes to the library's log; shown only on failure.
step() { "$@" >>"$LOG" 2>&1; }

# ZLIB_LIBRARY is given explicitly: FindZLIB would prefer libz.dll.a,
# which makes the programs need zlib1.dll.
cmake_build() {
    name=$1
    shift
    step cmake -S "$SRC" -B "$WORK/build-$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DZORVIK_DEPS_DIR="$PREFIX" \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DCMAKE_PREFIX_PATH="$PREFIX" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS="$OPT" -DCMAKE_CXX_FLAGS="$OPT" \
        -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
        -DBUILD_SHARED_LIBS=OFF \
        -DZLIB_INCLUDE_DIR="$SYSROOT/include" \
        -DZLIB_LIBRARY="$SYSROOT/lib/libz.a" \
        "$@"
    step cmake --build "$WORK/build-$name" -j "$JOBS"
    step cmake --install "$WORK/build-$name"
}

configure_build() {
    step ./configure --host="$HOST" --prefix="$PREFIX" \
        --disable-shared --enable-static \
        CC="$HOST-gcc-posix" CFLAGS="$OPT" "$@"
}

# --- libpng ----------------------------------------------------------------
unpack libpng1.6
start libpng
cmake_build libpng -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF

# --- libjpeg-turbo ---------------------------------------------------------
unpack libjpeg-turbo
start libjpeg-turbo
cmake_build libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=OFF -DREQUIRE_SIMD=ON \
    -DCMAKE_ASM_NASM_COMPILER=nasm

# --- libtiff ---------------------------------------------------------------
unpack tiff
start libtiff
cmake_build libtiff \
    -Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlerc=OFF \
    -Dlibdeflate=OFF -Djpeg12=OFF -Dcxx=OFF \
    -Dzlib=ON -Djpeg=ON \
    -DJPEG_INCLUDE_DIR="$PREFIX/include" -DJPEG_LIBRARY="$PREFIX/lib/libjpeg.a" \
    -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
    -Dsphinx=OFF -Dtiff-opengl=OFF

# --- libogg ----------------------------------------------------------------
unpack libogg
start libogg
cd "$SRC"
configure_build
step make -C src -j"$JOBS"
step make -C src install
step make -C include install
step make install-pkgconfigDATA

# --- libvorbis -------------------------------------------------------------
unpack libvorbis
start libvorbis
cd "$SRC"
configure_build --with-ogg="$PREFIX" --disable-docs --disable-examples \
    --disable-oggtest
step make -C lib -j"$JOBS"
step make -C lib install
step make -C include install
step make install-pkgconfigDATA

# --- libtheora -------------------------------------------------------------
unpack libtheora
start libtheora
cd "$SRC"
configure_build --with-ogg="$PREFIX" --disable-examples --disable-oggtest \
    --disable-vorbistest --disable-sdltest
# The Debian tarball carries no documentation: build only the library.
step make -C lib -j"$JOBS"
step make -C lib install
step make -C include install
step make install-pkgconfigDATA

cd "$PREFIX"
LOG=
# A library installed elsewhere (a misread install dir) must not pass.
for lib in png16 jpeg tiff ogg vorbis vorbisfile theoradec; do
    [ -f "$PREFIX/lib/lib$lib.a" ] || {
        echo "build-thirdparty: $PREFIX/lib/lib$lib.a was not installed" >&2
        exit 1
    }
done
# libtool archives only carry absolute paths that nothing here uses.
rm -f "$PREFIX"/lib/*.la

printf 'recipe %s\n%s' "$RECIPE" "$VERSIONS" >"$STAMP"
echo "build-thirdparty: done, installed in $PREFIX"
