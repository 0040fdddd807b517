#!/bin/bash
# One closing line of `make test`: how many Wine cases failed their first try
# and which, read from BUILD_DIR/first-try-failures.txt (written by
# first-try-failures.sh, kept after the run). A retry that passed still
# names its case here, so a fault that shows one time in two is not hidden.
#   first-try-summary.sh BUILD_DIR
set -u
list="$(readlink -f "$1")/first-try-failures.txt"
if [ ! -s "$list" ]; then
    echo "first-try failures: 0"
    exit 0
fi
names=$(sed -n 's/^first try failed: \(.*\) (.*)$/\1/p' "$list" | sort -u)
count=$(printf '%s\n' "$names" | grep -c .)
echo "first-try failures: $count ($(printf '%s\n' "$names" | paste -sd, - | sed 's/,/, /g')); details in $list"
