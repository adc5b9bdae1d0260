#!/bin/bash
# Checks the shared library's binary interface against the released one, recorded in
# abi/libvask.so.N.abixml (abidw of the released libvask.so.N). Fails on a change that breaks
# callers (a call removed, a signature or a record changed) unless the soname moved; new calls
# and new keys pass. The library needs debug information: given none, or one built without
# it, the script builds one (RelWithDebInfo, the library alone) in build-abi/.
#
# Usage: scripts/check_abi.sh [path/to/libvask.so.N]
#        scripts/check_abi.sh --record [path/to/libvask.so.N]   (at a release: new baseline)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages abidiff:abigail-tools abidw:abigail-tools readelf:binutils

record=no
if [ "${1:-}" = "--record" ]; then
    record=yes
    shift
fi
library=${1:-}

has_debug_info() { readelf -S "$1" 2>/dev/null | grep -q '\.debug_info'; }

if [ -z "$library" ] || ! has_debug_info "$library"; then
    cmake -S . -B build-abi -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVASK_TESTS=OFF -DVASK_TOOLS=OFF -DVASK_PYTHON=OFF >/dev/null
    cmake --build build-abi -j"${JOBS:-$(nproc)}" --target vask_shared >/dev/null
    library=$(ls build-abi/libvask.so.* | grep -E '\.so\.[0-9]+$' | head -n1)
fi

soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ -n "$soname" ] || { echo "check_abi: $library has no soname" >&2; exit 1; }
dump() { abidw --headers-dir include/vask --drop-private-types --exported-interfaces-only --short-locs --no-corpus-path "$1"; }

if [ $record = yes ]; then
    mkdir -p abi
    dump "$library" > "abi/$soname.abixml"
    echo "check_abi: recorded abi/$soname.abixml"
    exit 0
fi

baseline=$(ls abi/libvask.so.*.abixml 2>/dev/null | sort -t. -k3 -n | tail -n1)
[ -n "$baseline" ] || { echo "check_abi: no baseline in abi/" >&2; exit 1; }
released=$(basename "$baseline" .abixml)
if [ "$soname" != "$released" ]; then
    echo "check_abi: the soname moved from $released to $soname: no compatibility to check;"
    echo "record the new interface at its release (scripts/check_abi.sh --record)."
    exit 0
fi

set +e
report=$(abidiff --headers-dir2 include/vask --exported-interfaces-only --no-added-syms "$baseline" "$library")
result=$?
set -e
echo "$report"
# abidiff's exit status is a bit set: 1 an error, 2 a usage error, 4 a change, 8 a change it
# knows to be incompatible. A record's layout changing is only "a change" to it, yet breaks
# callers that allocate the record: so any call removed or changed fails, and only added calls
# pass.
if (( result & 3 )); then
    echo "check_abi: abidiff failed ($result)" >&2
    exit 1
fi
if (( result & 8 )) || grep -Eq 'summary: ([1-9][0-9]* Removed|[0-9]+ Removed, [1-9][0-9]* Changed)' <<<"$report"; then
    echo "check_abi: $soname breaks the released interface: restore it, or move VASK_SOVERSION" >&2
    exit 1
fi
echo "check_abi: $soname keeps the interface of $baseline"
