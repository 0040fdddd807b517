#!/bin/sh
# Installs what the build and the tests need on a Debian 12 machine.
# Idempotent: a stamp file records that the set-up is done.
set -eu

STAMP=/var/lib/zorvik-setup.v6
[ -f "$STAMP" ] && exit 0

SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo

export DEBIAN_FRONTEND=noninteractive

# deb-src twins of the existing sources, for the third-party tarballs
if [ -f /etc/apt/sources.list.d/debian.sources ] && \
   ! grep -q 'deb-src' /etc/apt/sources.list.d/debian.sources; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        $SUDO tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
fi
if [ -f /etc/apt/sources.list ] && grep -q '^deb http' /etc/apt/sources.list && \
   ! grep -q '^deb-src' /etc/apt/sources.list; then
    grep '^deb http' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
        $SUDO tee /etc/apt/sources.list.d/debian-src.list >/dev/null
fi

$SUDO dpkg --add-architecture i386
$SUDO apt-get update -q || $SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
    wine wine32:i386 wine64 libwine libwine:i386 \
    libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386 \
    libgl1 libglx-mesa0 libgl1-mesa-dri \
    g++-mingw-w64-i686 gcc-mingw-w64-i686 libz-mingw-w64-dev \
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    build-essential g++ gcc cmake ninja-build make nasm pkg-config autoconf automake libtool \
    xvfb xauth xdotool imagemagick x11-utils \
    locales fonts-ipafont-gothic fonts-ipafont-mincho fonts-nanum \
    googletest libgtest-dev libgmock-dev libbenchmark-dev \
    libpng-dev libjpeg-dev libtiff-dev libogg-dev libvorbis-dev libtheora-dev zlib1g-dev \
    dpkg-dev ca-certificates xz-utils python3 util-linux \
    clang libclang-rt-14-dev \
    sox vorbis-tools lame \
    ffmpeg gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386 gstreamer1.0-libav:i386 \
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav

if ! locale -a 2>/dev/null | grep -qi '^ja_JP.utf8$'; then
    $SUDO sed -i 's/^# *ja_JP.UTF-8 UTF-8/ja_JP.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen
fi

$SUDO touch "$STAMP"
