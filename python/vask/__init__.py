"""Compression with vask, a context-modelling compressor, in the shape of the lzma module.

The calls write and read the very files the ``vask`` program does:

* ``compress``/``decompress`` over whole buffers: the single-stream format, or the multi-block
  format when ``threads``, ``block_size``, ``independent_blocks`` or ``window`` is given
  (``decompress`` reads either);
* ``open`` and ``VaskFile`` for files, in binary and text modes; writing goes through the
  multi-block format, since its length need not be known up front;

The multi-block format is written as ``vask /t`` writes it: long-range blocks (version 2), whose
repeats from anywhere in the ``window`` before them (1 GiB by default) are cut out before the
model runs; ``independent_blocks=True`` writes version 1, as ``vask /t /i`` does, whose blocks
each restore alone.
* ``Compressor`` and ``Decompressor``, incremental objects like ``lzma.LZMACompressor``;
* ``list_file``, what a compressed file holds, from its headers alone.

Every failure is a ``vask.Error``. The coding runs without the GIL, so Python threads code
side by side.
"""

import builtins
import io
import os
from dataclasses import dataclass
from typing import List, Optional

import _compression

from vask import _vask
from vask._vask import (
    DamagedError,
    Error,
    MemoryLimitError,
    NotCompressedError,
    OutOfMemoryError,
    SettingsError,
    SourceChangedError,
    StreamError,
    TooLargeError,
)

__all__ = [
    "compress", "decompress", "open", "VaskFile", "Compressor", "Decompressor", "list_file",
    "Listing", "Part", "Error", "DamagedError", "MemoryLimitError", "NotCompressedError",
    "OutOfMemoryError", "SettingsError", "SourceChangedError", "StreamError", "TooLargeError",
    "DEFAULT_BLOCK_SIZE", "DEFAULT_WINDOW", "__version__",
]

__version__ = _vask.version
DEFAULT_BLOCK_SIZE = _vask.default_block_size
DEFAULT_WINDOW = _vask.default_window


def compress(data, *, order=16, memory_mb=256, e8=True, cutoff=False, threads=None, block_size=None,
             independent_blocks=False, window=None):
    """Compress ``data`` (any bytes-like object) and return the compressed file as bytes.

    ``order`` (2..256), ``memory_mb`` (1..4000), ``e8`` (the x86 call filter) and ``cutoff``
    (prune rather than restart a full model) shape the model. Without the other arguments the
    result is the single-stream format, byte for byte what ``vask`` writes. With any of them it
    is the multi-block format (blocks of ``block_size`` bytes, default 8 MiB, coded on
    ``threads`` threads, 0 for one per core), equal to ``vask /t`` with those settings whatever
    the number of threads: long-range blocks with a ``window`` of that many bytes (default
    1 GiB; ``vask /w`` counts MiB), or with ``independent_blocks`` the blocks of ``vask /t /i``.
    """
    return _vask.compress(data, order=order, memory_mb=memory_mb, e8=e8, cutoff=cutoff,
                          threads=threads, block_size=block_size, independent_blocks=independent_blocks,
                          window=window)


def decompress(data, *, memlimit=None, threads=None):
    """Restore a compressed file of either format and return the original bytes.

    ``memlimit`` caps the memory decoding may take, in bytes: a file whose arena does not fit
    raises ``MemoryLimitError``, and a multi-block file runs on fewer threads to fit.
    ``threads`` limits the threads of a multi-block file (default: one per core).
    """
    return _vask.decompress(data, memlimit=memlimit, threads=threads)


class Compressor:
    """Compresses data incrementally into the multi-block format, like ``lzma.LZMACompressor``.

    ``compress`` returns the frames of the blocks completed so far (possibly nothing), and
    ``flush`` the last block and the end marker. The bytes are those of
    ``compress(data, block_size=..., independent_blocks=..., window=...)`` with the same
    settings. Whole blocks handed over in one call are coded on up to ``threads`` threads
    (default 1; 0 for one per core). Long-range blocks hold the window of the blocks before
    them in memory (up to ``window`` bytes).
    """

    def __init__(self, *, order=16, memory_mb=256, e8=True, cutoff=False, block_size=None, threads=None,
                 independent_blocks=False, window=None):
        self._compressor = _vask.Compressor(order=order, memory_mb=memory_mb, e8=e8, cutoff=cutoff,
                                            block_size=block_size, threads=threads,
                                            independent_blocks=independent_blocks, window=window)

    def compress(self, data):
        """Take more data; return the compressed bytes that are ready."""
        return self._compressor.compress(data)

    def flush(self):
        """Finish the file: return the rest of the compressed bytes. The object is then done."""
        return self._compressor.flush()


