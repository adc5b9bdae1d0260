#!/usr/bin/env bash
# Builds the fuzz targets with clang and the sanitizers, then runs every seed, the kept fuzzing
# corpus and every saved regression input through its target once. Exits non-zero if any input
# crashes, leaks, trips a sanitizer or runs past its time limit. Bounded to a few minutes.
# Installs clang and its fuzzer runtime when missing; it never skips: no toolchain is a failure.
# Usage: scripts/fuzz_replay.sh [build folder] (default build-fuzz)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-fuzz}"
targets=(fuzz_decompress fuzz_roundtrip fuzz_command_line fuzz_long_range_reader fuzz_long_range_roundtrip
    fuzz_binary_data fuzz_v3_reader)

source "$root/scripts/packages.sh"
ensure_packages cmake:cmake make:make clang++:clang /usr/include/xxhash.h:libxxhash-dev

# clang with its fuzzer and sanitizer runtimes (Debian ships those in libclang-rt-dev).
fuzzer_toolchain_works() {
    local probe works=0
    probe=$(mktemp -d)
    echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' > "$probe/probe.cpp"
    clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1 || works=1
    rm -rf "$probe"
    return $works
}
if ! fuzzer_toolchain_works; then
    ensure_packages "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a:libclang-rt-dev"
    if ! fuzzer_toolchain_works; then
        echo "fuzz_replay: clang++ cannot build a fuzzer even with libclang-rt-dev installed" >&2
        exit 1
    fi
fi
CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVASK_FUZZ=ON -DVASK_TESTS=OFF \
    -DVASK_PYTHON=OFF -DVASK_SANITIZE=ON >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target "${targets[@]}" make_seeds >/dev/null
"$root/scripts/fuzz_seeds.sh" "$build"

status=0
for target in "${targets[@]}"; do
    inputs=("$build/corpus/$target")
    [ -d "$root/fuzz/corpus/$target" ] && inputs+=("$root/fuzz/corpus/$target")
    [ -d "$root/fuzz/regressions/$target" ] && inputs+=("$root/fuzz/regressions/$target")
    # -runs=0: run each given input once, mutate nothing; -max_len keeps large seeds whole.
    if timeout 240 "$build/fuzz/$target" -runs=0 -max_len=1048576 -timeout=30 -rss_limit_mb=2048 -artifact_prefix="$build/" \
        "${inputs[@]}" >"$build/$target.replay.log" 2>&1; then
        echo "fuzz_replay: $target: $(grep -E '^#[0-9]+.*DONE' "$build/$target.replay.log" | tail -1)"
    else
        echo "fuzz_replay: $target FAILED (log: $build/$target.replay.log)"
        grep -E 'ERROR|runtime error|SUMMARY' "$build/$target.replay.log" | head -5 || true
        status=1
    fi
done
exit $status
