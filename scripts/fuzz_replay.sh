#!/usr/bin/env bash
# Builds the fuzz targets with clang and the sanitizers, then runs every seed, the kept fuzzing
# corpus and every saved regression input through its target once. Exits non-zero if any input
# crashes, leaks, trips a sanitizer or runs past its time limit. Bounded to a few minutes.
# Usage: scripts/fuzz_replay.sh [build folder] (default build-fuzz)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-fuzz}"
targets=(fuzz_decompress fuzz_roundtrip fuzz_command_line fuzz_long_range_reader fuzz_long_range_roundtrip
    fuzz_binary_data fuzz_v3_reader)

# clang with its fuzzer and sanitizer runtimes (Debian ships those in libclang-rt-dev).
fuzzer_toolchain_works() {
    command -v clang++ >/dev/null 2>&1 || return 1
    local probe
    probe=$(mktemp -d)
    echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' > "$probe/probe.cpp"
    clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1
    local works=$?
    rm -rf "$probe"
    return $works
}
if ! fuzzer_toolchain_works; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-dev >/dev/null
    fi
    if ! fuzzer_toolchain_works; then
        echo "fuzz_replay: clang++ with libFuzzer is not available and cannot be installed here; skipping the fuzz replay."
        echo "fuzz_replay: the saved regression inputs still run in the unit tests (FuzzRegressions)."
        exit 0
    fi
fi

source "$root/scripts/packages.sh"
ensure_packages /usr/include/xxhash.h:libxxhash-dev
CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVASK_FUZZ=ON -DVASK_TESTS=OFF \
    -DVASK_SANITIZE=ON >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}" make_seeds >/dev/null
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
