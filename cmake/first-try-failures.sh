#!/bin/bash
# The last entry of a Wine test run: lists every case whose first try failed,
# read from the log that ctest writes while it runs, so a case that passed
# only on its retry is seen in every run, not just in the Makefile's.
#   first-try-failures.sh BUILD_DIR
# ctest shows no output of an entry that did not fail, so with any failed
# try the entry reports itself skipped (exit 4), and adds its lines to
# BUILD_DIR/first-try-failures.txt. The file is only ever added to here, so
# a later run in the same `make test` (the lifecycle cases under load) keeps
# what an earlier one found; first-try-summary.sh prints it at the end. No
# failed try: nothing added, exit 0. The run's result is left to the cases.
set -u
build_dir=$(readlink -f "$1")
log="$build_dir/Testing/Temporary/LastTest.log.tmp"
list="$build_dir/first-try-failures.txt"
[ -f "$log" ] || exit 0

# Each try is a block from "N/M Test: NAME" to its "Test Passed." or
# "Test Failed." line; a retried case has two blocks.
listing=$(awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
    /^Test Failed/ && name != "" { failed[name]++; if (!(name in order)) { order[name] = ++n; names[n] = name } ; name = ""; next }
    /^Test Passed/ && name != "" { passed[name]++; name = ""; next }
    END {
        for (i = 1; i <= n; ++i) {
            k = names[i]
            printf "first try failed: %s (%s)\n", k, (k in passed) ? "passed on its retry" : "failed every try"
        }
    }' "$log")
[ -n "$listing" ] || exit 0

echo "$listing" | tee -a "$list"
exit 4
