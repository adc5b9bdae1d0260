#!/bin/bash
# Builds the Release program and compares it with xz -9 and bzip2 -9: compressed size, speed
# and peak memory per file. Usage: bench.sh [FILE ...] [-- VASK_OPTIONS]
# Without files it generates a 16 MiB sample of the project's text and the program's own code.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/packages.sh"
ensure_packages /usr/include/xxhash.h:libxxhash-dev
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DVASK_TESTS=OFF >/dev/null
cmake --build "$root/build-release" -j"$(nproc)" >/dev/null
vask=$root/build-release/vask
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ $# -eq 0 ] || [ "$1" = "--" ]; then
    for _ in $(seq 40); do cat "$root"/src/*/*.cpp "$root"/src/*/*.h; done | head -c 12582912 > "$work/sample"
    head -c 4194304 "$vask" >> "$work/sample" 2>/dev/null || true
    set -- "$work/sample" "$@"
fi
"$root/bench/compare.sh" "$vask" "$@"
