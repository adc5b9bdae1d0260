#!/usr/bin/python3
"""A reader of Vask's files written from docs/format.md alone, as a check that the page is
complete: it parses every header, frame, match list and trailer, checks every rule and
checksum the page gives, and rebuilds the original. The one thing it cannot do from the page
is the model's decoding of a single-stream body; for that it runs `vask /d` on that body alone
(a single-stream file without trailer), as the page says a reader does.

Usage: read_format.py VASK_PROGRAM COMPRESSED [ORIGINAL]
Prints what it read; with ORIGINAL, exits 1 unless the rebuilt bytes equal it.
"""
import subprocess
import sys

MASK = (1 << 64) - 1
P1, P2, P3 = 0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9
P4, P5 = 0x85EBCA77C2B2AE63, 0x27D4EB2F165667C5


def rotl(value, bits):
    return ((value << bits) | (value >> (64 - bits))) & MASK


def xxh_round(acc, lane):
    return rotl((acc + lane * P2) & MASK, 31) * P1 & MASK


def xxh_merge(acc, value):
    return ((acc ^ xxh_round(0, value)) * P1 + P4) & MASK


def xxh64(data, seed=0):
    """The page's XXH64, step by step."""
    length, at = len(data), 0
    if length >= 32:
        v = [(seed + P1 + P2) & MASK, (seed + P2) & MASK, seed & MASK, (seed - P1) & MASK]
        while at + 32 <= length:
            for lane in range(4):
                v[lane] = xxh_round(v[lane], int.from_bytes(data[at + 8 * lane:at + 8 * lane + 8], "little"))
            at += 32
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & MASK
        for lane in v:
            h = xxh_merge(h, lane)
    else:
        h = (seed + P5) & MASK
    h = (h + length) & MASK
    while at + 8 <= length:
        h = (rotl(h ^ xxh_round(0, int.from_bytes(data[at:at + 8], "little")), 27) * P1 + P4) & MASK
        at += 8
    if at + 4 <= length:
        h = (rotl(h ^ (int.from_bytes(data[at:at + 4], "little") * P1 & MASK), 23) * P2 + P3) & MASK
        at += 4
    while at < length:
        h = rotl(h ^ (data[at] * P5 & MASK), 11) * P1 & MASK
        at += 1
    h ^= h >> 33
    h = h * P2 & MASK
    h ^= h >> 29
    h = h * P3 & MASK
    return h ^ (h >> 32)


class Damaged(Exception):
    """The file breaks a rule of the page."""


def require(condition, what):
    if not condition:
        raise Damaged(what)


def u(data, at, size):
    require(at + size <= len(data), "the file ends inside a field")
    return int.from_bytes(data[at:at + size], "little")


MARKER = b"VSKC\0\0"
BLOCK_MAGIC = b"VSKM"


def single_stream_header(data, at):
    """The four settings and the length of a single-stream header at `at`, or None when invalid."""
    if at + 10 > len(data):
        return None
    length, order, memory, e8, cutoff = u(data, at, 4), u(data, at + 4, 2), u(data, at + 6, 2), data[at + 8], data[at + 9]
    if 2 <= order <= 256 and 1 <= memory <= 4000 and e8 <= 1 and cutoff <= 1:
        return length, (order, memory, e8, cutoff)
    return None


def decode_body(program, single_stream_file):
    """The model's part: a single-stream file without trailer decoded by the program."""
    done = subprocess.run([program, "/d", "-", "-"], input=single_stream_file, capture_output=True)
    require(done.returncode == 0, "the program refused a body: " + done.stderr.decode(errors="replace").strip())
    return done.stdout


def leb128(data, at, bits):
    """One varint in its shortest form, at most `bits` wide: (value, next position)."""
    value, shift = 0, 0
    while True:
        require(at < len(data), "the match list ends inside a number")
        byte = data[at]
        at += 1
        require(shift == 0 or byte != 0, "a number longer than its shortest form")
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte & 0x80 == 0:
            require(value < (1 << bits), "a number wider than its field")
            return value, at
        require(shift < bits, "a number wider than its field")


