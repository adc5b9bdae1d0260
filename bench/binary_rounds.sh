#!/bin/bash
# Three interleaved rounds of tools/v3_roundtrip_study, version 2 against version 3 frames, on
# the binary-data inputs (bench/binary_inputs.sh), 8 threads; prints each run's line, for the
# medians in docs/benchmarks.md. The sizes are the same every round; the times are not.
#
# Usage: bench/binary_rounds.sh DIR [ROUNDS=3]   (after cmake -DVASK_TOOLS=ON in build-release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1 rounds=${2:-3}
study=$root/build-release/v3_roundtrip_study
for round in $(seq "$rounds"); do
    for input in x86-code mixed-tar text word-list; do
        # The order of the two turns moves every round.
        if [ $((round % 2)) = 1 ]; then versions="2 3"; else versions="3 2"; fi
        for version in $versions; do
            echo "round $round $input $("$study" "$dir/$input" "$version" 8)"
        done
    done
done
