#!/bin/bash
# Checks the engine as other programs get it, twice:
#  - installed from a Release build into a fresh prefix: the example program built and run
#    against it through find_package (shared and static) and pkg-config, the exports, the
#    Python module, the bash completion;
#  - as the Debian packages vask, libvask3, libvask-dev (and python3-vask, where the build has
#    the Python module): made with cpack, installed with dpkg -i, `vask --version`, the
#    example built against the installed -dev package and run, the Python module imported and
#    used, then purged, and nothing they installed may be left behind.
# The build must be configured with -DCMAKE_INSTALL_PREFIX=/usr (libraries in the multiarch
# folder). Installing the packages needs root (or sudo); packages of that name installed
# beforehand are never touched: the script stops instead.
# Usage: check_package.sh [RELEASE_BUILD_FOLDER]   (default build-release)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/packages.sh
ensure_packages cmake:cmake g++:g++ pkg-config:pkg-config dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file \
    /usr/include/xxhash.h:libxxhash-dev
build=${1:-build-release}
packages=(vask "libvask$(sed -n "s/^#define VASK_VERSION_MAJOR \([0-9]*\)/\1/p" include/vask/vask.h)" libvask-dev)
# The Python module's package, where the build has the module.
python_module=no
[ -f "$build/python/vask/__init__.py" ] && python_module=yes && packages+=(python3-vask)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
prefix=$(mktemp -d)
work=$(mktemp -d)
installed=no
cleanup() {
    [ $installed = yes ] && $sudo dpkg --purge "${packages[@]}" >/dev/null
    rm -rf "$prefix" "$work"
}
trap cleanup EXIT

# Builds the example against what find_package finds under $1 (empty: the system's folders)
# with the shared library, then the static one, and runs both.
example_through_find_package() {
    local static
    for static in OFF ON; do
        cmake -S examples -B "$work/cmake-$static" ${1:+-DCMAKE_PREFIX_PATH="$1"} -DVASK_EXAMPLE_STATIC=$static >/dev/null
        cmake --build "$work/cmake-$static" >/dev/null
        "$work/cmake-$static/roundtrip"
    done
    rm -rf "$work"/cmake-*
}

# Builds the example with nothing but what pkg-config says (its flags carry the C++ standard).
example_through_pkg_config() {
    # shellcheck disable=SC2046
    g++ examples/roundtrip.cpp $(pkg-config --cflags --libs vask) -o "$work/roundtrip-pkg-config"
    "$work/roundtrip-pkg-config"
}

# ---- an installed tree under a fresh prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libvask.so' | head -n1)")
LD_LIBRARY_PATH="$libdir" example_through_find_package "$prefix"
LD_LIBRARY_PATH="$libdir" PKG_CONFIG_PATH="$libdir/pkgconfig" example_through_pkg_config

# The shared library exports the public interface only.
if nm -D --defined-only "$libdir/libvask.so" | grep -q 'ModelCoder'; then
    echo "libvask.so exports internals" >&2
    exit 1
fi

# The Python package round-trips from the installed tree alone (from the system's, unset).
python_round_trip() {
    (cd "$work" && PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="${1:-}" /usr/bin/python3 -c \
        'import vask; data = b"installed " * 1000; assert vask.decompress(vask.compress(data, threads=2)) == data')
}
# The module links libvask.so.4, which the prefix holds outside the loader's folders.
[ $python_module = yes ] && LD_LIBRARY_PATH="$libdir" python_round_trip "$prefix/lib/python3/dist-packages"

# What the completion offers for the last of the given words, in the work folder.
completions() {
    (cd "$work" && bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vask; echo "${COMPREPLY[*]}"' \
        _ "$root/packaging/vask.bash-completion" "$@")
}
# $1: the words offered; $2: a word that must be among them; $3: one that must not.
expect_offer() {
    if [[ " $1 " != *" $2 "* || ( -n ${3:-} && " $1 " == *" $3 "* ) ]]; then
        echo "completion offered: $1" >&2
        exit 1
    fi
}

# Completion after /d offers the compressed files only.
touch "$work/a.vsk" "$work/b.txt"
expect_offer "$(completions vask /d "")" a.vsk b.txt
# Where an option is expected, "/" words complete to options and to folders with their
# closing "/" (paths), never to a bare /tmp, which the program refuses; after a name or --,
# to any path.
expect_offer "$(completions vask /d /tm)" /tmp/ /tmp
expect_offer "$(completions vask /d /)" /q /tmp
expect_offer "$(completions vask a.txt /tm)" /tmp
expect_offer "$(completions vask -- /tm)" /tmp
rm -f "$work/a.vsk" "$work/b.txt"

# ---- the Debian packages
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=()
for package in "${packages[@]}"; do
    debs+=("$(ls "$build/${package}"_*.deb)")
done
for deb in "${debs[@]}"; do
    echo "== $(basename "$deb")"
    dpkg-deb -f "$deb" Depends
    dpkg-deb -c "$deb" | awk '{ print $6, $7, $8 }'
done

# One check at a time on this machine: two would install and remove each other's packages.
exec 9>/tmp/vask-package-check.lock
flock 9
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$'; then
        echo "check_package: $package is installed on this machine already; remove it first" >&2
        exit 1
    fi
done
# What the packages would add: every path they hold that is not there yet.
for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done | sed 's|^\./|/|; s|/$||' | sort -u |
    while read -r path; do
        if [ -n "$path" ] && [ ! -e "$path" ] && [ ! -L "$path" ]; then echo "$path"; fi
    done > "$work/new-paths"

installed=yes
$sudo dpkg -i "${debs[@]}" >/dev/null
/usr/bin/vask --version
# Against the system's folders alone: no prefix, no library path.
example_through_find_package ""
example_through_pkg_config
[ $python_module = yes ] && python_round_trip

$sudo dpkg --purge "${packages[@]}" >/dev/null
installed=no
left=0
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv 'not-installed'; then
        echo "check_package: $package still known to dpkg after the purge" >&2
        left=1
    fi
done
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        echo "check_package: left behind: $path" >&2
        left=1
    fi
done < "$work/new-paths"
if ldconfig -p | grep -q 'libvask\.so'; then
    echo "check_package: libvask is still in the dynamic linker's cache" >&2
    left=1
fi
[ $left -eq 0 ]
echo "check_package: ${packages[*]} installed, used and purged; none of their $(wc -l < "$work/new-paths") paths is left"
