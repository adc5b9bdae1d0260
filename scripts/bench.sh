#!/bin/bash
# The benchmark in one command: builds the Release program, measures it against gzip, bzip2,
# xz, zstd and brotli, counts its instructions per byte under callgrind, and writes
# docs/benchmarks.md and docs/benchmark-chart.svg. Without file names it makes its inputs
# from files every Debian machine has (bench/inputs.sh). Missing tools come from apt.
#
# Usage: scripts/bench.sh [OPTIONS] [FILE ...] [-- VASK_OPTIONS]
#   --runs N        rounds per file (default 3); speeds are medians over the rounds
#   --tools LIST    comma-separated, from vask,gzip,bzip2,xz,zstd,brotli (default all)
#   --vask PROGRAM  measure this program instead of building build-release/vask
#   --out DIR       where the report and chart go (default docs)
#   --no-callgrind  skip the instruction counts
#   --callgrind     only the instruction counts, printed; nothing is written
#   --quick         a smoke run: 1 MiB inputs, one round, report in build-release/bench-quick
#   --parallel      the multi-block benchmark instead: single-stream against /t1, /t2, /t4,
#                   /t8, one thread per core and /t8 /b8, and xz and zstd on 8 threads, then
#                   the size at block sizes from 4 to 64 MiB; on 64 MiB of text, a 128 MiB
#                   source tar and 64 MiB of x86 code (with --quick: 8, 16 and 8 MiB); then
#                   the long-range comparison (/t8 in both block formats, single-stream at
#                   /m256 and /m2000, xz -9 and zstd -19 --long=31 on one thread, both on
#                   eight) on 64 MiB of programs from /usr/bin, 128 MiB of a /usr/share/doc
#                   tar, a 64 MiB source tar and a 128 MiB shuffled tar of /usr/include and
#                   /usr/share (with --quick: 8 MiB each); writes docs/benchmarks-parallel.md
#   --long-range    with --parallel: the long-range comparison only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mib=1048576
runs="" tools=vask,gzip,bzip2,xz,zstd,brotli count_tools=vask,xz vask="" out="" quick=no
timing=yes counting=yes parallel=no long_range_only=no
files=() vask_options=()
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --tools) tools=$2; count_tools=$2; shift 2 ;;
        --vask) vask=$(realpath "$2"); shift 2 ;;
        --out) out=$2; shift 2 ;;
        --no-callgrind) counting=no; shift ;;
        --callgrind) timing=no; shift ;;
        --quick) quick=yes; shift ;;
        --parallel) parallel=yes; counting=no; shift ;;
        --long-range) long_range_only=yes; shift ;;
        --) shift; vask_options=("$@"); break ;;
        -*) echo "bench: unknown option $1 (see the comment at the top of $0)" >&2; exit 2 ;;
        *) files+=("$(realpath "$1")"); shift ;;
    esac
done
if [ $quick = yes ]; then
    runs=${runs:-1} out=${out:-$root/build-release/bench-quick} input_size=$mib sample_size=65536
else
    runs=${runs:-3} out=${out:-$root/docs} input_size=$((8 * mib)) sample_size=$mib
fi
text_size=$input_size tar_size=$input_size code_size=$input_size
[ $parallel = yes ] && text_size=$((8 * input_size)) tar_size=$((16 * input_size)) code_size=$((8 * input_size))

source "$root/scripts/packages.sh"
needed=(/usr/bin/python3:python3 /usr/bin/time:time)
[ $timing = yes ] && needed+=(/usr/lib/python3/dist-packages/matplotlib:python3-matplotlib
    gzip:gzip bzip2:bzip2 xz:xz-utils zstd:zstd brotli:brotli)
[ $counting = yes ] && needed+=(valgrind:valgrind xz:xz-utils)
[ -z "$vask" ] && needed+=(cmake:cmake make:make g++:g++ /usr/include/xxhash.h:libxxhash-dev)
ensure_packages "${needed[@]}"

if [ -z "$vask" ]; then
    cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DVASK_TESTS=OFF >/dev/null
    cmake --build "$root/build-release" -j8 >/dev/null
    vask=$root/build-release/vask
    compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$root/build-release/CMakeCache.txt")
    # The build's sources may have last changed well before the checked-out commit.
    sources=(src include CMakeLists.txt)
    revision="commit $(git -C "$root" rev-parse --short=12 HEAD 2>/dev/null || echo unknown)"
    revision+=" (sources last changed in $(git -C "$root" log -1 --abbrev=12 --format=%h -- "${sources[@]}" 2>/dev/null || echo unknown))"
    git -C "$root" diff --quiet HEAD -- "${sources[@]}" 2>/dev/null ||
        revision+=" with uncommitted changes"
    revision+=", Release build, $("$compiler" --version | head -n 1)"
else
    revision="$vask, built elsewhere"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
default_inputs=() long_range_files=()
if [ ${#files[@]} -eq 0 ]; then
    source "$root/bench/inputs.sh"
    if [ $parallel = yes ]; then
        if [ $long_range_only = no ]; then
            echo "Making the default inputs ($((text_size / mib)) MiB text, $((tar_size / mib)) MiB source tar," \
                "$((code_size / mib)) MiB x86 code)" >&2
            make_text "$work/text" "$text_size"
            make_source_tar "$work/source-tar" "$tar_size"
            make_x86_code "$work/x86-code" "$code_size"
            files=("$work/text" "$work/source-tar" "$work/x86-code")
        fi
        echo "Making the long-range inputs" >&2
        if [ $quick = yes ]; then
            make_long_range_inputs "$work" "$input_size" "$input_size" "$input_size" "$input_size"
        else
            make_long_range_inputs "$work" $((64 * mib)) $((128 * mib)) $((64 * mib)) $((128 * mib))
        fi
        long_range_files=(--long-range "$work/elf-programs" "$work/doc-tar" "$work/source-tar-64" "$work/mixed-tar")
    else
        echo "Making the default inputs ($((input_size / mib)) MiB each)" >&2
        make_default_inputs "$work" "$text_size" "$tar_size" "$code_size"
        files=("$work/text" "$work/source-tar" "$work/x86-code")
    fi
    default_inputs=(--default-inputs)
fi

python=/usr/bin/python3
if [ $counting = yes ]; then
    echo "Counting instructions under callgrind" >&2
    "$python" "$root/bench/count.py" --vask "$vask" --bytes "$sample_size" --tools "$count_tools" \
        --json "$work/counts.json" "${files[@]}" -- "${vask_options[@]}"
fi
[ $timing = yes ] || exit 0
if [ $parallel = yes ]; then
    echo "Timing the multi-block runs, $runs rounds" >&2
    mkdir -p "$root/build-release/bench-last"
    "$python" "$root/bench/parallel.py" --vask "$vask" --runs "$runs" --revision "$revision" \
        --json "$root/build-release/bench-last/parallel.json" --out "$out" "${long_range_files[@]}" \
        "${files[@]}"
    exit 0
fi
echo "Timing, $runs rounds" >&2
"$python" "$root/bench/measure.py" --vask "$vask" --runs "$runs" --tools "$tools" --revision "$revision" \
    --json "$work/timings.json" "${files[@]}" -- "${vask_options[@]}"
counts=()
[ $counting = yes ] && counts=(--counts "$work/counts.json")
mkdir -p "$root/build-release/bench-last"
cp "$work"/*.json "$root/build-release/bench-last/"
"$python" "$root/bench/report.py" --timings "$work/timings.json" "${counts[@]}" "${default_inputs[@]}" --out "$out"
