#!/bin/bash
# Checks the engine as other programs get it, twice:
#  - installed from a Release build into a fresh prefix: the example program built and run
#    against it through find_package (shared and static) and pkg-config, the exports, the
#    Python module, the bash completion;
#  - as the Debian packages (vask, libvaskN, libvask-dev, and python3-vask where the build has
#    the Python module): made with cpack, checked by lintian (no error, no warning), then
#    installed with dpkg -i into a throwaway Debian root, never the live system: there
#    `vask --version` and a round trip, the example built against the installed -dev package
#    and run, the Python module imported and used, then the packages purged, and nothing they
#    installed may be left behind.
# The throwaway root is a minimal Debian made by debootstrap from the machine's own Debian
# mirror (the release this machine runs), with the compiler, cmake, pkg-config and python3
# that the checks use. Its base is kept in the build folder (package-root-base) to save the
# download next time; delete it at will. Entering the root needs root (as CI runs); its /proc
# is mounted in a private mount namespace, so nothing outlives the check.
# The build must be configured with -DCMAKE_INSTALL_PREFIX=/usr (libraries in the multiarch
# folder).
# Usage: check_package.sh [RELEASE_BUILD_FOLDER]   (default build-release)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/packages.sh
ensure_packages cmake:cmake g++:g++ pkg-config:pkg-config dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file \
    /usr/include/xxhash.h:libxxhash-dev lintian:lintian debootstrap:debootstrap unshare:util-linux \
    /usr/share/keyrings/debian-archive-keyring.gpg:debian-archive-keyring
build=$(realpath "${1:-build-release}")
if [ "$(id -u)" -ne 0 ]; then
    echo "check_package: the packages are installed into a throwaway root with chroot, which needs root" >&2
    exit 1
fi
# The library's package is named after the soname, which CMakeLists.txt sets.
soversion=$(sed -n 's/^set(VASK_SOVERSION \([0-9]*\))$/\1/p' CMakeLists.txt)
packages=(vask "libvask$soversion" libvask-dev)
# The Python module's package, where the build has the module.
python_module=no
[ -f "$build/python/vask/__init__.py" ] && python_module=yes && packages+=(python3-vask)
prefix=$(mktemp -d)
work=$(mktemp -d)
cleanup() { rm -rf "$prefix" "$work"; }
trap cleanup EXIT

# Builds the example against what find_package finds under $1 (empty: the system's folders)
# with the shared library, then the static one, and runs both. $2: where the example is.
example_through_find_package() {
    local static examples=${2:-examples}
    for static in OFF ON; do
        cmake -S "$examples" -B "$work/cmake-$static" ${1:+-DCMAKE_PREFIX_PATH="$1"} -DVASK_EXAMPLE_STATIC=$static >/dev/null
        cmake --build "$work/cmake-$static" >/dev/null
        "$work/cmake-$static/roundtrip"
    done
    rm -rf "$work"/cmake-*
}

# Builds the example with what pkg-config says and the standard the header needs, which the
# caller chooses (the flags carry none).
example_through_pkg_config() {
    # shellcheck disable=SC2046
    g++ -std=c++20 examples/roundtrip.cpp $(pkg-config --cflags --libs vask) -o "$work/roundtrip-pkg-config"
    "$work/roundtrip-pkg-config"
}

# ---- an installed tree under a fresh prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libvask.so' | head -n1)")
LD_LIBRARY_PATH="$libdir" example_through_find_package "$prefix"
LD_LIBRARY_PATH="$libdir" PKG_CONFIG_PATH="$libdir/pkgconfig" example_through_pkg_config
if grep -q '^Cflags:.*-std=' "$libdir/pkgconfig/vask.pc"; then
    echo "check_package: vask.pc forces a C++ standard on its users" >&2
    exit 1
fi

# The shared library exports the public interface only.
if nm -D --defined-only "$libdir/libvask.so" | grep -q 'ModelCoder'; then
    echo "libvask.so exports internals" >&2
    exit 1
fi

# The Python package round-trips from the installed tree alone.
# The module links libvask.so.4, which the prefix holds outside the loader's folders.
if [ $python_module = yes ]; then
    (cd "$work" && PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$prefix/lib/python3/dist-packages" LD_LIBRARY_PATH="$libdir" /usr/bin/python3 -c \
        'import vask; data = b"installed " * 1000; assert vask.decompress(vask.compress(data, threads=2)) == data')
fi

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
# lintian's errors and warnings fail the check; its infos are printed (the README explains
# the ones left).
lintian -I -E --pedantic "${debs[@]}" 2>&1 | grep -v 'running with root privileges' | tee "$work/lintian" || true
if grep -q '^[EW]: ' "$work/lintian"; then
    echo "check_package: lintian reports errors or warnings" >&2
    exit 1
fi

# The throwaway root: a copy of the kept base, or a new base first. The mirror and release
# are the machine's own.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)\/* *$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1)
[ -n "$mirror" ] || mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\?\(http[^ ]*debian\)\/* .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n1)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
base_packages=g++,cmake,make,pkg-config,libxxhash-dev,python3
base="$build/package-root-base"
stamp="$codename $mirror $base_packages"
if [ ! -f "$base/.vask-base" ] || [ "$(cat "$base/.vask-base")" != "$stamp" ]; then
    rm -rf "$base" "$base.new"
    echo "check_package: making a Debian $codename root from $mirror (kept in $base)"
    debootstrap --variant=minbase --include="$base_packages" "$codename" "$base.new" "$mirror" >"$build/debootstrap.log" 2>&1 ||
        { tail -n 20 "$build/debootstrap.log" >&2; exit 1; }
    rm -rf "$base.new"/var/cache/apt/archives/*.deb
    echo "$stamp" > "$base.new/.vask-base"
    mv "$base.new" "$base"
fi
chroot_root="$work/root"
cp -a "$base" "$chroot_root"
mkdir -p "$chroot_root/check/debs"
cp "${debs[@]}" "$chroot_root/check/debs/"
cp -r examples "$chroot_root/check/examples"
cp "$root/scripts/check_package_inside.sh" "$chroot_root/check/"
unshare --mount --propagation private bash -c '
    mount -t proc proc "$1/proc"
    chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
        bash /check/check_package_inside.sh "$2" "${@:3}"' _ "$chroot_root" "$python_module" "${packages[@]}"
echo "check_package: ${packages[*]} installed, used and purged in a throwaway Debian $codename root"
