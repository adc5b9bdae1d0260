#!/usr/bin/env python3
"""Cuts the benchmark's x86-64 code input into its ELF section kinds, one file per kind, for
measuring each kind alone: the files are found again as bench/inputs.sh picked them (programs,
then libraries, by name, until the input was full) and their section headers map each byte of
the input to a kind. Bytes outside every section (headers, padding) count as "other".

Usage: bench/elf_sections.py INPUT OUTDIR
"""
import os
import struct
import subprocess
import sys

KINDS = ["code", "eh_frame", "rodata", "data", "relocations", "other"]


def sorted_files(*dirs):
    found = []
    for d in dirs:
        if os.path.isdir(d):
            out = subprocess.run(["find", d, "-type", "f"], capture_output=True, text=True).stdout
            found += out.split("\n")[:-1] if out else []
    return sorted(found, key=lambda s: s.encode())


def is_x86_64_elf(head):
    return len(head) >= 20 and head[:6] == b"\x7fELF\x02\x01" and head[18:20] == b"\x3e\x00"


def kind_of(name, sh_type, flags):
    if flags & 0x4:  # SHF_EXECINSTR
        return "code"
    if name.startswith(".eh_frame") or name == ".gcc_except_table":
        return "eh_frame"
    if sh_type in (4, 9) or name.startswith(".rela") or name.startswith(".rel."):
        return "relocations"
    if name.startswith(".rodata"):
        return "rodata"
    if name in (".data", ".got", ".got.plt") or name.startswith(".data.") and not name.startswith(".data.rel.ro"):
        return "data"
    return "other"


def section_kinds(data):
    """(offset, size, kind) of each section with file bytes."""
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    if shoff == 0 or shoff + shnum * shentsize > len(data):
        return []
    headers = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    strtab = headers[shstrndx] if shstrndx < shnum else None
    result = []
    for name_off, sh_type, flags, _, offset, size, *_ in headers:
        if sh_type == 8 or size == 0:  # SHT_NOBITS holds no file bytes
            continue
        name = ""
        if strtab:
            start = strtab[4] + name_off
            end = data.find(b"\0", start)
            name = data[start:end].decode("latin-1")
        result.append((offset, size, kind_of(name, sh_type, flags)))
    return result


def main():
    source, outdir = sys.argv[1], sys.argv[2]
    total = os.path.getsize(source)
    os.makedirs(outdir, exist_ok=True)
    outs = {k: open(os.path.join(outdir, k), "wb") for k in KINDS}
    with open(source, "rb") as whole:
        at = 0
        for path in sorted_files("/usr/bin") + sorted_files("/usr/lib/x86_64-linux-gnu"):
            if at >= total:
                break
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if not is_x86_64_elf(data[:20]):
                continue
            piece = whole.read(min(len(data), total - at))
            if piece != data[: len(piece)]:
                sys.exit(f"elf_sections: {path} is not where the input has it; was the input made here?")
            kinds = ["other"] * len(piece)
            for offset, size, kind in section_kinds(data):
                for i in range(offset, min(offset + size, len(piece))):
                    kinds[i] = kind
            start = 0
            for i in range(1, len(piece) + 1):
                if i == len(piece) or kinds[i] != kinds[start]:
                    outs[kinds[start]].write(piece[start:i])
                    start = i
            at += len(piece)
    for k in KINDS:
        outs[k].close()
        print(k, os.path.getsize(os.path.join(outdir, k)))


if __name__ == "__main__":
    main()
