#!/bin/bash
# Makes the inputs of the binary-data study (docs/benchmarks.md, "Binary data and tables"):
# 64 MiB of x86-64 programs (/usr/bin, then /usr/lib), a 128 MiB tar of the folders of
# /usr/include and /usr/share in a seeded shuffle, a sorted word list, the tar of all of
# /usr/share/doc and a 64 MiB tar of the C and C++ headers of /usr/include. The word list is
# the 6.9 MB sorted list of wamerican-insane, taken as it is, when the machine has it;
# otherwise /usr/share/dict/words, sorted; otherwise the unique whitespace-separated words of
# the benchmark's text input, one a line. File lists are sorted and every input but the doc
# tar is cut to a fixed size, so one machine gives the same bytes every time.
#
# Usage: bench/binary_inputs.sh DIR [CODE_SIZE [MIXED_SIZE]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/inputs.sh"
dir=$1 code_size=${2:-67108864} mixed_size=${3:-134217728}
mkdir -p "$dir"
[ -s "$dir/x86-code" ] || make_x86_code "$dir/x86-code" "$code_size"
[ -s "$dir/mixed-tar" ] || make_mixed_tar "$dir/mixed-tar" "$mixed_size"
if [ ! -s "$dir/word-list" ]; then
    if [ -s /usr/share/dict/american-english-insane ]; then
        cp /usr/share/dict/american-english-insane "$dir/word-list"
    elif [ -s /usr/share/dict/words ]; then
        LC_ALL=C sort -u /usr/share/dict/words > "$dir/word-list"
    else
        [ -s "$dir/text" ] || make_text "$dir/text" 67108864
        # Every token between blanks, punctuation kept: about 3 MB, where letters alone give 0.3.
        LC_ALL=C tr -s ' \t\r' '\n\n\n' < "$dir/text" | LC_ALL=C sort -u | sed '/^$/d' > "$dir/word-list"
    fi
fi
[ -s "$dir/doc-tar-all" ] || make_whole_doc_tar "$dir/doc-tar-all"
[ -s "$dir/source-tar-64" ] || make_source_tar "$dir/source-tar-64" 67108864
ls -l "$dir"
