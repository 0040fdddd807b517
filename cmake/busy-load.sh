#!/bin/bash
# Runs a command while every processor is busy: one spinning process more
# than there are processors, each ended by its process id afterwards.
#   busy-load.sh COMMAND [ARGS...]
set -u
spinners=()
for _ in $(seq 0 "$(nproc)"); do
    (while :; do :; done) &
    spinners+=($!)
done
"$@"
status=$?
kill "${spinners[@]}" 2>/dev/null
wait "${spinners[@]}" 2>/dev/null
exit $status
