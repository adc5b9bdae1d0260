# The vask module against the shape of the standard library's lzma and bz2 tests: round trips
# of the one-shot calls, the program's own bytes, the incremental objects fed in odd chunk
# sizes, unused_data after a file, damaged and truncated data raising vask.Error, open() and
# VaskFile in every mode, the listing, and threads that code side by side.
import io
import os
import subprocess
import sys
import threading
import time

import pytest

import vask
from conftest import code_like, random_bytes, text_like

TEXT = text_like(40_500, 1)
NOISE = random_bytes(16_000, 2)
MIXED = TEXT[:15_000] + NOISE + TEXT[15_000:]
SMALL = dict(order=8, memory_mb=4)
# Several blocks, one of them all noise (stored), and a short last block.
BLOCKS = dict(SMALL, block_size=7_000)

ROUND_TRIPS = [
    (b"", {}),
    (b"", dict(block_size=100)),
    (b"x", SMALL),
    (TEXT, SMALL),
    (TEXT, dict(order=2, memory_mb=1, e8=False, cutoff=True)),
    (MIXED, BLOCKS),
    (MIXED, dict(BLOCKS, threads=3)),
    (MIXED, dict(SMALL, threads=0)),
    (NOISE, dict(SMALL, block_size=1_000, cutoff=True)),
    (MIXED, dict(BLOCKS, independent_blocks=True)),
    (MIXED + TEXT[:12_000], dict(BLOCKS, window=50_000)),
]


@pytest.mark.parametrize("data,settings", ROUND_TRIPS)
def test_round_trip(data, settings):
    packed = vask.compress(data, **settings)
    assert vask.decompress(packed) == data
    assert vask.decompress(bytearray(packed), threads=1) == data
    assert vask.decompress(memoryview(packed)) == data


def test_thread_count_never_changes_the_bytes():
    one = vask.compress(MIXED, threads=1, **BLOCKS)
    assert vask.compress(MIXED, threads=4, **BLOCKS) == one
    assert one[:4] == b"VSKM"
    assert vask.compress(MIXED, **SMALL)[:4] != b"VSKM"


# 1.6 MB: two blocks of 1 MiB; and x86-ish code between text, for version 3's filter.
PROGRAM_TEXT = TEXT * 40
PROGRAM_CODE = TEXT * 10 + code_like(900_000, 4) + TEXT * 10


@pytest.mark.parametrize("options,settings,data", [
    ([], {}, PROGRAM_TEXT),
    (["/o6", "/m3", "/e", "/r"], dict(order=6, memory_mb=3, e8=False, cutoff=True), PROGRAM_TEXT),
    (["/t2", "/b1", "/i", "/m8"], dict(threads=2, block_size=1 << 20, memory_mb=8, independent_blocks=True),
     PROGRAM_TEXT),
    (["/t2", "/b1", "/m8"], dict(threads=2, block_size=1 << 20, memory_mb=8), PROGRAM_TEXT),
    (["/t3", "/b1", "/w1", "/m8"], dict(threads=3, block_size=1 << 20, memory_mb=8, window=1 << 20), PROGRAM_TEXT),
    (["/t8", "/b1", "/m8"], dict(threads=8, block_size=1 << 20, memory_mb=8), PROGRAM_CODE),
    (["/p", "/t8", "/b1", "/m8"], dict(threads=8, block_size=1 << 20, memory_mb=8, version=3), PROGRAM_CODE),
    (["/p", "/t8", "/b1", "/m8"], dict(block_size=1 << 20, memory_mb=8, version=3), PROGRAM_CODE),
    (["/p", "/m8"], dict(memory_mb=8, version=3), PROGRAM_CODE),
], ids=["single-stream", "single-stream settings", "independent", "long-range", "window", "code /t8",
        "code /p /t8", "code /p, threads unset", "code /p, blocks unset"])
