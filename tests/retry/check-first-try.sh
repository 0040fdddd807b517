#!/bin/bash
# The retry of the Wine runs must not hide a fault: a small CTest project
# whose one case fails its first try and passes its retry is run the way
# `make test` runs the Wine cases (retry on, the first-try entry as fixture
# clean-up), then run again the way the lifecycle run goes (a run of its
# own, nothing failing). The case must still be named, with the count, in
# the closing line after both runs.
#   check-first-try.sh REPO_ROOT
set -u
root=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src"
cat > "$work/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(first_try NONE)
enable_testing()
# Fails while its mark is missing, leaving the mark: the retry passes.
add_test(NAME Flaky.FailsOnce COMMAND sh -c "[ -f \${CMAKE_BINARY_DIR}/mark ] || { touch \${CMAKE_BINARY_DIR}/mark; exit 1; }")
add_test(NAME Steady.Passes COMMAND true)
add_test(NAME session_start COMMAND true)
set_tests_properties(session_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(Flaky.FailsOnce Steady.Passes PROPERTIES FIXTURES_REQUIRED wine)
add_test(NAME wine_first_try_failures COMMAND $root/cmake/first-try-failures.sh \${CMAKE_BINARY_DIR})
set_tests_properties(wine_first_try_failures PROPERTIES FIXTURES_CLEANUP wine SKIP_RETURN_CODE 4)
CMAKE
cmake -S "$work/src" -B "$work/build" >/dev/null || exit 1

fail() { echo "FAIL: $*"; exit 1; }
ctest --test-dir "$work/build" --repeat until-pass:2 >/dev/null || fail "the retried run did not pass"
ctest --test-dir "$work/build" -R '^Steady\.' >/dev/null || fail "the second run did not pass"
summary=$("$root/cmake/first-try-summary.sh" "$work/build")
echo "$summary"
[[ "$summary" == "first-try failures: 1 (Flaky.FailsOnce);"* ]] || fail "the closing line does not name the retried case"
grep -q '^first try failed: Flaky.FailsOnce (passed on its retry)$' "$work/build/first-try-failures.txt" \
    || fail "the kept file does not say the case passed on its retry"

rm -f "$work/build/first-try-failures.txt"
summary=$("$root/cmake/first-try-summary.sh" "$work/build")
[ "$summary" = "first-try failures: 0" ] || fail "a run with no first-try failure reports: $summary"
echo PASS