def parse_match_list(data, version=2):
    count, at = leb128(data, 0, 64)
    require(count <= (len(data) - at) // 3, "more matches than the list can hold")
    columns = []
    for bits, nonzero in ((32, False), (64, version == 2), (32, True)):
        column = []
        for _ in range(count):
            value, at = leb128(data, at, bits)
            require(value != 0 or not nonzero, "a zero distance or length")
            column.append(value)
        columns.append(column)
    require(at == len(data), "bytes after the match list")
    if version == 3:
        columns[1] = rep_distances(columns[1])
    return list(zip(*columns))


def rep_distances(codes):
    """Version 3's distance codes through the four rep slots."""
    slots, distances = [1, 2, 3, 4], []
    for code in codes:
        if code < 4:
            distance = slots.pop(code)
        else:
            distance = code - 3
            require(distance not in slots, "a distance a slot holds, not coded by the slot")
            slots.pop()
        slots.insert(0, distance)
        distances.append(distance)
    return distances


ONE_BYTE = {op for op in range(0x40) if op & 7 < 4} | {0x63, 0x69, 0x6B, 0x80, 0x81, *range(0x83, 0x8A), 0x8A,
                                                        0x8B, 0x8D, 0xC0, 0xC1, 0xC6, 0xC7, 0xD0, 0xD1, 0xD3, 0xF6,
                                                        0xF7, 0xFE, 0xFF}
TWO_BYTE = ({*range(0x10, 0x20), *range(0x28, 0x30), *range(0x40, 0x50), *range(0x50, 0x80), 0xA3, 0xAB, 0xAF,
             *range(0xB6, 0xC0), 0xC2, 0xC6, *range(0xD0, 0xFF)} - {0x77, 0xB9, 0xBA})


def short(value):
    return value < 1 << 24 or value >= (1 << 32) - (1 << 24)


def spread(value):
    value &= (1 << 25) - 1
    return value | 0xFE000000 if value & (1 << 24) else value


def unfilter_x86_64(block):
    """The page's inverse of the x86-64 filter."""
    out = bytearray(block)
    k = free = 0
    while k + 4 < len(out):
        b = out[k]
        place = b in (0xE8, 0xE9)
        if not place and b & 0xC7 == 0x05 and k >= free + 1:
            op = out[k - 1]
            place = op in TWO_BYTE if k >= free + 2 and out[k - 2] == 0x0F else op in ONE_BYTE
        if not place:
            k += 1
            continue
        value = int.from_bytes(out[k + 1:k + 5], "little")
        if short(value):
            out[k + 1:k + 5] = spread((value - (k + 5)) % (1 << 32)).to_bytes(4, "little")
        free = k = k + 5
    return bytes(out)


def undo_line_prefix(coded, expected):
    """The line-prefix transform's inverse: exactly `expected` bytes, or damage."""
    out = bytearray()
    before = b""  # the text of the line restored last
    at = 0
    while at < len(coded):
        shared = coded[at]
        at += 1
        require(shared <= len(before), "a line prefix longer than the line before")
        end = coded.find(b"\n", at)
        end = len(coded) if end < 0 else end + 1
        line = before[:shared] + coded[at:end]
        require(len(line) > 0, "an empty last line")
        out += line
        before = line[:-1] if line.endswith(b"\n") else line
        at = end
    require(len(out) == expected, "line-coded literals of the wrong length")
    return bytes(out)


def read_varint(data, at, bits):
    """One canonical LEB128 varint of at most `bits` bits: (value, position after it)."""
    value = shift = 0
    while shift < bits:
        require(at < len(data), "a varint past the end")
        byte = data[at]
        at += 1
        require(shift == 0 or byte != 0, "a varint longer than its shortest form")
        require(bits - shift >= 7 or (byte & 0x7F) >> (bits - shift) == 0, "a varint too wide")
        value |= (byte & 0x7F) << shift
        if not byte & 0x80:
            return value, at
        shift += 7
    raise Damaged("a varint too long")


def read_stride_table(table, literal_count):
    """A stride-coded block's regions, [(start, length, stride)], checked as the page says."""
    count, at = read_varint(table, 0, 32)
    require(count >= 1, "a stride table without regions")
    regions, free = [], 0
    for _ in range(count):
        gap, at = read_varint(table, at, 32)
        length, at = read_varint(table, at, 32)
        stride, at = read_varint(table, at, 32)
        start = free + gap
        require(length >= 1 and stride <= start, "a stride region that no compressor writes")
        free = start + length
        require(free <= literal_count, "a stride region past the literals")
        regions.append((start, length, stride))
    require(at == len(table), "bytes after the stride table")
    return regions


def join_stored(coded, stored, regions):
    """The literals as transformed: the stored regions' bytes put back between the body's."""
    out = bytearray()
    for start, length, stride in regions:
        if stride == 0:
            taken = start - len(out)
            out += coded[:taken] + stored[:length]
            coded, stored = coded[taken:], stored[length:]
    return bytes(out + coded)


def undo_stride_delta(coded, regions):
    """The stride transform's inverse: each region's bytes plus the byte a stride before."""
    out = bytearray(coded)
    for start, length, stride in regions:
        if stride == 0:
            continue
        for i in range(start, start + length):
            out[i] = (out[i] + out[i - stride]) & 0xFF
    return bytes(out)


class Report:
    def __init__(self):
        self.lines = []
        self.matches = 0
        self.modelled_lists = 0
        self.overlapping = 0  # matches that copy bytes they write themselves
        self.filtered = 0  # version 3 blocks through the x86-64 filter
        self.line_coded = 0  # version 3 blocks whose literals are line-prefix coded
        self.stride_coded = 0  # version 3 blocks whose literals are stride coded
        self.stored_bytes = 0  # and the bytes of their stored regions
        self.kinds = set()

    def say(self, text):
        self.lines.append(text)


def read_multi_block(program, data, at, report):
    """One multi-block file from `at`: (its original bytes, the position after its end marker)."""
    version = u(data, at + 6, 2)
    require(version in (1, 2, 3), "unknown version")
    header_size = 18 if version == 1 else 26
    require(at + header_size <= len(data), "the file ends inside its header")
    block_size = u(data, at + 8, 4)
    settings = (u(data, at + 12, 2), u(data, at + 14, 2), data[at + 16], data[at + 17])
    require(1 <= block_size <= 4000 << 20, "block size out of range")
    require(2 <= settings[0] <= 256 and 1 <= settings[1] <= 4000 and settings[2] <= 1 and settings[3] <= 1,
            "settings out of range")
    window = u(data, at + 18, 8) if version != 1 else 0
    require(window <= 1 << 40, "window out of range")
    file_header = data[at:at + header_size]
    report.say(f"multi-block version {version}, blocks of {block_size}, settings {settings}, window {window}")
    at += header_size
    out = bytearray()
    history = bytearray()  # what matches copy from: in version 3, filtered blocks as filtered
    number, short_block_seen = 0, False
    while True:
        kind = u(data, at, 1)
        if kind == 0:
            total = u(data, at + 1, 8)
            require(total == len(out), "the end marker's total differs from the blocks'")
            return bytes(out), at + 9
        require(kind in (1, 2), "unknown frame kind")
        require(not short_block_seen, "a block after a short one")
        length = u(data, at + 1, 4)
        require(at + 5 + length + 8 <= len(data), "the file ends inside a frame")
        payload = data[at + 5:at + 5 + length]
        checksum = u(data, at + 5 + length, 8)
        report.kinds.add((version, kind))
        if version == 1:
            if kind == 1:
                header = single_stream_header(payload, 0)
                require(header is not None and header[1] == settings, "a coded block's header is not the file's")
                require(length < header[0] <= block_size, "a coded block no shorter than its source")
                block = decode_body(program, payload)
                require(len(block) == header[0], "a coded block of the wrong length")
                summed = block + payload
            else:
                block = payload
                summed = block
            require(1 <= len(block) <= block_size, "a block empty or longer than the block size")
            require(xxh64(summed, number) == checksum, f"block {number}: checksum mismatch")
        else:
            require(length >= 4, "a payload shorter than its list field")
            field = u(payload, 0, 4)
            list_length, modelled = field & 0x7FFFFFFF, bool(field >> 31)
            filtered = version == 3 and bool(field >> 30 & 1)
            line_coded = version == 3 and bool(field >> 29 & 1)
            stride_coded = version == 3 and bool(field >> 28 & 1)
            require(not (line_coded and stride_coded), "a block both line-coded and stride coded")
            if version == 3:
                list_length &= 0x0FFFFFFF
            list_at = 8 if line_coded or stride_coded else 4
            require(length >= list_at, "a payload shorter than its list field and literal count")
            literal_count = u(payload, 4, 4) if line_coded or stride_coded else None
            regions = []
            if stride_coded:
                require(length >= 12, "a payload shorter than its stride table's length")
                table_length = u(payload, 8, 4)
                require(12 + table_length <= length, "a stride table past the payload")
                regions = read_stride_table(payload[12:12 + table_length], literal_count)
                stored_length = sum(length for _, length, stride in regions if stride == 0)
                require(stored_length < literal_count, "a stride-coded block stored whole")
                require(12 + table_length + stored_length <= length, "stored bytes past the payload")
                stored = payload[12 + table_length:12 + table_length + stored_length]
                list_at = 12 + table_length + stored_length
            require(list_length <= length - list_at and list_length <= 10 + 20 * block_size,
                    "a list longer than it may be")
            section = payload[list_at:list_at + list_length]
            if modelled:
                report.modelled_lists += 1
                header = single_stream_header(section, 0)
                require(header is not None and header[1] == (4, 8, 0, 0), "a coded list without the list settings")
                require(list_length < header[0] <= 10 + 20 * block_size, "a coded list no shorter than the list")
                raw_list = decode_body(program, section)
                require(len(raw_list) == header[0], "a coded list of the wrong length")
            else:
                raw_list = section
            matches = parse_match_list(raw_list, version)
            body = payload[list_at + list_length:]
            if kind == 1:
                header = single_stream_header(body, 0)
                literal_settings = (settings[0], settings[1], 0, settings[3]) if filtered else settings
                require(header is not None and header[1] == literal_settings,
                        "coded literals without the file's settings")
                require(len(body) < header[0], "coded literals no shorter than they are")
                literals = decode_body(program, body)
                require(len(literals) == header[0], "coded literals of the wrong length")
            else:
                literals = body
            if line_coded:
                require(literal_count >= 1 and len(literals) >= 1, "a line-coded block without literals")
                report.line_coded += 1
                literals = undo_line_prefix(literals, literal_count)
            if stride_coded:
                require(len(literals) + stored_length == literal_count, "stride-coded literals of the wrong length")
                report.stride_coded += 1
                report.stored_bytes += stored_length
                literals = undo_stride_delta(join_stored(literals, stored, regions), regions)
            block_length = len(literals) + sum(match[2] for match in matches)
            require(1 <= block_length <= block_size, "a block empty or longer than the block size")
            # The copy pass, as the page gives it.
            start = len(history)
            next_literal = 0
            for count, distance, match_length in matches:
                require(next_literal + count <= len(literals), "the matches need more literals than there are")
                history += literals[next_literal:next_literal + count]
                next_literal += count
                position = len(history)
                require(1 <= distance <= window and distance <= position, "a match reaching before the window")
                report.overlapping += distance < match_length
                for i in range(match_length):
                    history.append(history[position - distance + i])
            history += literals[next_literal:]
            block = bytes(history[start:])
            if filtered:
                report.filtered += 1
                block = unfilter_x86_64(block)
            report.matches += len(matches)
            require(xxh64(block + payload + file_header, number) == checksum, f"block {number}: checksum mismatch")
            report.say(f"  block {number}: kind {kind}, {len(matches)} matches"
                       f"{' (list coded)' if modelled else ''}{' (filtered)' if filtered else ''}"
                       f"{' (line-coded)' if line_coded else ''}{' (stride coded)' if stride_coded else ''},"
                       f" {len(literals)} literals, {len(block)} bytes")
        short_block_seen = len(block) < block_size
        out += block
        at += 5 + length + 8
        number += 1


def trailer_look(next_bytes):
    if len(next_bytes) < 6:
        return "none"
    wrong = sum(bin(a ^ b).count("1") for a, b in zip(next_bytes[:6], MARKER))
    if wrong == 0 and len(next_bytes) >= 14:
        return "trailer"
    return "damaged" if wrong <= 6 else "none"


def read_single_stream(program, data, at, report):
    """A single-stream file from `at`. Its body's end is known only to the decoder, so this
    reader takes one that runs to the end of the input or to a trailer that ends it."""
    length, settings = single_stream_header(data, at)
    has_trailer = len(data) - at >= 24 and data[-14:-8] == MARKER
    end = len(data) - 14 if has_trailer else len(data)
    original = decode_body(program, data[at:end])
    require(len(original) == length, "a body of the wrong length")
    report.kinds.add((0, has_trailer))
    if has_trailer:
        require(u(data, len(data) - 8, 8) == xxh64(data[at:at + 10] + original, 0), "the trailer's digest differs")
    report.say(f"single-stream, settings {settings}, {length} bytes, {'a trailer' if has_trailer else 'no trailer'}")
    return original, len(data)


def read_file(program, data):
    """Every compressed file in `data`, one after the other: (the original, the report)."""
    report = Report()
    out = bytearray()
    at = 0
    while True:
        if data[at:at + 4] == BLOCK_MAGIC and data[at + 4:at + 6] == b"\0\0" and len(data) - at >= 8:
            part, at = read_multi_block(program, data, at, report)
        elif single_stream_header(data, at) is not None:
            part, at = read_single_stream(program, data, at, report)
        elif at == 0:
            raise Damaged("not a compressed file")
        else:
            rest = data[at:]
            require(trailer_look(rest[:14]) != "damaged", "a damaged trailer")
            require(rest.count(0) == len(rest), "bytes after a file with checksum")
            report.say(f"{len(rest)} bytes of padding")
            part, at = b"", len(data)
        out += part
        if at == len(data):
            return bytes(out), report


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    program = sys.argv[1]
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    try:
        original, report = read_file(program, data)
    except Damaged as error:
        print(f"{sys.argv[2]}: damaged: {error}")
        sys.exit(1)
    print("\n".join(report.lines))
    if len(sys.argv) == 4:
        with open(sys.argv[3], "rb") as f:
            if f.read() != original:
                print(f"{sys.argv[2]}: rebuilt bytes differ from {sys.argv[3]}")
                sys.exit(1)
    print(f"{sys.argv[2]}: {len(original)} bytes rebuilt")


if __name__ == "__main__":
    main()
