#!/usr/bin/env bash
# Generates the seed corpora of the fuzz targets with the project's own seed generator.
# Usage: scripts/fuzz_seeds.sh [build folder] (default build-fuzz, configured by fuzz_replay.sh)
# Writes <build folder>/corpus/<target>/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-fuzz}"
cmake --build "$build" -j2 --target make_seeds >/dev/null
rm -rf "$build/corpus"
"$build/fuzz/make_seeds" "$build/corpus"