def test_bytes_equal_the_programs(tmp_path, run_program, options, settings, data):
    (tmp_path / "data").write_bytes(data)
    run_program(*options, "data", "data.vsk", cwd=tmp_path)
    expected = (tmp_path / "data.vsk").read_bytes()
    assert vask.compress(data, **settings) == expected
    # The incremental object, which streams through the library's context, writes them too.
    compressor = vask.Compressor(**settings)
    pieces = [compressor.compress(data[at:at + 300_001]) for at in range(0, len(data), 300_001)]
    assert b"".join(pieces) + compressor.flush() == expected
    assert vask.decompress(expected) == data


def test_the_long_range_version_is_the_programs_unless_asked_for(tmp_path, run_program):
    # Without a version the library's default is written, which is what `vask /t` writes; 2 and
    # 3 may be asked for, and version 1 is independent blocks' alone.
    (tmp_path / "data").write_bytes(PROGRAM_CODE)
    run_program("/t2", "/b1", "/m8", "data", "data.vsk", cwd=tmp_path)
    assert (tmp_path / "data.vsk").read_bytes()[6] == vask.DEFAULT_LONG_RANGE_VERSION
    for version in (2, 3):
        packed = vask.compress(PROGRAM_CODE, block_size=1 << 20, memory_mb=8, version=version)
        assert packed[:4] == b"VSKM" and packed[6] == version
        assert vask.decompress(packed) == PROGRAM_CODE
    for version in (0, 1, 4):
        with pytest.raises(vask.SettingsError, match="version"):
            vask.compress(b"abc", version=version)
        with pytest.raises(vask.SettingsError, match="version"):
            vask.Compressor(version=version)
    with pytest.raises(vask.SettingsError, match="independent blocks are version 1"):
        vask.compress(b"abc", independent_blocks=True, version=3)
    with pytest.raises(TypeError):
        vask.compress(b"abc", version="3")


def test_settings_outside_their_ranges_raise_settings_error():
    for settings in [dict(order=1), dict(order=257), dict(memory_mb=0), dict(memory_mb=4001),
                     dict(block_size=0), dict(block_size=4001 << 20)]:
        with pytest.raises(vask.SettingsError):
            vask.compress(b"abc", **settings)
        with pytest.raises(ValueError):
            vask.Compressor(**settings)


def test_not_compressed_data_raises_not_compressed_error():
    for data in [b"", b"hello", b"hello world, not compressed at all", NOISE]:
        with pytest.raises(vask.NotCompressedError, match="Not a valid compressed file."):
            vask.decompress(data)


@pytest.mark.parametrize("settings", [SMALL, BLOCKS])
def test_truncated_data_raises_error(settings):
    packed = vask.compress(MIXED, **settings)
    for length in list(range(0, 40)) + list(range(40, len(packed), 97)) + [len(packed) - 1]:
        with pytest.raises(vask.Error):
            vask.decompress(packed[:length])


def test_every_damaged_byte_of_a_multi_block_file_raises_error():
    packed = vask.compress(MIXED, **BLOCKS)
    for at in range(0, len(packed), 13):
        damaged = bytearray(packed)
        damaged[at] ^= 0x04
        with pytest.raises(vask.Error):
            vask.decompress(damaged, threads=1)


def test_damaged_single_stream_raises_damaged_error():
    packed = bytearray(vask.compress(TEXT, **SMALL))
    packed[10] = 0x55  # a body always starts with 0x00
    with pytest.raises(vask.DamagedError, match="Compressed file is damaged."):
        vask.decompress(packed)


def test_memlimit():
    single = vask.compress(TEXT, order=4, memory_mb=8)
    blocks = vask.compress(MIXED, order=4, memory_mb=8, block_size=5_000, independent_blocks=True)
    for packed in (single, blocks):
        with pytest.raises(vask.MemoryLimitError):
            vask.decompress(packed, memlimit=4 << 20)
        with pytest.raises(vask.MemoryLimitError):
            vask.Decompressor(memlimit=4 << 20).decompress(packed)
    assert vask.decompress(single, memlimit=8 << 20) == TEXT
    # Room for one arena: the blocks are restored on one thread.
    assert vask.decompress(blocks, memlimit=9 << 20, threads=4) == MIXED


# ---- Incremental objects ----

def chunks(data, size):
    return [data[i:i + size] for i in range(0, len(data), size)]


