# The table of bytes every path must read alike (the program, decompress, Decompressor,
# VaskFile, open, vask.dask): concatenation, zero padding, other bytes after a file with and
# without a checksum, cut and damaged files. Each case is (name, bytes, expected), expected
# being the restored bytes or the error class, and the program must agree with it.
import os
import subprocess
import warnings

import vask
from conftest import random_bytes, text_like

TEXT = text_like(20_000, 21)
NOISE = random_bytes(3_000, 22)
SMALL = dict(order=6, memory_mb=2)
SINGLE = vask.compress(TEXT, **SMALL)
BLOCKS = vask.compress(TEXT, block_size=6_000, **SMALL)
INDEPENDENT = vask.compress(NOISE, block_size=1_000, independent_blocks=True, **SMALL)
BARE = SINGLE[:-14]  # as `vask --no-checksum` writes it
assert SINGLE[-14:-10] == b"VSKC"
JUNK = b"not a vask file, just bytes after one"
IGNORED = "ignored"  # restored with an IgnoredDataWarning

CASES = [
    ("single", SINGLE, TEXT),
    ("blocks", BLOCKS, TEXT),
    ("concatenated", SINGLE + BLOCKS + INDEPENDENT + BARE, TEXT + TEXT + NOISE + TEXT),
    ("bare-then-checksummed", BARE + SINGLE, TEXT + TEXT),
    ("single-zero-padding", SINGLE + bytes(4_096), TEXT),
    ("blocks-zero-padding", BLOCKS + bytes(3), TEXT),
    ("concatenated-zero-padding", SINGLE + BLOCKS + bytes(100), TEXT + TEXT),
    ("bare-zero-padding", BARE + bytes(512), TEXT),
    ("single-junk", SINGLE + JUNK, vask.DamagedError),
    ("blocks-junk", BLOCKS + JUNK, vask.DamagedError),
    ("single-padding-then-junk", SINGLE + bytes(10) + JUNK, vask.DamagedError),
    ("bare-junk", BARE + JUNK, (TEXT, IGNORED)),
    ("bare-alone", BARE, TEXT),
    ("single-cut", SINGLE[:-1], vask.DamagedError),
    ("single-cut-in-trailer", SINGLE[:-5], vask.DamagedError),
    ("blocks-cut", BLOCKS[:-4], vask.DamagedError),
    ("second-file-cut", SINGLE + BLOCKS[:len(BLOCKS) // 2], vask.DamagedError),
    ("junk", JUNK, vask.NotCompressedError),
    ("zeros", bytes(100), vask.NotCompressedError),
    ("empty", b"", vask.NotCompressedError),
]
IDS = [case[0] for case in CASES]


def outcome(call):
    """What a path made of the bytes: (restored bytes, whether bytes were ignored with a
    warning), or the error class."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            data = call()
        except vask.Error as error:
            return _vask_class(error)
    ignored = any(issubclass(w.category, vask.IgnoredDataWarning) for w in caught)
    return (data, IGNORED) if ignored else data


def _vask_class(error):
    for cls in (vask.DamagedError, vask.NotCompressedError, vask.MemoryLimitError):
        if isinstance(error, cls):
            return cls
    return type(error)


def program_outcome(program, packed, folder):
    """The program's reading of the bytes, in the same terms (its messages name the error)."""
    source = os.path.join(folder, "case.vsk")
    destination = os.path.join(folder, "case.out")
    with open(source, "wb") as f:
        f.write(packed)
    if os.path.exists(destination):
        os.unlink(destination)
    run = subprocess.run([program, "/d", source, destination], capture_output=True)
    said = (run.stdout + run.stderr).decode("latin-1")
    if run.returncode != 0:
        if "Compressed file is damaged." in said:
            return vask.DamagedError
        if "Not a valid compressed file." in said:
            return vask.NotCompressedError
        return ("failed", said)
    with open(destination, "rb") as f:
        data = f.read()
    return (data, IGNORED) if "Bytes after the compressed data were ignored." in said else data
