#!/bin/bash
# Runs the fuzz targets of a fuzz build (cmake --preset fuzz; `make fuzz`).
#
#   run-fuzz.sh BUILD_DIR SECONDS [TARGET...]    (default: every target)
#
# Each target starts from seeds that make-seeds.py makes from valid files of
# its formats, plus its kept corpus, $ZORVIK_FUZZ_DIR/corpus/TARGET (default
# folder ~/.cache/zorvik-fuzz, outside the checkout), which keeps every input
# that found new code. Crashes, leaks and slow inputs land in
# $ZORVIK_FUZZ_DIR/findings/TARGET. ZORVIK_FUZZ_JOBS targets run at once
# (default 4). One line per target goes to the screen and to
# $ZORVIK_FUZZ_DIR/history.tsv: runs, seconds, coverage, findings.
# Exit status 1 when any target found something or did not run.
set -u
build=$(readlink -f "$1")
seconds=$2
shift 2
here=$(dirname "$(readlink -f "$0")")
fuzz_dir=${ZORVIK_FUZZ_DIR:-$HOME/.cache/zorvik-fuzz}
jobs=${ZORVIK_FUZZ_JOBS:-4}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for binary in "$build"/tests/fuzz/*_fuzz; do targets+=("$(basename "$binary" _fuzz)"); done
fi
mkdir -p "$fuzz_dir"

run_one() {
    local target=$1
    local binary=$build/tests/fuzz/${target}_fuzz
    local corpus=$fuzz_dir/corpus/$target findings=$fuzz_dir/findings/$target
    local work
    work=$(mktemp -d "${TMPDIR:-/tmp}/zorvik-fuzz-$target.XXXXXX")
    mkdir -p "$corpus" "$findings"
    if [ ! -x "$binary" ] || ! python3 "$here/make-seeds.py" "$target" "$work/seeds" "$build" >"$work/seeds.log" 2>&1; then
        echo "$target: not run (no binary or no seeds)"; cat "$work/seeds.log" 2>/dev/null
        rm -rf "$work"
        return 1
    fi
    local before
    before=$(ls "$findings" | wc -l)
    local started=$SECONDS
    (cd "$work" && TMPDIR=$work "$binary" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=3072 \
        -malloc_limit_mb=1024 -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" \
        "$corpus" "$work/seeds" >"$work/log" 2>&1)
    local status=$?
    local runs cov ft found elapsed
    runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$work/log")
    elapsed=$((SECONDS - started))
    cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2)
    found=$(( $(ls "$findings" | wc -l) - before ))
    printf '%s: %s runs in %s s, coverage %s edges, %s features, %s findings%s\n' \
        "$target" "${runs:-0}" "${elapsed:-?}" "${cov:-?}" "${ft:-?}" "$found" "$([ $status -ne 0 ] && echo ", exit $status")"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$target" "${runs:-0}" "${elapsed:-}" "${cov:-}" \
        "${ft:-}" "$found" >>"$fuzz_dir/history.tsv"
    if [ $status -ne 0 ] || [ "$found" -gt 0 ]; then
        grep -A25 -m1 'ERROR\|==ERROR\|runtime error\|deadly signal\|reads otherwise\|modes opened' "$work/log" | head -40
        ls -t "$findings" | head -3 | sed "s|^|  finding: $findings/|"
        rm -rf "$work"
        return 1
    fi
    rm -rf "$work"
    return 0
}

failed=0
running=0
for target in "${targets[@]}"; do
    run_one "$target" &
    running=$((running + 1))
    if [ $running -ge "$jobs" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
done
while [ $running -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
exit $failed
