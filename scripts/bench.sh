#!/bin/bash
# Times compression and decompression with the Release build. Usage: bench.sh [FILE ...]
# Without files it generates a 16 MiB sample of mixed text and binary data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DVASK_TESTS=OFF >/dev/null
cmake --build "$root/build-release" -j"$(nproc)" >/dev/null
vask=$root/build-release/vask
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
    for _ in $(seq 40); do cat "$root"/src/*/*.cpp "$root"/src/*/*.h; done | head -c 12582912 > "$work/sample"
    head -c 4194304 "$vask" >> "$work/sample" 2>/dev/null || true
    files=("$work/sample")
fi
printf '%-24s %12s %12s %8s %10s %10s\n' file bytes packed bpb "enc s" "dec s"
for f in "${files[@]}"; do
    cp "$f" "$work/in"
    start=$(date +%s.%N); (cd "$work" && "$vask" /q in packed >/dev/null); mid=$(date +%s.%N)
    (cd "$work" && "$vask" /q /d packed out >/dev/null); end=$(date +%s.%N)
    cmp -s "$work/in" "$work/out" || { echo "$f: not restored"; exit 1; }
    size=$(stat -c %s "$work/in"); packed=$(stat -c %s "$work/packed")
    awk -v n="$(basename "$f")" -v s="$size" -v p="$packed" -v a="$start" -v b="$mid" -v c="$end" \
        'BEGIN { printf "%-24s %12d %12d %8.3f %10.2f %10.2f\n", n, s, p, (s ? 8 * p / s : 0), b - a, c - b }'
done
