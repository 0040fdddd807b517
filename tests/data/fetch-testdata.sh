#!/bin/sh
# Fetches test data made by others into a cache folder outside the checkout
# and prints the folder. Today: the PNG test suite from libpng's Debian
# source tarball (contrib/pngsuite), unpacked to <cache>/pngsuite.
#
#   ZORVIK_TESTDATA  cache folder (default ~/.cache/zorvik-testdata)
#
# Needs apt's deb-src entries (cmake/setup-debian.sh adds them). Safe to run
# from several processes at once; a stamp makes later runs instant.
set -eu

CACHE=${ZORVIK_TESTDATA:-$HOME/.cache/zorvik-testdata}
RECIPE=1
STAMP=$CACHE/.pngsuite-recipe
SUITE=$CACHE/pngsuite

is_current() { [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "recipe $RECIPE" ] && [ -d "$SUITE" ]; }

mkdir -p "$CACHE"
CACHE=$(cd "$CACHE" && pwd)
SUITE=$CACHE/pngsuite
STAMP=$CACHE/.pngsuite-recipe
if is_current; then
    echo "$CACHE"
    exit 0
fi

exec 9>"$CACHE/.lock"
if command -v flock >/dev/null 2>&1; then flock 9; fi
if is_current; then
    echo "$CACHE"
    exit 0
fi

WORK=$(mktemp -d "$CACHE/work.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

fetch() {
    # The security suite's .dsc may answer 404 while the orig tarball arrives.
    (cd "$WORK" && apt-get source --download-only libpng1.6) >"$WORK/apt.log" 2>&1 || true
    for f in "$WORK"/libpng1.6_*.orig.tar.*; do
        case $f in *.asc|*'*'*) ;; *) TARBALL=$f; return 0 ;; esac
    done
    return 1
}

TARBALL=
if ! fetch; then
    # A stale package list is the usual cause; refresh once and retry.
    apt-get update -q >"$WORK/update.log" 2>&1 || true
    fetch || {
        echo "fetch-testdata: no libpng1.6 source tarball:" >&2
        cat "$WORK/apt.log" >&2
        exit 1
    }
fi

mkdir "$WORK/src"
tar -xf "$TARBALL" -C "$WORK/src" --wildcards '*/contrib/pngsuite/*'
FOUND=$(find "$WORK/src" -type d -path '*/contrib/pngsuite' | head -n 1)
[ -n "$FOUND" ] && [ -n "$(ls "$FOUND"/*.png 2>/dev/null)" ] || {
    echo "fetch-testdata: the tarball holds no contrib/pngsuite" >&2
    exit 1
}
rm -rf "$SUITE"
mkdir "$SUITE"
cp -R "$FOUND"/. "$SUITE"/
echo "recipe $RECIPE" >"$STAMP"
echo "$CACHE"
