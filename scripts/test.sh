#!/bin/bash
# Builds the test configuration (AddressSanitizer, UndefinedBehaviorSanitizer, the model
# check) and runs every test, the documents' checks among them. The Python module's tests are
# scripts/test_python.sh's (a sanitized module cannot load into the interpreter). Installs the
# build tools first when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages cmake:cmake make:make g++:g++ tar:tar /usr/include/gtest/gtest.h:libgtest-dev \
    /usr/include/xxhash.h:libxxhash-dev python3:python3
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVASK_TESTS=ON -DVASK_PYTHON=OFF -DVASK_SANITIZE=ON \
    -DVASK_CHECK_MODEL=ON -DVASK_WERROR=ON
cmake --build build-test -j"${JOBS:-$(nproc)}"
cd build-test && ctest --output-on-failure -j"${JOBS:-$(nproc)}"
