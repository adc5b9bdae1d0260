# One behaviour for the same bytes: every reading path over every case of the table agrees with
# the program and with the table; and every writing path makes compress()'s bytes for the same
# data and settings, spooling as the program does for standard input.
import io
import os

import pytest

import vask
from behaviour_cases import CASES, IDS, SMALL, TEXT, program_outcome, outcome
from conftest import random_bytes


def by_decompressor(packed, chunk, max_length):
    decompressor = vask.Decompressor()
    out = [decompressor.decompress(packed[at:at + chunk], max_length) for at in range(0, len(packed), chunk)]
    while not decompressor.eof:
        out.append(decompressor.end_input(max_length))
    assert decompressor.unused_data == b""
    return b"".join(out)


def by_file(file, size):
    with vask.VaskFile(file) as f:
        return b"".join(iter(lambda: f.read(size), b"")) if size else f.read()


def by_text(path):
    with vask.open(path, "rt", encoding="latin-1", newline="") as f:
        return f.read().encode("latin-1")


PATHS = {
    "decompress": lambda packed, path: vask.decompress(packed),
    "decompress-threads": lambda packed, path: vask.decompress(packed, threads=3, memlimit=0),
    "Decompressor": lambda packed, path: by_decompressor(packed, max(1, len(packed)), -1),
    "Decompressor-chunks": lambda packed, path: by_decompressor(packed, 1_001, 777),
    "VaskFile": lambda packed, path: by_file(path, None),
    "VaskFile-pieces": lambda packed, path: by_file(io.BytesIO(packed), 333),
    "open": lambda packed, path: vask.open(path).read(),
    "open-text": lambda packed, path: by_text(path),
}


@pytest.fixture(scope="module")
def programs_reading(program, tmp_path_factory):
    folder = tmp_path_factory.mktemp("program")
    return {name: program_outcome(program, packed, folder) for name, packed, _ in CASES}


@pytest.mark.parametrize("name,packed,expected", CASES, ids=IDS)
def test_every_path_reads_the_bytes_as_the_program_does(tmp_path, programs_reading, name, packed, expected):
    assert programs_reading[name] == expected
    path = tmp_path / "case.vsk"
    path.write_bytes(packed)
    for path_name, read in PATHS.items():
        assert (path_name, outcome(lambda: read(packed, path))) == (path_name, expected)


# ---- Writing: compress()'s bytes on every path ----

WRITES = [
    ({}, TEXT),
    (SMALL, TEXT * 3),
    (dict(SMALL, e8=False, cutoff=True), b""),
    (dict(SMALL, block_size=7_000), TEXT),
    (dict(SMALL, threads=2), TEXT),
    (dict(SMALL, independent_blocks=True, block_size=5_000), TEXT),
    (dict(SMALL, window=10_000, block_size=9_000), TEXT * 2),
]


@pytest.mark.parametrize("settings,data", WRITES)
def test_compressor_and_files_write_compress_bytes(tmp_path, settings, data):
    expected = vask.compress(data, **settings)
    compressor = vask.Compressor(**settings)
    pieces = [compressor.compress(data[at:at + 4_099]) for at in range(0, len(data), 4_099)]
    assert b"".join(pieces) + compressor.flush() == expected
    with vask.open(tmp_path / "f.vsk", "wb", **settings) as f:
        for at in range(0, len(data), 1_000):
            f.write(data[at:at + 1_000])
    assert (tmp_path / "f.vsk").read_bytes() == expected
    if not any(key in settings for key in ("block_size", "threads", "independent_blocks", "window")):
        # Spooled: the single-stream file comes whole at the end, compress's bytes.
        assert pieces == [b""] * len(pieces)
        assert expected[:4] != b"VSKM"


def test_the_program_writes_the_same_single_stream_bytes(tmp_path, run_program):
    data = TEXT * 60  # past the spool's MiB in memory
    (tmp_path / "data").write_bytes(data)
    run_program("/o6", "/m2", "data", "program.vsk", cwd=tmp_path)
    with vask.open(tmp_path / "python.vsk", "wb", **SMALL) as f:
        f.write(data)
    assert (tmp_path / "python.vsk").read_bytes() == (tmp_path / "program.vsk").read_bytes()


def test_the_spool_goes_to_a_temporary_file_under_tmpdir(tmp_path, monkeypatch):
    # The first MiB stays in memory; past it the spool needs $TMPDIR, and leaves nothing there.
    spool_memory = vask._vask.spool_memory
    data = random_bytes(spool_memory + 5_000, 31)
    monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
    compressor = vask.Compressor(**SMALL)
    compressor.compress(data[:spool_memory])
    with pytest.raises(vask.StreamError):
        compressor.compress(data[spool_memory:])
    (tmp_path / "spool").mkdir()
    monkeypatch.setenv("TMPDIR", str(tmp_path / "spool"))
    compressor = vask.Compressor(**SMALL)
    for at in range(0, len(data), 300_000):
        compressor.compress(data[at:at + 300_000])
    packed = compressor.flush()
    assert packed == vask.compress(data, **SMALL)
    assert os.listdir(tmp_path / "spool") == []