class Decompressor:
    """Restores a compressed file of either format incrementally, like ``lzma.LZMADecompressor``.

    ``decompress(data, max_length=-1)`` returns at most ``max_length`` bytes (all there are when
    negative); ``needs_input`` tells whether more data is needed before more output can come,
    ``eof`` whether the end of the compressed file was reached, and ``unused_data`` holds what
    followed it. Damage raises ``DamagedError`` as soon as it is seen; a multi-block file's
    blocks are restored and checked as their frames arrive, on up to ``threads`` threads
    (default 1; 0 for one per core). ``memlimit`` is as for ``decompress``.
    """

    def __init__(self, *, memlimit=None, threads=None):
        self._decompressor = _vask.Decompressor(memlimit=memlimit, threads=1 if threads is None else threads)

    def decompress(self, data, max_length=-1):
        """Take more compressed data; return restored bytes, at most ``max_length`` of them."""
        return self._decompressor.decompress(data, max_length)

    def end_input(self, max_length=-1):
        """Tell that no more data comes; return the restored bytes still due (``max_length`` as
        for ``decompress``).

        A file written without a checksum cannot tell its end from its bytes, as a checksum may
        still follow its body: such a file reaches ``eof`` here. A file cut short raises
        ``DamagedError``.
        """
        return self._decompressor.end_input(max_length)

    @property
    def eof(self):
        """True once the end of the compressed file has been reached."""
        return self._decompressor.eof

    @property
    def needs_input(self):
        """False while restored bytes are waiting to be returned or decoding is under way."""
        return self._decompressor.needs_input

    @property
    def unused_data(self):
        """The bytes after the end of the compressed file (empty until ``eof``)."""
        return self._decompressor.unused_data


@dataclass(frozen=True)
class Part:
    """One part of a compressed file: a block's frame, or a single-stream file's body."""
    offset: int
    compressed_size: int
    original_size: int
    stored: bool
    checksummed: bool


@dataclass(frozen=True)
class Listing:
    """What ``list_file`` finds in a compressed file's headers."""
    format: str          # "single-stream" or "multi-block"
    version: int         # the multi-block format's version; 0 for single-stream
    order: int
    memory_mb: int
    e8: bool
    cutoff: bool
    block_size: int      # 0 for single-stream
    compressed_size: int
    original_size: int
    parts: List[Part]
    window: int = 0      # version 2: how far back a match may reach; 0 otherwise

    @property
    def ratio(self):
        """Compressed bytes per original byte (0.0 for an empty original)."""
        return self.compressed_size / self.original_size if self.original_size else 0.0


def list_file(file):
    """List a compressed file (a path or a seekable binary file object) from its headers.

    A multi-block file is walked frame by frame, seeking over the payloads: nothing is decoded.
    """
    if isinstance(file, (str, bytes, os.PathLike)):
        with builtins.open(file, "rb") as f:
            return list_file(f)
    fmt, version, (order, memory_mb, e8, cutoff), block_size, packed, original, parts, window = \
        _vask.list_file(file)
    return Listing(fmt, version, order, memory_mb, e8, cutoff, block_size, packed, original,
                   [Part(*part) for part in parts], window)


_MODE_CLOSED, _MODE_READ, _MODE_WRITE = 0, 1, 2


class _Reader(_compression.DecompressReader):
    """The standard reader of compressed streams, with a cut-off file reported as damage."""

    def read(self, size=-1):
        try:
            return super().read(size)
        except EOFError:
            pass
        # The file has ended: a part without a checksum ends here, a part cut short is damage.
        data = self._decompressor.end_input(-1 if size < 0 else size)
        if not data:
            if not self._decompressor.eof:
                raise DamagedError("Compressed file is damaged.")
            return super().read(size)  # what followed the part, if anything, and the file's end
        self._pos += len(data)
        return data


