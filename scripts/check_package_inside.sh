#!/bin/bash
# The half of scripts/check_package.sh that runs inside the throwaway Debian root: installs the
# packages in /check/debs, uses them as a user would, purges them and checks that nothing they
# installed is left. Usage (inside the root): check_package_inside.sh yes|no PACKAGE...
# (yes: the Python module's package is among them).
set -euo pipefail
python_module=$1
shift
packages=("$@")
cd /check
work=$(mktemp -d)

# What the packages would add: every path they hold that is not there yet.
for deb in debs/*.deb; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done | sed 's|^\./|/|; s|/$||' | sort -u |
    while read -r path; do
        if [ -n "$path" ] && [ ! -e "$path" ] && [ ! -L "$path" ]; then echo "$path"; fi
    done > "$work/new-paths"

dpkg -i debs/*.deb >/dev/null
/usr/bin/vask --version
# The program as installed: a round trip in both formats, and its manual page in place.
head -c 300000 /usr/bin/vask > "$work/sample"
cat /usr/share/doc/vask/copyright >> "$work/sample"
for options in "" "/t2 /b1"; do
    # shellcheck disable=SC2086
    vask /q -f $options "$work/sample" "$work/sample.vsk" >/dev/null
    vask /q /d -f "$work/sample.vsk" "$work/sample.unp" >/dev/null
    cmp "$work/sample" "$work/sample.unp"
done
test -f /usr/share/man/man1/vask.1.gz
# The example against the system's folders alone: no prefix, no library path.
for static in OFF ON; do
    cmake -S examples -B "$work/cmake-$static" -DVASK_EXAMPLE_STATIC=$static >/dev/null
    cmake --build "$work/cmake-$static" >/dev/null
    "$work/cmake-$static/roundtrip"
done
# shellcheck disable=SC2046
g++ -std=c++20 examples/roundtrip.cpp $(pkg-config --cflags --libs vask) -o "$work/roundtrip-pkg-config"
"$work/roundtrip-pkg-config"
if [ "$python_module" = yes ]; then
    (cd "$work" && PYTHONDONTWRITEBYTECODE=1 python3 -c \
        'import vask; data = b"installed " * 1000; assert vask.decompress(vask.compress(data, threads=2)) == data')
fi
rm -rf "$work"/cmake-* "$work"/roundtrip-pkg-config "$work"/sample*

dpkg --purge "${packages[@]}" >/dev/null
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
echo "check_package: none of the packages' $(wc -l < "$work/new-paths") paths is left"
