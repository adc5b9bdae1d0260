# Installs the named Debian packages that are missing (sourced by the other scripts).
# Usage: ensure_packages COMMAND_OR_FILE:PACKAGE ...
# When VASK_INSTALLED_PACKAGES names a file, every package an install adds (its dependencies
# included) is appended to it, so that .ci/run can remove them again at its end.
installed_package_names() {
    dpkg-query -W -f='${db:Status-Status} ${Package}\n' 2>/dev/null | sed -n 's/^installed //p' | sort
}

ensure_packages() {
    local missing=() item probe package
    for item in "$@"; do
        probe=${item%%:*}
        package=${item#*:}
        if [[ $probe == /* ]]; then [ -e "$probe" ] && continue; else command -v "$probe" >/dev/null 2>&1 && continue; fi
        missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo="" before
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    echo "Installing ${missing[*]}"
    before=$(installed_package_names)
    # Another apt run on the machine holds the lock for a while at most: wait for it.
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
    if [ -n "${VASK_INSTALLED_PACKAGES:-}" ]; then
        comm -13 <(echo "$before") <(installed_package_names) >> "$VASK_INSTALLED_PACKAGES"
    fi
}
