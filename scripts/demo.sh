#!/bin/bash
# Builds the Release program, compresses a sample made from the project's own text files and
# restores it, showing what vask prints. Installs the build tools first when they are missing.
# JOBS sets the parallel jobs of the build (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages cmake:cmake make:make g++:g++ /usr/include/xxhash.h:libxxhash-dev
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVASK_TESTS=OFF >/dev/null
cmake --build build-release -j"${JOBS:-$(nproc)}" --target vask >/dev/null
vask=$PWD/build-release/vask
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat README.md docs/vask.1 src/*/*.h src/*/*.cpp tests/*/*.cpp > "$work/sample.txt"
cd "$work"
"$vask" sample.txt
echo
"$vask" /d sample.vsk
echo
cmp sample.txt sample.unp
echo "sample.txt: $(stat -c %s sample.txt) bytes, sample.vsk: $(stat -c %s sample.vsk) bytes, restored exactly"
