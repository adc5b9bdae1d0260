#!/usr/bin/python3
"""Checks docs/format.md against the program: files of every format and version that the
program writes, made from inputs shaped to reach every kind of frame (coded and stored blocks,
lists stored and model-coded, blocks that copy from earlier ones and from themselves), are
read by tests/format/read_format.py, which follows the page alone, and must rebuild the
original exactly. A few exact sizes the page states are checked too.

Usage: test_format.py VASK_PROGRAM     (prints "N passed, M failed")
"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import read_format  # noqa: E402

MIB = 1 << 20


def text(rng, size):
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.08 else b" ")
    return bytes(out[:size])


def inputs():
    """name -> bytes, each one a case the page must cover."""
    rng = random.Random(26)
    prose = text(rng, MIB)
    noise = rng.randbytes(MIB)
    # Many copies of 200-byte pieces of the first block: a long match list, which the model
    # codes shorter than it is.
    pieces = bytearray()
    while len(pieces) < MIB:
        at = rng.randrange(0, MIB - 400)
        pieces += prose[at:at + 200 + rng.randrange(200)] + text(rng, 20)
    # A repeat inside one block that overlaps itself (a distance shorter than its length).
    overlap = text(rng, 1000) + rng.randbytes(500) * 20 + text(rng, 1000)
    # A sorted word list, with a last line cut short: version 3 line-codes its literals.
    stems = sorted({bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(3, 9)))
                    for _ in range(150000)})
    words = b"".join(stem + ending + b"\n" for stem in stems for ending in (b"", b"'s", b"ing") if rng.random() < 0.6)
    # Kerning-like records of six bytes (two glyph numbers counting up, a small value): version 3
    # codes its literals as differences at the record's stride, and stores the noise after it.
    table = bytearray()
    left, right = 0, 0
    while len(table) < MIB + 3000:
        right += rng.randint(1, 4)
        if right > 900:
            left, right = left + rng.randint(1, 3), rng.randint(0, 40)
        table += left.to_bytes(2, "big") + right.to_bytes(2, "big") + (rng.randint(-60, 20) % 65536).to_bytes(2, "big")
    return {
        # The table, then noise inside the last block: stored beside the body.
        "table": bytes(table) + rng.randbytes(100000),
        "words": words[: 2 * MIB + 5000],
        # prose, fresh noise (stored block), prose again (matches into block 0), the pieces,
        # the same noise again (a block of matches only), a short last block.
        "mixed": prose + noise + prose[: MIB // 2] + text(rng, MIB // 2) + bytes(pieces[:MIB]) + noise + overlap,
        "small": text(rng, 5000),
        "noise": rng.randbytes(3000),
        "empty": b"",
    }


# name, program options, the kinds the reader must meet: (version, frame kind) for multi-block
# files, (0, has_trailer) for single-stream ones.
CASES = [
    ("mixed", ["/t2", "/b1"], {(3, 1), (3, 2)}),
    ("mixed", ["/t2", "/b1", "/i"], {(1, 1), (1, 2)}),
    ("mixed", ["/t2", "/b1", "/w1"], {(3, 1)}),
    ("mixed", ["/t2", "/b1", "/o6", "/m32", "/e", "/r"], {(3, 1)}),
    ("small", [], {(0, True)}),
    ("small", ["--no-checksum"], {(0, False)}),
    ("noise", ["/t1"], {(3, 2)}),
    ("words", ["/p", "/t2", "/b1"], {(3, 1)}),
    ("table", ["/t3", "/b1"], {(3, 1)}),
    ("empty", ["/t1"], set()),
    ("empty", ["/t1", "/i"], set()),
]


def compress(program, data, options, folder, name):
    source = os.path.join(folder, name)
    with open(source, "wb") as f:
        f.write(data)
    packed = source + ".packed"
    subprocess.run([program, "/q", "-f", *options, source, packed], check=True, capture_output=True)
    with open(packed, "rb") as f:
        return f.read()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    program = sys.argv[1]
    data = inputs()
    passed = failed = 0

    def check(label, condition, detail=""):
        nonlocal passed, failed
        if condition:
            passed += 1
        else:
            failed += 1
            print(f"FAILED: {label} {detail}")

    with tempfile.TemporaryDirectory() as folder:
        files = {}
        for name, options, kinds in CASES:
            label = f"{name} {' '.join(options) or '(defaults)'}"
            packed = compress(program, data[name], options, folder, name)
            files[label] = (packed, data[name])
            try:
                original, report = read_format.read_file(program, packed)
            except read_format.Damaged as error:
                check(label, False, f"read as damaged: {error}")
                continue
            check(label, original == data[name], "rebuilt bytes differ")
            check(label + ": frame kinds", kinds <= report.kinds, f"met {sorted(report.kinds)}, wanted {sorted(kinds)}")
            if options[:2] == ["/t2", "/b1"] and "/i" not in options and "/w1" not in options:
                # The long-range case must exercise the list in both forms and the copy pass.
                check(label + ": matches", report.matches > 100, f"{report.matches} matches")
                check(label + ": a model-coded list", report.modelled_lists > 0)
                check(label + ": a match that overlaps itself", report.overlapping > 0)
            if name == "words":
                check(label + ": line-coded blocks", report.line_coded == 3, f"{report.line_coded} line-coded")
            if name == "table":
                check(label + ": stride-coded blocks", report.stride_coded == 2, f"{report.stride_coded} stride coded")
                check(label + ": stored bytes", report.stored_bytes >= 90000, f"{report.stored_bytes} stored")
            print(f"{label}: {len(packed)} bytes, read back whole")
            for line in report.lines:
                print("    " + line)

        # The sizes the page states for an empty source.
        check("empty multi-block, version 3: 35 bytes", len(files["empty /t1"][0]) == 35)
        check("empty multi-block, version 1: 27 bytes", len(files["empty /t1 /i"][0]) == 27)

        # Files one after the other, then zero padding, read as their contents in turn.
        chain = [files["mixed /t2 /b1"], files["noise /t1"], files["mixed /t2 /b1 /i"], files["small (defaults)"]]
        packed = b"".join(p for p, _ in chain)
        original, _ = read_format.read_file(program, packed)
        check("a concatenation", original == b"".join(o for _, o in chain))
        multi = files["mixed /t2 /b1"]
        original, _ = read_format.read_file(program, multi[0] + bytes(100))
        check("zero padding", original == multi[1])

        # Damage the page says a reader refuses: a flipped byte in a payload, a wrong window
        # field, a cut file.
        packed = bytearray(multi[0])
        for label, damaged in [("a flipped payload byte", packed[:5000] + bytes([packed[5000] ^ 1]) + packed[5001:]),
                               ("a changed window field", packed[:18] + (1 << 29).to_bytes(8, "little") + packed[26:]),
                               ("a file cut short", packed[:-3])]:
            try:
                read_format.read_file(program, bytes(damaged))
                check(label + " refused", False)
            except read_format.Damaged:
                check(label + " refused", True)

    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
