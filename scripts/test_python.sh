#!/bin/bash
# Builds the Python module in a Release build, installs it (package, extension and metadata) and
# the shared library it links into a folder of the build as `cmake --install` installs them for
# the packages python3-vask and libvask4, and runs its tests with pytest against that installed
# copy, the cluster tests on a LocalCluster included, against the vask program of the same
# build. Installs what it needs from Debian when missing. Extra arguments go to pytest (for instance -k round_trip, or -m "not cluster").
#
# --sanitize=address (first argument): the engine and module built with AddressSanitizer and
# UndefinedBehaviorSanitizer, whose runtimes are preloaded into the interpreter (which is not
# built with them; its own leaks at exit are not reported), and every test run.
# --sanitize=thread: the same with ThreadSanitizer, for the tests of threads, file objects and
# the Decompressor's stream (python/tests/tsan.supp names the one report that is glibc's).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages cmake:cmake make:make g++:g++ /usr/include/xxhash.h:libxxhash-dev \
    /usr/bin/python3-config:python3-dev /usr/include/pybind11/pybind11.h:pybind11-dev \
    /usr/lib/python3/dist-packages/pytest/__init__.py:python3-pytest \
    /usr/lib/python3/dist-packages/distributed/__init__.py:python3-distributed \
    /usr/lib/python3/dist-packages/fsspec/__init__.py:python3-fsspec \
    /usr/lib/python3/dist-packages/pandas/__init__.py:python3-pandas

sanitizer=
case "${1:-}" in
    --sanitize=address|--sanitize=thread) sanitizer=${1#--sanitize=}; shift ;;
    --sanitize=*) echo "test_python.sh: --sanitize takes address or thread" >&2; exit 2 ;;
esac

build=build-python
options=(-DCMAKE_BUILD_TYPE=Release)
preload=()
tests=(python/tests)
case "$sanitizer" in
    address)
        build=build-python-asan
        options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVASK_SANITIZE=ON)
        preload=("$(g++ -print-file-name=libasan.so)" "$(g++ -print-file-name=libubsan.so)")
        export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ;;
    thread)
        build=build-python-tsan
        options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVASK_THREAD_SANITIZER=ON)
        preload=("$(g++ -print-file-name=libtsan.so)")
        # A report ends the run at once: log_path keeps it from pytest's capture (see the log's
        # name printed on failure).
        export TSAN_OPTIONS="halt_on_error=1 report_signal_unsafe=0 suppressions=$PWD/python/tests/tsan.supp log_path=$PWD/$build/tsan"
        tests=(python/tests/test_safety.py python/tests/test_behaviour.py) ;;
esac

cmake -S . -B "$build" "${options[@]}" -DVASK_PYTHON=ON -DVASK_TESTS=OFF -DVASK_TOOLS=OFF \
    -DVASK_WERROR=ON -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target vask vask_python vask_python_files
installed="$PWD/$build/installed"
rm -rf "$installed"
cmake --install "$build" --prefix "$installed" --component python >/dev/null
# The module links libvask.so.4, installed beside it as the package libvask4 installs it; the
# installed module has no RPATH (the system's multiarch folder needs none), so the library path
# names the prefix's.
cmake --install "$build" --prefix "$installed" --component library >/dev/null
package_dir=$(find "$installed" -name __init__.py -path '*/vask/*' -printf '%h\n' | head -n 1)
library_dir=$(dirname "$(find "$installed" -name 'libvask.so.*' | head -n 1)")
rm -f "$PWD/$build"/tsan.*
status=0
PYTHONPATH="$(dirname "$package_dir")" LD_LIBRARY_PATH="$library_dir" VASK_PROGRAM="$PWD/$build/vask" VASK_SANITIZER="$sanitizer" \
    LD_PRELOAD="${preload[*]}" /usr/bin/python3 -m pytest -q -p no:cacheprovider "${tests[@]}" "$@" || status=$?
for report in "$PWD/$build"/tsan.*; do
    [ -e "$report" ] && { cat "$report" >&2; status=1; }
done
exit $status
