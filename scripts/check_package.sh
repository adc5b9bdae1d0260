#!/bin/bash
# Checks the engine as an installed package: installs a Release build into a fresh prefix,
# builds and runs the example program against it through find_package (shared and static)
# and through pkg-config, tries the bash completion, and makes and lists the Debian package.
# Usage: check_package.sh [RELEASE_BUILD_FOLDER]   (default build-release)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/packages.sh
ensure_packages cmake:cmake g++:g++ pkg-config:pkg-config dpkg-deb:dpkg
build=${1:-build-release}
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libvask.so' | head -n1)")

for static in OFF ON; do
    cmake -S examples -B "$work/cmake-$static" -DCMAKE_PREFIX_PATH="$prefix" -DVASK_EXAMPLE_STATIC=$static >/dev/null
    cmake --build "$work/cmake-$static" >/dev/null
    LD_LIBRARY_PATH="$libdir" "$work/cmake-$static/roundtrip"
done

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
g++ -std=c++20 examples/roundtrip.cpp $(pkg-config --cflags --libs vask) -o "$work/roundtrip-pkg-config"
LD_LIBRARY_PATH="$libdir" "$work/roundtrip-pkg-config"

# The shared library exports the public interface only.
if nm -D --defined-only "$libdir/libvask.so" | grep -q 'ModelCoder'; then
    echo "libvask.so exports internals" >&2
    exit 1
fi

# Completion after /d offers the compressed files only.
touch "$work/a.vsk" "$work/b.txt"
offered=$(cd "$work" && bash -c 'source "$1"; COMP_WORDS=(vask /d ""); COMP_CWORD=2; _vask; echo "${COMPREPLY[*]}"' \
    _ "$root/packaging/vask.bash-completion")
case " $offered " in *" a.vsk "*) ;; *) echo "completion offered: $offered" >&2; exit 1;; esac
case " $offered " in *" b.txt "*) echo "completion offered: $offered" >&2; exit 1;; esac

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/vask_*.deb | head -n1)
dpkg-deb -c "$deb"
