#!/bin/bash
# Runs the two commands the README opens with, as a new user would: in a fresh clone of this
# repository's committed tree (so no build folder of this machine is there), one after the
# other, each of which must succeed. The second must be the command .ci/run starts with, so
# that what the README promises is what CI checks. JOBS is passed on (default: every core).
# Usage: scripts/check_readme_commands.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# The README's first code block, its lines without comments.
mapfile -t commands < <(awk '/^```/ { if (open) exit; open = 1; next } open' README.md |
    sed 's/[[:space:]]*#.*$//' | grep -v '^[[:space:]]*$')
if [ ${#commands[@]} -ne 2 ]; then
    echo "check_readme_commands: the README's first code block holds ${#commands[@]} commands, not two" >&2
    exit 1
fi
first_ci_step=$(grep -m1 '^\./' .ci/run)
if [ "${commands[1]}" != "$first_ci_step" ]; then
    echo "check_readme_commands: the README's second command is \"${commands[1]}\"," \
        "but .ci/run starts with \"$first_ci_step\"" >&2
    exit 1
fi
clone=$(mktemp -d)
trap 'rm -rf "$clone"' EXIT
git clone -q "$root" "$clone/vask"
cd "$clone/vask"
if compgen -G 'build*' >/dev/null; then
    echo "check_readme_commands: the clone has build folders" >&2
    exit 1
fi
for command in "${commands[@]}"; do
    echo "==== check_readme_commands: $command"
    bash -c "$command"
done
test -x build-release/vask
echo "check_readme_commands: both README commands passed in a fresh clone"
