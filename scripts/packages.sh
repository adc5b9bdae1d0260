# Installs the named Debian packages that are missing (sourced by the other scripts).
# Usage: ensure_packages COMMAND_OR_FILE:PACKAGE ...
ensure_packages() {
    local missing=() item probe package
    for item in "$@"; do
        probe=${item%%:*}
        package=${item#*:}
        if [[ $probe == /* ]]; then [ -e "$probe" ] && continue; else command -v "$probe" >/dev/null 2>&1 && continue; fi
        missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    echo "Installing ${missing[*]}"
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}
