#!/bin/bash
# Builds the Python module in a Release build (no sanitizers: the interpreter would need them
# preloaded) and runs its tests with pytest, the cluster tests on a LocalCluster included,
# against the vask program of the same build. Installs what it needs from Debian when missing.
# Extra arguments go to pytest (for instance -k round_trip, or -m "not cluster").
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages cmake:cmake make:make g++:g++ /usr/include/xxhash.h:libxxhash-dev \
    /usr/bin/python3-config:python3-dev /usr/include/pybind11/pybind11.h:pybind11-dev \
    /usr/lib/python3/dist-packages/pytest/__init__.py:python3-pytest \
    /usr/lib/python3/dist-packages/distributed/__init__.py:python3-distributed
cmake -S . -B build-python -DCMAKE_BUILD_TYPE=Release -DVASK_PYTHON=ON -DVASK_TESTS=OFF -DVASK_TOOLS=OFF \
    -DVASK_WERROR=ON -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build-python -j"${JOBS:-$(nproc)}" --target vask vask_python vask_python_files
PYTHONPATH="$PWD/build-python/python" VASK_PROGRAM="$PWD/build-python/vask" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests "$@"