@pytest.mark.parametrize("independent_blocks", [False, True])
@pytest.mark.parametrize("chunk", [1, 7, 999, 6_999, 7_000, 20_001])
def test_compressor_in_odd_chunks_makes_the_one_shot_bytes(chunk, independent_blocks):
    # Repeats from blocks before, for the long-range blocks' matches.
    data = MIXED[:12_000] * 2 if chunk < 7 else MIXED + TEXT[:12_000]
    settings = dict(BLOCKS, independent_blocks=independent_blocks)
    expected = vask.compress(data, **settings)
    compressor = vask.Compressor(threads=2, **settings)
    assert b"".join(compressor.compress(part) for part in chunks(data, chunk)) + compressor.flush() == expected


@pytest.mark.parametrize("settings", [SMALL, BLOCKS, dict(BLOCKS, independent_blocks=True)],
                         ids=["spooled", "long-range", "independent"])
def test_compressor_of_no_bytes(settings):
    # Nothing at all, or empty pieces only: the file of no bytes that compress(b"") writes.
    for pieces in ([], [b""], [b"", b""]):
        compressor = vask.Compressor(**settings)
        packed = b"".join(compressor.compress(piece) for piece in pieces) + compressor.flush()
        assert packed == vask.compress(b"", **settings)
        assert vask.decompress(packed) == b""


def test_compressor_after_flush():
    compressor = vask.Compressor(**SMALL)
    assert vask.decompress(compressor.flush()) == b""
    with pytest.raises(ValueError):
        compressor.flush()
    with pytest.raises(ValueError):
        compressor.compress(b"more")


@pytest.mark.parametrize("settings", [SMALL, BLOCKS])
@pytest.mark.parametrize("chunk", [1, 10, 17, 4_093])
def test_decompressor_in_odd_chunks(settings, chunk):
    packed = vask.compress(MIXED, **settings)
    if chunk == 1:
        packed = vask.compress(MIXED[:3_000], **settings)
    decompressor = vask.Decompressor()
    out = b"".join(decompressor.decompress(part) for part in chunks(packed, chunk))
    # Another file may follow: the end is the caller's to tell.
    assert not decompressor.eof
    assert decompressor.needs_input
    out += decompressor.end_input()
    assert decompressor.eof
    assert not decompressor.needs_input
    assert out == vask.decompress(packed)
    assert decompressor.unused_data == b""


@pytest.mark.parametrize("settings", [SMALL, BLOCKS])
def test_decompressor_max_length(settings):
    packed = vask.compress(MIXED, **settings)
    decompressor = vask.Decompressor()
    parts = iter(chunks(packed, 5_000))
    out = []
    while not decompressor.eof:
        data = next(parts, None) if decompressor.needs_input else b""
        if data is None:
            out.append(decompressor.end_input(max_length=3_333))
        else:
            out.append(decompressor.decompress(data, max_length=3_333))
        assert len(out[-1]) <= 3_333
    assert b"".join(out) == MIXED
    with pytest.raises(EOFError):
        decompressor.decompress(b"x")