class VaskFile(_compression.BaseStream):
    """A file object over a vask-compressed file, like ``lzma.LZMAFile`` (an io.BufferedIOBase).

    ``filename`` is a path or a binary file object; ``mode`` is "r", "w", "x" or "a" (with an
    optional "b"). Reading takes either format (concatenated files too) and seeks by decoding
    forward from the start; writing writes the multi-block format with the given settings, as
    ``Compressor`` does (``block_size`` default 8 MiB, ``threads`` for the blocks handed over at
    once, long-range blocks unless ``independent_blocks``).
    """

    def __init__(self, filename, mode="r", *, order=16, memory_mb=256, e8=True, cutoff=False,
                 block_size=None, threads=None, memlimit=None, independent_blocks=False, window=None):
        self._fp = None
        self._closefp = False
        self._mode = _MODE_CLOSED
        if mode in ("r", "rb"):
            mode_code = _MODE_READ
        elif mode in ("w", "wb", "a", "ab", "x", "xb"):
            mode_code = _MODE_WRITE
            self._compressor = Compressor(order=order, memory_mb=memory_mb, e8=e8, cutoff=cutoff,
                                          block_size=block_size, threads=threads,
                                          independent_blocks=independent_blocks, window=window)
            self._pos = 0
        else:
            raise ValueError("Invalid mode: {!r}".format(mode))

        if isinstance(filename, (str, bytes, os.PathLike)):
            if "b" not in mode:
                mode += "b"
            self._fp = builtins.open(filename, mode)
            self._closefp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            self._fp = filename
        else:
            raise TypeError("filename must be a str, bytes, file or PathLike object")
        self._mode = mode_code

        if self._mode == _MODE_READ:
            raw = _Reader(self._fp, Decompressor, trailing_error=Error,
                          memlimit=memlimit, threads=threads)
            self._buffer = io.BufferedReader(raw)

    def close(self):
        """Flush and close the file; a file being written gets its last block and end marker."""
        if self._mode == _MODE_CLOSED:
            return
        try:
            if self._mode == _MODE_READ:
                self._buffer.close()
                self._buffer = None
            elif self._mode == _MODE_WRITE:
                self._fp.write(self._compressor.flush())
                self._compressor = None
        finally:
            try:
                if self._closefp:
                    self._fp.close()
            finally:
                self._fp = None
                self._closefp = False
                self._mode = _MODE_CLOSED

    @property
    def closed(self):
        return self._mode == _MODE_CLOSED

    def fileno(self):
        self._check_not_closed()
        return self._fp.fileno()

    def seekable(self):
        return self.readable() and self._buffer.seekable()

    def readable(self):
        self._check_not_closed()
        return self._mode == _MODE_READ

    def writable(self):
        self._check_not_closed()
        return self._mode == _MODE_WRITE

    def peek(self, size=-1):
        self._check_can_read()
        return self._buffer.peek(size)

    def read(self, size=-1):
        self._check_can_read()
        return self._buffer.read(size)

    def read1(self, size=-1):
        self._check_can_read()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)

    def readline(self, size=-1):
        self._check_can_read()
        return self._buffer.readline(size)

    def write(self, data):
        """Compress and write ``data``; return the number of bytes taken."""
        self._check_can_write()
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data)
            length = data.nbytes
        self._fp.write(self._compressor.compress(data))
        self._pos += length
        return length

    def seek(self, offset, whence=io.SEEK_SET):
        """Move to a position in the restored data, decoding forward (from the start when
        going back)."""
        self._check_can_seek()
        return self._buffer.seek(offset, whence)

    def tell(self):
        self._check_not_closed()
        if self._mode == _MODE_READ:
            return self._buffer.tell()
        return self._pos


def open(filename, mode="rb", *, order=16, memory_mb=256, e8=True, cutoff=False, block_size=None,
         threads=None, memlimit=None, independent_blocks=False, window=None, encoding=None, errors=None,
         newline=None):
    """Open a vask-compressed file in binary or text mode, like ``lzma.open``.

    ``mode`` is one of "r", "rb", "w", "wb", "x", "xb", "a", "ab" for binary, or "rt", "wt",
    "xt", "at" for text (then ``encoding``, ``errors`` and ``newline`` apply). The other
    arguments are those of ``VaskFile``.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError("Invalid mode: %r" % (mode,))
    else:
        if encoding is not None:
            raise ValueError("Argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("Argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("Argument 'newline' not supported in binary mode")
    binary_file = VaskFile(filename, mode.replace("t", ""), order=order, memory_mb=memory_mb, e8=e8,
                           cutoff=cutoff, block_size=block_size, threads=threads, memlimit=memlimit,
                           independent_blocks=independent_blocks, window=window)
    if "t" in mode:
        encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary_file, encoding, errors, newline)
    return binary_file
