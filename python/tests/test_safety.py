# No use of the module may crash, hang or overrun: every object and every call from 8 threads at
# once (under a watchdog that ends a hung run), file objects that return too much, too little,
# the wrong type or raise, objects that refuse to be copied, and errors that never repeat the
# data. Run under AddressSanitizer or ThreadSanitizer with scripts/test_python.sh --sanitize.
import copy
import faulthandler
import io
import pickle
import threading

import pytest

import vask
from vask import _vask
from conftest import random_bytes, text_like

THREADS = 8
# Generous: the watchdog is there for a deadlock, never to time the calls.
WATCHDOG_SECONDS = 600
SMALL = dict(order=6, memory_mb=2)
TEXT = text_like(30_000, 11)
# One byte value throughout: what threads restore in any order is still checkable.
SAME = b"v" * 20_000


@pytest.fixture(autouse=True)
def watchdog():
    """Ends the whole run, with every thread's stack, should a test hang (a deadlock that holds
    the GIL stops even the main thread's timed waits)."""
    faulthandler.dump_traceback_later(WATCHDOG_SECONDS, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


def together(call, threads=THREADS):
    """Runs call(i) on `threads` threads started at once; returns their results, raising the
    first exception one of them raised."""
    barrier = threading.Barrier(threads)
    results = [None] * threads
    failures = []

    def run(i):
        try:
            barrier.wait()
            results[i] = call(i)
        except BaseException as error:  # noqa: B036  (handed to the test's thread)
            failures.append(error)

    workers = [threading.Thread(target=run, args=(i,), daemon=True) for i in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join(WATCHDOG_SECONDS)
        assert not worker.is_alive(), "a thread hung"
    if failures:
        raise failures[0]
    return results


# ---- Threads: each object shared by 8 threads, and every call at once ----

@pytest.mark.parametrize("settings", [SMALL, dict(SMALL, block_size=7_000, threads=2),
                                      dict(SMALL, block_size=5_000, independent_blocks=True)],
                         ids=["spooled", "long-range", "independent"])
def test_a_shared_compressor(settings):
    compressor = vask.Compressor(**settings)
    rounds = 5
    out = together(lambda i: [compressor.compress(SAME) for _ in range(rounds)])
    last = compressor.flush()
    expected = vask.compress(SAME * THREADS * rounds, **settings)
    if "block_size" in settings:
        # The pieces came in the order the calls took the lock, which the threads do not know.
        assert sum(len(piece) for pieces in out for piece in pieces) + len(last) == len(expected)
    else:
        # Every call saw the same bytes: the file is compress()'s.
        assert b"".join(piece for pieces in out for piece in pieces) == b""
        assert last == expected
    with pytest.raises(ValueError):
        together(lambda i: compressor.flush())


def test_flush_racing_compress_never_corrupts():
    for _ in range(5):
        compressor = vask.Compressor(**SMALL)

        def call(i):
            try:
                return compressor.flush() if i == 0 else compressor.compress(SAME)
            except ValueError:  # compress after the flush
                return None

        results = together(call)
        # Spooled, the calls before the flush return nothing and the flush the whole file.
        taken = sum(result is not None for result in results[1:])
        assert vask.decompress(results[0]) == SAME * taken


@pytest.mark.parametrize("settings", [SMALL, dict(SMALL, block_size=3_000)], ids=["single-stream", "blocks"])
def test_a_shared_decompressor(settings):
    data = SAME * 10
    packed = vask.compress(data, **settings)
    decompressor = vask.Decompressor(threads=2)
    done = threading.Event()

    def call(i):
        got = 0
        if i == 0:  # the one feeder, in order; the others drain and ask
            for at in range(0, len(packed), 333):
                got += len(decompressor.decompress(packed[at:at + 333], max_length=1_000))
            while not decompressor.eof:
                got += len(decompressor.end_input(max_length=999))
            done.set()
            return got
        while not done.is_set():
            try:
                got += len(decompressor.decompress(b"", max_length=777))
            except EOFError:
                break
            decompressor.needs_input, decompressor.eof, decompressor.unused_data
        return got

    assert sum(together(call)) == len(data)
    assert decompressor.eof


def test_shared_long_range_encoder_and_decoder():
    header = _vask.block_file_start(order=6, memory_mb=2, e8=True, cutoff=False, block_size=len(TEXT), version=2)
    encoder = _vask.LongRangeEncoder(header)
    # Every thread prepares the same block: the encoder numbers them in the order it takes them.
    prepared = together(lambda i: encoder.prepare_block(TEXT))
    assert sorted(number for number, _, _ in prepared) == list(range(THREADS))
    frames = {number: _vask.encode_long_range_frame(header, TEXT, match_list) for number, match_list, _ in prepared}
    finished = dict(zip(sorted(frames), together(lambda i: encoder.finish_frame(i, frames[i]))))
    packed = header + b"".join(finished[n] for n in range(THREADS)) + _vask.block_file_end(len(TEXT) * THREADS)
    assert packed == vask.compress(TEXT * THREADS, order=6, memory_mb=2, block_size=len(TEXT), version=2)

    decoder = _vask.LongRangeDecoder(header, memlimit=None)
    offset, restored = len(header), []
    for number in range(THREADS):
        frame = finished[number]
        literals = _vask.decode_long_range_literals(header, frame)
        # Readers of the count race the restoring thread.
        results = together(lambda i: decoder.restore_block(frame, literals) if i == 0 else decoder.bytes_restored)
        restored.append(results[0])
        offset += len(frame)
    assert b"".join(restored) == TEXT * THREADS and decoder.bytes_restored == len(TEXT) * THREADS
    # Out of turn, from every thread at once: refused, never a crash.
    with pytest.raises(vask.Error):
        together(lambda i: decoder.restore_block(finished[0], _vask.decode_long_range_literals(header, finished[0])))


def test_every_module_call_at_once(tmp_path):
    single = vask.compress(TEXT, **SMALL)
    blocks = vask.compress(TEXT, independent_blocks=True, block_size=4_000, **SMALL)
    (tmp_path / "blocks.vsk").write_bytes(blocks)
    header = blocks[:_vask.block_file_header_length]
    listing = vask.list_file(tmp_path / "blocks.vsk")
    first = listing.parts[0]

    calls = [
        lambda: vask.compress(TEXT, **SMALL) == single,
        lambda: vask.compress(TEXT, independent_blocks=True, block_size=4_000, threads=2, **SMALL) == blocks,
        lambda: vask.decompress(single) == TEXT,
        lambda: vask.decompress(blocks, threads=2) == TEXT,
        lambda: vask.list_file(tmp_path / "blocks.vsk") == listing,
        lambda: _vask.decompress_block(header, blocks[first.offset:first.offset + first.compressed_size], 0)
        == TEXT[:4_000],
        lambda: _vask.compress_block(TEXT[:4_000], 0, version=1, block_size=4_000, e8=True, cutoff=False, **SMALL)
        == blocks[first.offset:first.offset + first.compressed_size],
        lambda: vask.open(io.BytesIO(blocks)).read() == TEXT,
    ]
    assert all(together(lambda i: all(calls[(i + k) % len(calls)]() for k in range(len(calls)))))


def test_a_shared_vask_file(tmp_path):
    for settings in (SMALL, dict(SMALL, block_size=6_000)):
        path = tmp_path / "shared.vsk"
        with vask.open(path, "wb", **settings) as f:
            together(lambda i: [f.write(SAME) for _ in range(3)])
        assert path.read_bytes() == vask.compress(SAME * THREADS * 3, **settings)
        with vask.open(path) as f:
            pieces = together(lambda i: b"".join(iter(lambda: f.read(1_001), b"")))
            assert b"".join(pieces) == SAME * THREADS * 3
            together(lambda i: (f.seek(i * 1_000), f.read(10), f.tell()))


# ---- Hostile file objects ----

class Hostile(io.RawIOBase):
    """A seekable file over `data` whose read answers as `answer(size, inner)` says (`inner`
    the honest file beneath)."""

    def __init__(self, data, answer):
        self.inner = io.BytesIO(data)
        self.answer = answer

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        return self.inner.seek(offset, whence)

    def tell(self):
        return self.inner.tell()

    def read(self, size=-1):
        return self.answer(size, self.inner)


def too_much(size, inner):
    inner.read(size)
    return b"\0" * (size + 100_000)


def wrong_type(size, inner):
    return "text"


def raising(size, inner):
    raise OSError("the disk went away")


def one_byte(size, inner):
    return inner.read(min(size, 1))


def nothing_ready(size, inner):
    return None


@pytest.mark.parametrize("answer,error", [
    (too_much, (vask.StreamError, ValueError)), (wrong_type, TypeError), (raising, OSError),
    (nothing_ready, (vask.StreamError, OSError)),
], ids=["too-much", "wrong-type", "raises", "none"])
@pytest.mark.parametrize("packed", [vask.compress(TEXT, **SMALL),
                                    vask.compress(TEXT, block_size=4_000, independent_blocks=True, **SMALL)],
                         ids=["single-stream", "blocks"])
def test_hostile_file_objects_raise_and_never_overrun(packed, answer, error):
    with pytest.raises(error):
        vask.list_file(Hostile(packed, answer))
    with pytest.raises(error):
        vask.open(Hostile(packed, answer)).read()
    with pytest.raises(error):
        vask.VaskFile(Hostile(packed, answer)).read(10)


def test_short_reads_are_read_on():
    for packed in (vask.compress(TEXT, **SMALL), vask.compress(TEXT, block_size=4_000, **SMALL)):
        assert vask.open(Hostile(packed, one_byte)).read() == TEXT
        listing = vask.list_file(Hostile(packed, one_byte))
        assert listing.original_size == len(TEXT)


def test_a_seek_that_lies_is_refused():
    class Lying(Hostile):
        def seek(self, offset, whence=0):
            super().seek(offset, whence)
            return offset + 1 if whence == 0 and offset else self.inner.tell()

    packed = vask.compress(TEXT, block_size=4_000, **SMALL)
    with pytest.raises(ValueError):
        vask.list_file(Lying(packed, lambda size, inner: inner.read(size)))


def test_writes_a_raw_file_takes_in_part_are_completed():
    class Partial(io.RawIOBase):
        def __init__(self):
            self.taken = bytearray()

        def writable(self):
            return True

        def write(self, data):
            self.taken += bytes(data[:7])
            return min(7, len(data))

    out = Partial()
    with vask.open(out, "wb", block_size=3_000, **SMALL) as f:
        f.write(TEXT)
    assert bytes(out.taken) == vask.compress(TEXT, block_size=3_000, **SMALL)

    # A write that takes nothing, or claims more than it was given, would loop or lose bytes.
    for answer in (0, "all", 10 ** 9):
        class Lying(Partial):
            def write(self, data):
                return answer

        with pytest.raises(vask.StreamError):
            with vask.open(Lying(), "wb", **SMALL) as f:
                f.write(TEXT)


# ---- Copies and messages ----

@pytest.mark.parametrize("make", [
    lambda: vask.Compressor(**SMALL), lambda: vask.Decompressor(), lambda: vask.VaskFile(io.BytesIO(), "w"),
    lambda: _vask.Compressor(order=6, memory_mb=2, e8=True, cutoff=False, block_size=None, threads=None,
                             independent_blocks=False, window=None),
    lambda: _vask.Decompressor(memlimit=None, threads=1),
    lambda: _vask.LongRangeEncoder(_vask.block_file_start(order=6, memory_mb=2, e8=True, cutoff=False,
                                                          block_size=100, version=2)),
], ids=["Compressor", "Decompressor", "VaskFile", "_Compressor", "_Decompressor", "LongRangeEncoder"])
def test_objects_refuse_copy_and_pickle(make):
    for refuse in (copy.copy, copy.deepcopy, pickle.dumps):
        with pytest.raises(TypeError, match="cannot pickle"):
            refuse(make())


def test_errors_never_repeat_the_data():
    data = b"0123456789" * 20_000
    failing = [
        lambda: vask.compress(data, window=-1), lambda: vask.compress(data, order="16"),
        lambda: vask.compress(data, threads=-1), lambda: vask.compress(data, block_size=1 << 40),
        lambda: vask.compress(data, memory_mb=1.5), lambda: vask.decompress(data, memlimit=-1),
        lambda: vask.decompress(data, memlimit="lots"), lambda: vask.decompress(data, threads="two"),
        lambda: vask.Decompressor().decompress(data, max_length="1"),
        lambda: vask.Decompressor().decompress(str(data)), lambda: vask.Compressor().compress([data]),
        lambda: vask.decompress(data), lambda: vask.Compressor(window=-5),
    ]
    for call in failing:
        with pytest.raises((TypeError, ValueError, vask.Error)) as caught:
            call()
        assert len(str(caught.value)) < 200, str(caught.value)[:300]


def test_memlimit_takes_the_programs_meanings():
    packed = vask.compress(TEXT, order=4, memory_mb=8)
    for memlimit in (None, 0, "max", 8 << 20):
        assert vask.decompress(packed, memlimit=memlimit) == TEXT
        decompressor = vask.Decompressor(memlimit=memlimit)
        assert decompressor.decompress(packed) + decompressor.end_input() == TEXT
    with pytest.raises(vask.MemoryLimitError):
        vask.decompress(packed, memlimit=1)
