#!/usr/bin/env python3
"""Cuts a tar (the benchmark's mixed tar) into kinds of content, one file per kind, for
measuring each kind alone: every member's bytes go to the file of its kind, told by its first
bytes (ELF, gzip and other compressed forms, images) or, for the rest, by whether it is text.
The tar's own headers and padding go to "tar-headers".

Usage: bench/tar_kinds.py INPUT OUTDIR
"""
import os
import sys
import tarfile

COMPRESSED = (b"\x1f\x8b", b"BZh", b"\xfd7zXZ", b"\x28\xb5\x2f\xfd", b"PK\x03\x04")
IMAGES = (b"\x89PNG", b"GIF8", b"\xff\xd8\xff")


def kind_of(data):
    if data[:4] == b"\x7fELF":
        return "elf"
    if data.startswith(COMPRESSED):
        return "compressed"
    if data.startswith(IMAGES):
        return "images"
    sample = data[:4096]
    if b"\0" in sample:
        return "other-binary"
    try:
        sample.decode("utf-8")
        return "text"
    except UnicodeDecodeError as e:
        # A multi-byte character cut at the sample's end is still text.
        return "text" if e.start >= len(sample) - 3 else "other-binary"


def main():
    source, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    outs = {}
    total = os.path.getsize(source)
    counted = 0

    def put(kind, data):
        nonlocal counted
        if kind not in outs:
            outs[kind] = open(os.path.join(outdir, kind), "wb")
        outs[kind].write(data)
        counted += len(data)

    with open(source, "rb") as raw, tarfile.open(fileobj=raw, mode="r:") as tar:
        at = 0
        try:
            for member in tar:
                raw.seek(at)
                put("tar-headers", raw.read(member.offset_data - at))
                raw.seek(member.offset_data)
                data = raw.read(member.size)
                if data:
                    put(kind_of(data), data)
                # The padding after the data goes with the next header.
                at = member.offset_data + len(data)
        except tarfile.ReadError:
            pass  # the input is cut at a fixed size, inside its last member
        raw.seek(at)
        put("tar-headers", raw.read(max(0, total - at)))
    for f in outs.values():
        f.close()
    for kind in sorted(outs):
        print(kind, os.path.getsize(os.path.join(outdir, kind)))
    print("total", counted, "of", total)


if __name__ == "__main__":
    main()
