#!/bin/bash
# Builds the configurations that scripts/test.sh and the Release build leave out, each with
# only what it has to prove, and runs its tests:
#   default   the plain `cmake -S . -B build && cmake --build build` (GCC, Release, tests and
#             tools), warnings as errors; every test
#   clang     the same with clang; every test
#   portable  the entry-by-entry context scans alone (VASK_PORTABLE_SCAN), as a machine without
#             AVX2 or x86-64 runs them; the unit tests, which pin the compressed bytes
#   threads   ThreadSanitizer; the multi-block, long-range and worker-pool tests, the program's included
# Each states every option it depends on. None builds the Python module (-DVASK_PYTHON=OFF):
# its tests run once per CI run, in scripts/test_python.sh.
# Usage: scripts/build_matrix.sh [default|clang|portable|threads ...]   (default: all four)
# The build folders are build-<name>; JOBS sets the parallel jobs (default: every core).
# Installs the compilers first when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages cmake:cmake make:make g++:g++ clang++:clang /usr/include/gtest/gtest.h:libgtest-dev \
    /usr/include/xxhash.h:libxxhash-dev python3:python3 setarch:util-linux
jobs=${JOBS:-$(nproc)}

build_default() {
    cmake -S . -B build-default -DCMAKE_BUILD_TYPE=Release -DVASK_TESTS=ON -DVASK_PYTHON=OFF -DVASK_WERROR=ON >/dev/null
    cmake --build build-default -j"$jobs"
    (cd build-default && ctest --output-on-failure -j"$jobs")
}

build_clang() {
    CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release -DVASK_TESTS=ON -DVASK_PYTHON=OFF -DVASK_WERROR=ON >/dev/null
    cmake --build build-clang -j"$jobs"
    (cd build-clang && ctest --output-on-failure -j"$jobs")
}

build_portable() {
    cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=Release -DVASK_TESTS=ON -DVASK_PYTHON=OFF -DVASK_PORTABLE_SCAN=ON \
        -DVASK_WERROR=ON >/dev/null
    cmake --build build-portable -j"$jobs" --target vask_unit_tests
    build-portable/vask_unit_tests --gtest_brief=1
}

build_threads() {
    cmake -S . -B build-threads -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVASK_TESTS=ON -DVASK_PYTHON=OFF \
        -DVASK_THREAD_SANITIZER=ON -DVASK_WERROR=ON >/dev/null
    cmake --build build-threads -j"$jobs" --target vask vask_unit_tests vask_program_tests
    # Without address-space randomisation: ThreadSanitizer's fixed memory layout clashes with
    # the wide randomisation of newer kernels. A report fails the test (exit code 66).
    (cd build-threads && TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" setarch "$(uname -m)" -R \
        ctest --output-on-failure -j"$jobs" -R 'MultiBlock|BlockPipeline|BlockCost|LongRange|WindowHistory')
}

configurations=("$@")
[ ${#configurations[@]} -eq 0 ] && configurations=(default clang portable threads)
for configuration in "${configurations[@]}"; do
    case $configuration in
        default | clang | portable | threads) ;;
        *) echo "build_matrix: unknown configuration $configuration" >&2; exit 2 ;;
    esac
    echo "==== build_matrix: $configuration"
    start=$SECONDS
    "build_$configuration"
    echo "==== build_matrix: $configuration passed in $((SECONDS - start)) s"
done