def peak_memory_of(script, *arguments):
    """Runs `script` in a process of its own and returns its peak memory in bytes (VmHWM:
    getrusage's peak would include what the process was forked from)."""
    script += "\nimport re; print(re.search(r'VmHWM:\\s*(\\d+) kB', open('/proc/self/status').read()).group(1))"
    result = subprocess.run([sys.executable, "-c", script, *map(str, arguments)], check=True, capture_output=True,
                            text=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    return int(result.stdout.split()[-1]) << 10


@pytest.mark.skipif(bool(os.environ.get("VASK_SANITIZER")), reason="a sanitizer's shadow memory hides the peak")
def test_max_length_bounds_what_the_decompressor_holds(tmp_path):
    # One long-range block of 128 MiB of a single byte: a tiny file whose block the copy pass
    # rebuilds and writes at once.
    size = 128 << 20
    (tmp_path / "zeros.vsk").write_bytes(vask.compress(bytes(size), order=2, memory_mb=1, block_size=size))
    assert (tmp_path / "zeros.vsk").stat().st_size < 100_000
    baseline = peak_memory_of("import sys, vask; open(sys.argv[1], 'rb').read()", tmp_path / "zeros.vsk")
    peak = peak_memory_of("""if True:
        import sys, vask
        decompressor = vask.Decompressor()
        total = len(decompressor.decompress(open(sys.argv[1], "rb").read(), max_length=1))
        while not decompressor.eof:
            piece = decompressor.end_input(max_length=1 << 20)
            assert len(piece) <= 1 << 20 and not piece.strip(b"\\0")
            total += len(piece)
        assert total == %d
    """ % size, tmp_path / "zeros.vsk")
    # The library holds the block and its window (the model's side); the queue beside them a
    # few MiB, never the block a third time.
    assert peak - baseline < 2 * size + (24 << 20)


@pytest.mark.skipif(bool(os.environ.get("VASK_SANITIZER")), reason="a sanitizer's shadow memory hides the peak")
def test_one_shot_calls_hold_their_output_once(tmp_path):
    size = 128 << 20
    (tmp_path / "zeros.vsk").write_bytes(vask.compress(bytes(size), order=2, memory_mb=1))
    (tmp_path / "zeros").write_bytes(bytes(size))
    baseline = peak_memory_of("import vask")
    # A second copy of the output would take `size` more.
    assert peak_memory_of("import sys, vask; vask.decompress(open(sys.argv[1], 'rb').read(), memlimit=1 << 30)",
                          tmp_path / "zeros.vsk") - baseline < size * 3 // 2
    # Compressing, the input is held once too, and the output is small.
    assert peak_memory_of("import sys, vask; vask.compress(open(sys.argv[1], 'rb').read(), order=2, memory_mb=1)",
                          tmp_path / "zeros") - baseline < size * 3 // 2


@pytest.mark.parametrize("settings", [SMALL, BLOCKS])
def test_decompressor_reads_concatenated_files_in_any_chunks(settings):
    packed = vask.compress(TEXT, **settings) + vask.compress(NOISE, **SMALL) + bytes(100)
    for chunk in (len(packed), 33, 1_000):
        decompressor = vask.Decompressor()
        out = b"".join(decompressor.decompress(part) for part in chunks(packed, chunk))
        out += decompressor.end_input()
        assert out == TEXT + NOISE and decompressor.eof and decompressor.unused_data == b""


@pytest.mark.parametrize("settings", [SMALL, BLOCKS])
def test_decompressor_on_truncated_and_damaged_data(settings):
    packed = vask.compress(MIXED, **settings)
    decompressor = vask.Decompressor()
    decompressor.decompress(packed[:-1])
    assert not decompressor.eof
    assert decompressor.needs_input

    damaged = bytearray(packed)
    damaged[len(damaged) // 2] ^= 0x01
    if settings is SMALL:
        damaged[10] = 0x55
    with pytest.raises(vask.Error):
        vask.Decompressor().decompress(damaged)


def test_decompressor_dropped_mid_file_stops_its_decoder():
    packed = vask.compress(MIXED, **BLOCKS)
    for _ in range(20):
        decompressor = vask.Decompressor()
        decompressor.decompress(packed[: len(packed) // 2], max_length=10)
        del decompressor


# ---- Files ----

def test_open_binary_modes_and_file_objects(tmp_path):
    path = tmp_path / "file.vsk"
    with vask.open(path, "wb", **BLOCKS) as f:
        assert f.writable() and not f.readable()
        assert f.write(MIXED[:10_000]) == 10_000
        f.write(memoryview(MIXED[10_000:]))
        assert f.tell() == len(MIXED)
    assert path.read_bytes() == vask.compress(MIXED, **BLOCKS)
    with vask.open(path, "rb") as f:
        assert f.readable() and not f.writable() and f.seekable()
        assert f.read() == MIXED
        assert f.read() == b""
    with pytest.raises(FileExistsError):
        vask.open(path, "x")
    with vask.open(path, "a", **SMALL) as f:
        f.write(b"appended")
    with vask.VaskFile(str(path)) as f:
        assert f.read() == MIXED + b"appended"

    buffer = io.BytesIO()
    with vask.VaskFile(buffer, "w", **SMALL) as f:
        f.write(TEXT)
    assert not buffer.closed
    buffer.seek(0)
    with vask.VaskFile(buffer) as f:
        assert f.read(100) == TEXT[:100]
        assert f.peek(1)[:1] == TEXT[100:101]
        assert f.readline() == TEXT[100:TEXT.index(b"\n", 100) + 1]
    assert f.closed
    with pytest.raises(ValueError):
        f.read()


def test_reading_a_single_stream_file_and_concatenated_files(tmp_path):
    path = tmp_path / "two.vsk"
    path.write_bytes(vask.compress(TEXT, **SMALL) + vask.compress(NOISE, **BLOCKS))
    with vask.open(path) as f:
        assert f.read() == TEXT + NOISE


def without_checksum(packed):
    """The single-stream file as `--no-checksum` writes it: the 14-byte trailer dropped."""
    assert packed[-14:-10] == b"VSKC"
    return packed[:-14]


def test_files_without_a_checksum_end_where_the_input_ends(tmp_path):
    bare = without_checksum(vask.compress(TEXT, **SMALL))
    path = tmp_path / "bare.vsk"
    path.write_bytes(bare + bare)
    with vask.open(path) as f:
        assert f.read() == TEXT + TEXT
    with vask.open(path) as f:
        assert f.seek(0, io.SEEK_END) == 2 * len(TEXT)

    decompressor = vask.Decompressor()
    out = decompressor.decompress(bare)
    assert not decompressor.eof  # a checksum may still follow
    out += decompressor.end_input()
    assert decompressor.eof and not decompressor.needs_input and out == TEXT
    assert decompressor.unused_data == b""

    for cut in (bare[:-1], bare[:len(bare) // 2], b""):
        with pytest.raises(vask.Error):
            decompressor = vask.Decompressor()
            decompressor.decompress(cut)
            decompressor.end_input()
        path.write_bytes(cut)
        with vask.open(path) as f, pytest.raises(vask.Error):
            f.read()


def test_seek_decodes_forward_and_back(tmp_path):
    path = tmp_path / "seek.vsk"
    path.write_bytes(vask.compress(MIXED, **BLOCKS))
    with vask.open(path) as f:
        assert f.seek(20_000) == 20_000
        assert f.read(10) == MIXED[20_000:20_010]
        assert f.seek(-5, io.SEEK_CUR) == 20_005
        assert f.read(5) == MIXED[20_005:20_010]
        assert f.seek(100) == 100
        assert f.read(3) == MIXED[100:103]
        assert f.seek(-10, io.SEEK_END) == len(MIXED) - 10
        assert f.read() == MIXED[-10:]
        assert f.tell() == len(MIXED)


def test_text_modes(tmp_path):
    path = tmp_path / "text.vsk"
    text = "ünïcode line\nsecond line\r\nthird\n" * 100
    with vask.open(path, "wt", encoding="utf-8", newline="", **SMALL) as f:
        f.write(text)
    with vask.open(path, "rt", encoding="utf-8", newline="") as f:
        assert f.read() == text
    with vask.open(path, "rt", encoding="utf-8") as f:
        assert f.readline() == "ünïcode line\n"
        assert list(f)[0] == "second line\n"
    with pytest.raises(ValueError):
        vask.open(path, "rb", encoding="utf-8")
    with pytest.raises(ValueError):
        vask.open(path, "rtb")
    with pytest.raises(ValueError):
        vask.VaskFile(path, "rw")


@pytest.mark.parametrize("settings", [SMALL, BLOCKS])
def test_reading_damaged_and_truncated_files_raises_error(tmp_path, settings):
    packed = vask.compress(MIXED, **settings)
    path = tmp_path / "bad.vsk"
    path.write_bytes(packed[:-3])
    with vask.open(path) as f, pytest.raises(vask.Error):
        f.read()
    damaged = bytearray(packed)
    damaged[10 if settings is SMALL else len(damaged) // 2] ^= 0x55
    path.write_bytes(damaged)
    with vask.open(path) as f, pytest.raises(vask.Error):
        f.read()


# ---- Listing ----

def test_list_file_reads_the_headers(tmp_path):
    path = tmp_path / "blocks.vsk"
    path.write_bytes(vask.compress(MIXED, independent_blocks=True, **BLOCKS))
    listing = vask.list_file(path)
    assert (listing.format, listing.version, listing.order, listing.memory_mb) == ("multi-block", 1, 8, 4)
    assert (listing.e8, listing.cutoff, listing.block_size) == (True, False, 7_000)
    assert listing.original_size == len(MIXED)
    assert listing.compressed_size == path.stat().st_size
    assert [part.original_size for part in listing.parts] == [7_000] * 8 + [500]
    assert all(part.checksummed for part in listing.parts)
    assert any(part.stored for part in listing.parts)
    assert listing.parts[0].offset == 18
    assert 0 < listing.ratio < 1
    with open(path, "rb") as f:
        assert vask.list_file(f) == listing

    path.write_bytes(vask.compress(TEXT, order=5, memory_mb=2, cutoff=True))
    single = vask.list_file(str(path))
    assert (single.format, single.block_size, single.order, single.cutoff) == ("single-stream", 0, 5, True)
    assert [(p.original_size, p.checksummed) for p in single.parts] == [(len(TEXT), True)]  # its trailer

    path.write_bytes(b"plain text, not compressed")
    with pytest.raises(vask.NotCompressedError) as raised:
        vask.list_file(path)
    assert raised.value.listing is None  # nothing could be read


def test_list_file_reads_long_range_blocks(tmp_path, run_program):
    # What `vask /t` writes by default: each block's length comes from its head and match list.
    noise = random_bytes(1_100_000, 3)
    data = noise + TEXT + noise  # the second copy is all matches
    (tmp_path / "data").write_bytes(data)
    run_program("/o8", "/m4", "/t2", "/b1", "data", "data.vsk", cwd=tmp_path)
    listing = vask.list_file(tmp_path / "data.vsk")
    assert (listing.format, listing.version, listing.block_size, listing.window) == ("multi-block", 3, 1 << 20, 1 << 30)
    assert (listing.order, listing.memory_mb, listing.e8, listing.cutoff) == (8, 4, True, False)
    assert listing.original_size == len(data)
    assert listing.compressed_size == (tmp_path / "data.vsk").stat().st_size
    assert [part.original_size for part in listing.parts] == [1 << 20, 1 << 20, len(data) - (2 << 20)]
    assert listing.parts[0].offset == 26
    assert all(part.checksummed for part in listing.parts)
    assert listing.compressed_size < len(noise) + len(TEXT)



def program_listing(program, path):
    """`vask --list`'s output and exit status for `path`."""
    run = subprocess.run([program, "--list", str(path)], capture_output=True, text=True)
    return run.stdout, run.returncode


def test_list_file_lists_every_file_of_a_concatenation(tmp_path, program):
    single = vask.compress(TEXT, **SMALL)
    blocks = vask.compress(MIXED, **BLOCKS)  # long-range blocks, the default version
    path = tmp_path / "both.vsk"
    path.write_bytes(single + blocks + bytes(5))
    listing = vask.list_file(path)
    assert isinstance(listing, vask.Listing)
    first, second = listing.files
    # The result is the first file's listing, as it was when only that one was listed.
    assert (listing.format, listing.compressed_size, listing.original_size) == ("single-stream", len(single), len(TEXT))
    assert first == vask.Listing(*(getattr(listing, f) for f in vask.Listing.__dataclass_fields__))
    assert (first.offset, first.complete, [p.offset for p in first.parts]) == (0, True, [0])
    assert (second.format, second.version, second.block_size) == ("multi-block", vask.DEFAULT_LONG_RANGE_VERSION, 7_000)
    assert (second.offset, second.complete) == (len(single), True)
    assert (second.compressed_size, second.original_size) == (len(blocks), len(MIXED))
    # A part's offset counts from the input's start, as the program prints it.
    assert second.parts[0].offset == len(single) + vask.list_file(io.BytesIO(blocks)).parts[0].offset
    assert [p.original_size for p in second.parts] == [7_000] * 8 + [500]
    assert (listing.total_compressed_size, listing.total_original_size) == (len(single) + len(blocks), len(TEXT) + len(MIXED))
    assert (listing.padding_size, listing.ignored_size) == (5, 0)
    assert 0 < listing.total_ratio < 1

    text, status = program_listing(program, path)
    assert status == 0
    assert f"part 2 at offset {second.offset}: multi-block format" in text
    assert f"{second.parts[-1].offset:12d} {second.parts[-1].compressed_size:12d}" in text
    assert f"compressed:  {listing.total_compressed_size} bytes" in text
    assert "padding:     5 zero bytes" in text


@pytest.mark.parametrize("cut", [1, 20], ids=["end-marker", "inside-frame"])
def test_list_file_of_a_cut_second_file_raises_with_what_was_read(tmp_path, program, cut):
    single = vask.compress(TEXT, **SMALL)
    blocks = vask.compress(MIXED, independent_blocks=True, **BLOCKS)
    path = tmp_path / "cut.vsk"
    path.write_bytes(single + blocks[:-cut])
    with pytest.raises(vask.DamagedError) as raised:
        vask.list_file(path)
    listing = raised.value.listing
    first, second = listing.files
    assert (first.complete, first.original_size) == (True, len(TEXT))
    assert (second.complete, second.offset, second.format, second.version) == (False, len(single), "multi-block", 1)
    # Cut in its end marker, every block is listed; cut in the last block, the others.
    assert [p.original_size for p in second.parts] == [7_000] * 8 + ([500] if cut == 1 else [])
    assert (listing.total_compressed_size, listing.total_original_size) == (len(single), len(TEXT))

    text, status = program_listing(program, path)
    assert status != 0
    assert f"part 2 at offset {len(single)}: multi-block format, version 1, damaged or cut short" in text
    assert f"blocks:      {len(second.parts)} listed before the damage" in text


def test_list_file_of_one_file_is_that_file_alone(tmp_path):
    packed = vask.compress(TEXT, **SMALL)
    listing = vask.list_file(io.BytesIO(packed))
    assert listing.files == (vask.Listing(*(getattr(listing, f) for f in vask.Listing.__dataclass_fields__)),)
    assert (listing.offset, listing.complete, listing.padding_size, listing.ignored_size) == (0, True, 0, 0)
    assert (listing.total_compressed_size, listing.total_original_size) == (len(packed), len(TEXT))
    # A single-stream body is decoded to find its end: its damage is found, as restoring finds it.
    damaged = bytearray(packed)
    damaged[len(damaged) // 2] ^= 0x55
    with pytest.raises(vask.DamagedError) as raised:
        vask.list_file(io.BytesIO(bytes(damaged)))
    assert [f.complete for f in raised.value.listing.files] == [False]
    # Its arena counts against memlimit, as restoring counts it.
    with pytest.raises(vask.MemoryLimitError):
        vask.list_file(io.BytesIO(packed), memlimit=1 << 20)
    assert vask.list_file(io.BytesIO(packed), memlimit="max") == listing
    # Bytes after a file without checksum are ignored, and counted.
    bare = without_checksum(packed)
    ignored = vask.list_file(io.BytesIO(bare + b"not a vask file"))
    assert (len(ignored.files), ignored.original_size, ignored.ignored_size) == (1, len(TEXT), 15)


# ---- Threads ----

def overlapping(calls):
    """Runs each call on a thread of its own, started together; True when some call began while
    another was still running (which the GIL, if held, would forbid)."""
    barrier = threading.Barrier(len(calls))
    spans = [None] * len(calls)

    def run(i):
        barrier.wait()
        start = time.monotonic()
        calls[i]()
        spans[i] = (start, time.monotonic())

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return any(a[0] < b[0] < a[1] for a in spans for b in spans if a is not b)


def test_threads_code_side_by_side():
    data = TEXT * 25  # 1 MB
    packed = vask.compress(data, **SMALL)
    assert overlapping([lambda: vask.compress(data, **SMALL) for _ in range(4)])
    assert overlapping([lambda: vask.decompress(packed) for _ in range(4)])
    results = []
    threads = [threading.Thread(target=lambda: results.append(vask.decompress(packed))) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [data] * 4
