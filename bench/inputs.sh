# Makes the benchmark's default inputs from files that every Debian machine able to build the
# program has: text (licences, then manual pages, then package documentation), a tar of the
# C and C++ headers, and x86-64 code (programs, then shared libraries). Sourced by the bench
# scripts. File lists are sorted and every input is cut to a fixed size, so one machine gives
# the same bytes every time.

# Appends the files (gzip ones decompressed) to OUT until it holds at least SIZE bytes.
append_until_full() {
    local out=$1 size=$2 file
    shift 2
    for file in "$@"; do
        [ "$(stat -c %s "$out")" -ge "$size" ] && return 0
        case $file in
            *.gz) gzip -dc -- "$file" >> "$out" 2>/dev/null || true ;;
            *) cat -- "$file" >> "$out" 2>/dev/null || true ;;
        esac
    done
}

# Cuts OUT to SIZE bytes; fails, naming WHAT, when the sources could not fill it.
cut_to_size() {
    local out=$1 size=$2 what=$3 have
    have=$(stat -c %s "$out")
    if [ "$have" -lt "$size" ]; then
        echo "bench: found only $have of $size bytes of $what on this machine; name input files instead" >&2
        return 1
    fi
    truncate -s "$size" "$out"
}

sorted_files() {  # regular files under the given folders, by name; missing folders are skipped
    local dir
    for dir in "$@"; do [ -d "$dir" ] && find "$dir" -type f; done | LC_ALL=C sort
}

make_text() {  # OUT SIZE
    local out=$1 size=$2 sources=()
    : > "$out"
    mapfile -t sources < <(sorted_files /usr/share/common-licenses)
    append_until_full "$out" "$size" "${sources[@]}"
    mapfile -t sources < <(sorted_files /usr/share/man/man1 /usr/share/man/man2 /usr/share/man/man3 \
        /usr/share/man/man5 /usr/share/man/man7 /usr/share/man/man8)
    append_until_full "$out" "$size" "${sources[@]}"
    mapfile -t sources < <(sorted_files /usr/share/doc | grep -E '/(changelog[^/]*|copyright|README[^/]*|NEWS[^/]*)$')
    append_until_full "$out" "$size" "${sources[@]}"
    cut_to_size "$out" "$size" text
}

make_source_tar() {  # OUT SIZE
    local out=$1 size=$2
    # tar stops on the closed pipe once head has its bytes; the size check below is the verdict.
    { tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --format=gnu \
        -C /usr -cf - include 2>/dev/null || true; } | head -c "$size" > "$out"
    cut_to_size "$out" "$size" "headers under /usr/include"
}

is_x86_64_elf() {  # ELF magic, 64-bit, little-endian, machine 0x3e
    local header
    header=$(od -An -tx1 -N20 -- "$1" 2>/dev/null | tr -d ' \n')
    [[ $header == 7f454c460201* && ${header:36:4} == 3e00 ]]
}

make_x86_code() {  # OUT SIZE
    local out=$1 size=$2 file
    : > "$out"
    while IFS= read -r file; do
        [ "$(stat -c %s "$out")" -ge "$size" ] && break
        is_x86_64_elf "$file" && cat -- "$file" >> "$out"
    done < <(sorted_files /usr/bin; sorted_files /usr/lib/x86_64-linux-gnu)
    cut_to_size "$out" "$size" "x86-64 programs and libraries"
}

# Writes DIR/text, DIR/source-tar and DIR/x86-code. Sizes in bytes: text, tar, code.
make_default_inputs() {
    local dir=$1 text_size=${2:-4194304} tar_size=${3:-8388608} code_size=${4:-8388608}
    make_text "$dir/text" "$text_size"
    make_source_tar "$dir/source-tar" "$tar_size"
    make_x86_code "$dir/x86-code" "$code_size"
}

# The long-range inputs of the multi-block benchmark: large files whose repeats lie further
# back than one block, as real collections of files have them.

make_elf_programs() {  # OUT SIZE: x86-64 programs from /usr/bin alone, by name
    local out=$1 size=$2 file
    : > "$out"
    while IFS= read -r file; do
        [ "$(stat -c %s "$out")" -ge "$size" ] && break
        is_x86_64_elf "$file" && cat -- "$file" >> "$out"
    done < <(sorted_files /usr/bin)
    cut_to_size "$out" "$size" "x86-64 programs in /usr/bin"
}

tar_of_list() {  # LIST SIZE OUT: the files named in LIST, in its order, cut to SIZE
    { tar --mtime=@0 --owner=0 --group=0 --numeric-owner --format=gnu --no-recursion \
        -cf - -T "$1" 2>/dev/null || true; } | head -c "$2" > "$3"
}

make_doc_tar() {  # OUT SIZE
    local out=$1 size=$2
    { tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --format=gnu \
        -C /usr/share -cf - doc 2>/dev/null || true; } | head -c "$size" > "$out"
    cut_to_size "$out" "$size" "documentation under /usr/share/doc"
}

# All of /usr/share/doc, uncut: the size is the machine's own, so the figures name it. Written
# aside first, so that a failed run leaves no partial input for the next one to take.
make_whole_doc_tar() {  # OUT
    tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --format=gnu \
        -C /usr/share -cf "$1.part" doc
    mv -- "$1.part" "$1"
}

# The folders of /usr/include and /usr/share in an order fixed by a seeded shuffle, each
# folder's files together and by name: related files far apart, as in a real backup.
make_mixed_tar() {  # OUT SIZE
    local out=$1 size=$2 list
    list=$(mktemp)
    find /usr/include /usr/share -type d 2>/dev/null | LC_ALL=C sort |
        shuf --random-source=<(yes vask) | while IFS= read -r dir; do
            find "$dir" -maxdepth 1 -type f 2>/dev/null | LC_ALL=C sort
        done > "$list"
    tar_of_list "$list" "$size" "$out"
    rm -f "$list"
    cut_to_size "$out" "$size" "files under /usr/include and /usr/share"
}

# Writes DIR/elf-programs, DIR/doc-tar, DIR/source-tar-64 and DIR/mixed-tar. Sizes in bytes.
make_long_range_inputs() {
    local dir=$1 elf_size=${2:-67108864} doc_size=${3:-134217728} source_size=${4:-67108864}
    local mixed_size=${5:-134217728}
    make_elf_programs "$dir/elf-programs" "$elf_size"
    make_doc_tar "$dir/doc-tar" "$doc_size"
    make_source_tar "$dir/source-tar-64" "$source_size"
    make_mixed_tar "$dir/mixed-tar" "$mixed_size"
}
