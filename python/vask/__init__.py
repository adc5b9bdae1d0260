"""Compression with vask, a context-modelling compressor, in the shape of the lzma module.

The calls write and read the very files the ``vask`` program does:

* ``compress``/``decompress`` over whole buffers: the single-stream format (past its 4 GiB
  reach, the multi-block format, so that no length fails), or the multi-block format when
  ``threads``, ``block_size``, ``independent_blocks``, ``window`` or ``version`` is given
  (``decompress`` reads either);
* ``Compressor`` and ``Decompressor``, incremental objects like ``lzma.LZMACompressor``;
* ``open`` and ``VaskFile`` for files, in binary and text modes;
* ``list_file``, what a compressed file holds, every file of a concatenation, as ``vask --list``.

The multi-block format is written as ``vask /t`` writes it: long-range blocks (the library's
default version, ``DEFAULT_LONG_RANGE_VERSION``), whose repeats from anywhere in the ``window``
before them (1 GiB by default) are cut out before the model runs; ``version=3`` writes the
version for binary data, as ``vask /t /p`` does (recent distances by rep codes, x86-64 code
through a filter), and ``version=2`` the one for text; ``independent_blocks=True`` writes
version 1, as ``vask /t /i`` does, whose blocks each restore alone.

Every path reads the same bytes the same way, as the program does: the files of a
concatenation one after the other, zero bytes after the last one as padding, and any other
bytes after it as damage (``DamagedError``) after a file with checksums, or ignored with an
``IgnoredDataWarning`` after a file written without one (``vask --no-checksum``).

Once imported, vask is known by name to the Python data tools: fsspec's compression registry
(``compression="vask"``, and ``"infer"`` on ``.vsk`` names, so Dask and pandas read through it),
the worker processes of every Dask client (see ``vask._dask_setup``), and ``shutil`` for
``.tar.vsk`` (``unpack_archive``, and ``make_archive`` with the format "vsktar"). ``tarfile``
reads and writes through ``vask.open``, streaming ("w|", "r|") or seeking ("r:", which decodes
forward again from the start for each step back)::

    with vask.open("backup.tar.vsk", "wb") as f, tarfile.open(fileobj=f, mode="w|") as tar:
        tar.add("folder")
    with vask.open("backup.tar.vsk") as f, tarfile.open(fileobj=f, mode="r|") as tar:
        tar.extractall("restored")

Every failure is a ``vask.Error``. The coding runs without the GIL, so Python threads code
side by side; each object serialises its own calls, so one object may be shared by threads.
Objects holding a stream under way refuse ``copy`` and ``pickle``.
"""

import builtins
import io
import os
import shutil
import tarfile
import threading
from dataclasses import dataclass, fields
from typing import List, Tuple

import _compression

from vask import _vask
from vask._after_import import after_import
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
    "Listing", "Concatenation", "Part", "Error", "DamagedError", "MemoryLimitError", "NotCompressedError",
    "OutOfMemoryError", "SettingsError", "SourceChangedError", "StreamError", "TooLargeError",
    "IgnoredDataWarning", "DEFAULT_BLOCK_SIZE", "DEFAULT_WINDOW", "DEFAULT_LONG_RANGE_VERSION", "__version__",
]

__version__ = _vask.version
DEFAULT_BLOCK_SIZE = _vask.default_block_size
DEFAULT_WINDOW = _vask.default_window
DEFAULT_LONG_RANGE_VERSION = _vask.default_long_range_version


class IgnoredDataWarning(UserWarning):
    """Bytes after a file written without a checksum were ignored, as the format says."""


_vask._set_ignored_warning(IgnoredDataWarning)


class _NotCopyable:
    """Refuses copy and pickle: the object holds a stream under way, which two copies would
    share."""

    def __reduce_ex__(self, protocol):
        raise TypeError("cannot pickle or copy {!r} object".format(type(self).__name__))

    def __copy__(self):
        self.__reduce_ex__(0)

    def __deepcopy__(self, memo):
        self.__reduce_ex__(0)


def compress(data, *, order=16, memory_mb=256, e8=True, cutoff=False, threads=None, block_size=None,
             independent_blocks=False, window=None, version=None):
    """Compress ``data`` (any bytes-like object) and return the compressed file as bytes.

    ``order`` (2..256), ``memory_mb`` (1..4000), ``e8`` (the x86 call filter) and ``cutoff``
    (prune rather than restart a full model) shape the model. Without the other arguments the
    result is the single-stream format, byte for byte what ``vask`` writes (past the format's
    4 GiB reach, the multi-block format with its defaults). With any of them it is the
    multi-block format (blocks of ``block_size`` bytes, default 8 MiB, coded on ``threads``
    threads, 0 for one per core), equal to ``vask /t`` with those settings whatever the number
    of threads: long-range blocks with a ``window`` of that many bytes (default 1 GiB;
    ``vask /w`` counts MiB) in ``version`` 2 or 3 (``vask /p``; default
    ``DEFAULT_LONG_RANGE_VERSION``), or with ``independent_blocks`` the blocks of ``vask /t /i``
    (version 1: giving ``version`` too raises ``SettingsError``).
    """
    return _vask.compress(data, order=order, memory_mb=memory_mb, e8=e8, cutoff=cutoff,
                          threads=threads, block_size=block_size, independent_blocks=independent_blocks,
                          window=window, version=version)


def decompress(data, *, memlimit=None, threads=None):
    """Restore compressed data (files of either format, one after the other) and return the
    original bytes.

    ``memlimit`` caps the memory decoding may take, in bytes, as ``vask --memlimit`` does: None
    or 0 for the default (three quarters of the memory), ``"max"`` for none. A file whose arena
    does not fit raises ``MemoryLimitError``, and a multi-block file runs on fewer threads to
    fit. ``threads`` limits the threads of a multi-block file (default: one per core).
    """
    return _vask.decompress(data, memlimit=memlimit, threads=threads)


class Compressor(_NotCopyable):
    """Compresses data incrementally, like ``lzma.LZMACompressor``, through the library's
    compression stream: the bytes are those of ``compress`` with the same data and settings.

    Without ``threads``, ``block_size``, ``independent_blocks``, ``window`` or ``version``, the
    data is held until ``flush`` (the first MiB in memory, the rest in an unlinked temporary
    file under ``$TMPDIR``, as ``vask`` does with standard input), which then returns the whole
    file: the single-stream format up to its 4 GiB reach, the multi-block format past it. With
    any of them the multi-block format streams: the blocks are coded as the data arrives, on up to ``threads`` worker threads (default 1; 0 for one
    per core), ``compress`` returns the frames completed so far (possibly nothing), and
    ``flush`` the rest and the end marker. Long-range blocks hold the window of the blocks
    before them in memory (up to ``window`` bytes).
    """

    def __init__(self, *, order=16, memory_mb=256, e8=True, cutoff=False, block_size=None, threads=None,
                 independent_blocks=False, window=None, version=None):
        self._compressor = _vask.Compressor(order=order, memory_mb=memory_mb, e8=e8, cutoff=cutoff,
                                            block_size=block_size, threads=threads,
                                            independent_blocks=independent_blocks, window=window,
                                            version=version)

    def compress(self, data):
        """Take more data; return the compressed bytes that are ready."""
        return self._compressor.compress(data)

    def flush(self):
        """Finish the file: return the rest of the compressed bytes. The object is then done."""
        return self._compressor.flush()


class Decompressor(_NotCopyable):
    """Restores compressed data incrementally, like ``lzma.LZMADecompressor``, exactly as
    ``decompress`` restores the same bytes: every file of a concatenation, zero padding, and
    the same rules for anything else after a file.

    ``decompress(data, max_length=-1)`` returns at most ``max_length`` bytes (all there are when
    negative; at most a few MiB are held beyond what is returned); ``needs_input`` tells
    whether more data is needed before more output can come. Since another file may always
    follow, the end is known only when the caller says no more data comes: ``end_input``
    returns the rest and then ``eof`` is true (``unused_data`` stays empty: every byte belongs
    to the stream). Damage raises ``DamagedError`` as soon as it is seen; a multi-block file's
    blocks are restored and checked as their frames arrive, on up to ``threads`` threads
    (default 1; 0 for one per core). ``memlimit`` is as for ``decompress``.
    """

    def __init__(self, *, memlimit=None, threads=None):
        self._decompressor = _vask.Decompressor(memlimit=memlimit, threads=1 if threads is None else threads)

    def decompress(self, data, max_length=-1):
        """Take more compressed data; return restored bytes, at most ``max_length`` of them."""
        return self._decompressor.decompress(data, max_length)

    def end_input(self, max_length=-1):
        """Tell that no more data comes; return the restored bytes still due (at most
        ``max_length``; call again while some remain, until ``eof``).

        A file cut short raises ``DamagedError``; bytes after a file without a checksum that
        are not another file are ignored with an ``IgnoredDataWarning``.
        """
        return self._decompressor.end_input(max_length)

    @property
    def eof(self):
        """True once ``end_input`` has been called and everything restored has been returned."""
        return self._decompressor.eof

    @property
    def needs_input(self):
        """False while restored bytes are waiting to be returned or decoding is under way."""
        return self._decompressor.needs_input

    @property
    def unused_data(self):
        """Always empty: bytes after a file are another file, padding, damage or ignored."""
        return b""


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
    """What ``list_file`` finds in one compressed file."""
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
    window: int = 0      # versions 2 and 3: how far back a match may reach; 0 otherwise
    offset: int = 0      # where the file starts in the input, as its parts' offsets count
    complete: bool = True  # False for the file a failed listing ended on: what could be read of it

    @property
    def ratio(self):
        """Compressed bytes per original byte (0.0 for an empty original)."""
        return self.compressed_size / self.original_size if self.original_size else 0.0


@dataclass(frozen=True)
class Concatenation(Listing):
    """What ``list_file`` finds in an input: its first file's listing (the attributes of
    ``Listing``), every file's, that first one included, in ``files``, and the totals."""
    files: Tuple[Listing, ...] = ()
    padding_size: int = 0    # zero bytes after the last file
    ignored_size: int = 0    # other bytes after a last file without checksum, ignored

    @property
    def total_compressed_size(self):
        """The compressed bytes of the files listed whole."""
        return sum(f.compressed_size for f in self.files if f.complete)

    @property
    def total_original_size(self):
        """The original bytes of the files listed whole."""
        return sum(f.original_size for f in self.files if f.complete)

    @property
    def total_ratio(self):
        """Compressed bytes per original byte over the files listed whole (0.0 for none)."""
        original = self.total_original_size
        return self.total_compressed_size / original if original else 0.0


def _listing_of(listed, offset=0, complete=True):
    fmt, version, (order, memory_mb, e8, cutoff), block_size, packed, original, parts, window = listed
    return Listing(fmt, version, order, memory_mb, e8, cutoff, block_size, packed, original,
                   [Part(*part) for part in parts], window, offset, complete)


def list_file(file, *, memlimit=None):
    """List every compressed file of an input (a path or a seekable binary file object), as
    ``vask --list`` does.

    Returns a ``Concatenation``: the first file's listing, with every file's in ``files``. A
    multi-block file is walked frame by frame, seeking over the payloads; a single-stream file's
    end is known only to its decoder, so its body is decoded (into nothing, without the GIL) and
    its trailer checked, under ``memlimit`` as ``decompress`` takes it. An input that is cut
    short or damaged raises the error restoring it would (``DamagedError``...), whose
    ``listing`` holds what could be read: the files before the failure and the failing one,
    with ``complete`` False (None when not even a first file's header could be read).
    """
    if isinstance(file, (str, bytes, os.PathLike)):
        with builtins.open(file, "rb") as f:
            return list_file(f, memlimit=memlimit)
    listed, padding, ignored, error = _vask.list_concatenation(file, memlimit=memlimit)
    files = tuple(_listing_of(listing, offset, complete) for offset, complete, listing in listed)
    result = None
    if files:
        result = Concatenation(**{f.name: getattr(files[0], f.name) for f in fields(Listing)},
                               files=files, padding_size=padding, ignored_size=ignored)
    if error is not None:
        error.listing = result
        raise error
    return result


def _list_first_file(file):
    """The first file of ``file`` (a path) from its headers alone, its single-stream body not
    decoded: the cluster's plan, which restores what follows in a task of its own."""
    with builtins.open(file, "rb") as f:
        return _listing_of(_vask.list_file(f))


_MODE_CLOSED, _MODE_READ, _MODE_WRITE = 0, 1, 2


def _read_from(fp, size):
    """``fp.read(size)``, checked: bytes-like and no longer than asked for."""
    data = fp.read(size)
    if data is None:
        raise StreamError("The file object's read() returned None (non-blocking, no data).")
    try:
        length = memoryview(data).nbytes
    except TypeError:
        raise TypeError("The file object's read() returned {!r}, not bytes.".format(type(data).__name__)) from None
    if length > size:
        raise StreamError("The file object's read({}) returned {} bytes.".format(size, length))
    return data


def _write_to(fp, data):
    """``fp.write(data)`` until all of it is taken: a raw file may take part of it."""
    view = memoryview(data).cast("B")
    while len(view):
        written = fp.write(view)
        if written is None:  # a buffered file takes everything
            return
        if not isinstance(written, int) or not 0 < written <= len(view):
            raise StreamError("The file object's write() returned {!r} for {} bytes.".format(written, len(view)))
        view = view[written:]


class _Reader(io.RawIOBase):
    """The restored bytes of a compressed file object, read forward through one Decompressor
    over the whole file (so that every file of a concatenation, padding and what may follow a
    file are read as ``decompress`` reads them); seeking back starts again from the start."""

    def __init__(self, fp, memlimit, threads):
        self._fp = fp
        self._arguments = dict(memlimit=memlimit, threads=threads)
        self._start()
        self._size = -1

    def _start(self):
        self._decompressor = Decompressor(**self._arguments)
        self._input_ended = False
        self._pos = 0

    def readable(self):
        return True

    def seekable(self):
        return self._fp.seekable()

    def close(self):
        self._decompressor = None
        return super().close()

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as byte_view:
            data = self.read(len(byte_view))
            byte_view[:len(data)] = data
        return len(data)

    def read(self, size=-1):
        if size < 0:
            return self.readall()
        decompressor = self._decompressor
        if not size or decompressor.eof:
            return b""
        while True:
            if self._input_ended:
                data = decompressor.end_input(size)
            elif decompressor.needs_input:
                block = _read_from(self._fp, io.DEFAULT_BUFFER_SIZE)
                if not block:
                    self._input_ended = True
                    continue
                data = decompressor.decompress(block, size)
            else:
                data = decompressor.decompress(b"", size)
            if data:
                self._pos += len(data)
                return data
            if decompressor.eof:
                self._size = self._pos
                return b""

    def readall(self):
        chunks = []
        while data := self.read(1 << 20):
            chunks.append(data)
        return b"".join(chunks)

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_SET:
            pass
        elif whence == io.SEEK_CUR:
            offset = self._pos + offset
        elif whence == io.SEEK_END:
            if self._size < 0:
                while self.read(io.DEFAULT_BUFFER_SIZE):
                    pass
            offset = self._size + offset
        else:
            raise ValueError("Invalid value for whence: {}".format(whence))
        if offset < self._pos:
            self._fp.seek(0)
            self._start()
        else:
            offset -= self._pos
        while offset > 0:
            data = self.read(min(io.DEFAULT_BUFFER_SIZE, offset))
            if not data:
                break
            offset -= len(data)
        return self._pos

    def tell(self):
        return self._pos


class VaskFile(_NotCopyable, _compression.BaseStream):
    """A file object over a vask-compressed file, like ``lzma.LZMAFile`` (an io.BufferedIOBase).

    ``filename`` is a path or a binary file object; ``mode`` is "r", "w", "x" or "a" (with an
    optional "b"). Reading takes either format (concatenated files too, read as ``decompress``
    reads them) and seeks by decoding forward from the start. Writing makes the bytes of
    ``compress`` with the same settings, as ``Compressor`` does: without block settings the data
    is held (a MiB in memory, the rest in a temporary file) and written at ``close``; with
    ``block_size``, ``threads``, ``independent_blocks``, ``window`` or ``version`` the
    multi-block format is written block by block. Calls from several threads are serialised.
    """

    def __init__(self, filename, mode="r", *, order=16, memory_mb=256, e8=True, cutoff=False,
                 block_size=None, threads=None, memlimit=None, independent_blocks=False, window=None,
                 version=None):
        self._fp = None
        self._closefp = False
        self._mode = _MODE_CLOSED
        self._lock = threading.RLock()
        if mode in ("r", "rb"):
            mode_code = _MODE_READ
        elif mode in ("w", "wb", "a", "ab", "x", "xb"):
            mode_code = _MODE_WRITE
            self._compressor = Compressor(order=order, memory_mb=memory_mb, e8=e8, cutoff=cutoff,
                                          block_size=block_size, threads=threads,
                                          independent_blocks=independent_blocks, window=window,
                                          version=version)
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
            self._buffer = io.BufferedReader(_Reader(self._fp, memlimit, threads))

    def close(self):
        """Flush and close the file; a file being written gets its compressed bytes (all of
        them, without block settings) and end marker."""
        with self._lock:
            if self._mode == _MODE_CLOSED:
                return
            try:
                if self._mode == _MODE_READ:
                    self._buffer.close()
                    self._buffer = None
                elif self._mode == _MODE_WRITE:
                    _write_to(self._fp, self._compressor.flush())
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
        with self._lock:
            self._check_can_read()
            return self._buffer.peek(size)

    def read(self, size=-1):
        with self._lock:
            self._check_can_read()
            return self._buffer.read(size)

    def read1(self, size=-1):
        with self._lock:
            self._check_can_read()
            if size < 0:
                size = io.DEFAULT_BUFFER_SIZE
            return self._buffer.read1(size)

    def readline(self, size=-1):
        with self._lock:
            self._check_can_read()
            return self._buffer.readline(size)

    def write(self, data):
        """Compress and write ``data``; return the number of bytes taken."""
        with self._lock:
            self._check_can_write()
            if isinstance(data, (bytes, bytearray)):
                length = len(data)
            else:
                data = memoryview(data)
                length = data.nbytes
            _write_to(self._fp, self._compressor.compress(data))
            self._pos += length
            return length

    def seek(self, offset, whence=io.SEEK_SET):
        """Move to a position in the restored data, decoding forward (from the start when
        going back)."""
        with self._lock:
            self._check_can_seek()
            return self._buffer.seek(offset, whence)

    def tell(self):
        with self._lock:
            self._check_not_closed()
            if self._mode == _MODE_READ:
                return self._buffer.tell()
            return self._pos


def open(filename, mode="rb", *, order=16, memory_mb=256, e8=True, cutoff=False, block_size=None,
         threads=None, memlimit=None, independent_blocks=False, window=None, version=None, encoding=None,
         errors=None, newline=None):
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
                           independent_blocks=independent_blocks, window=window, version=version)
    if "t" in mode:
        encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary_file, encoding, errors, newline)
    return binary_file


# ---- Known by name ----

def _open_for_fsspec(infile, mode="rb", **kwargs):
    """fsspec's compression callback: (file, mode) -> file object."""
    return VaskFile(infile, mode.replace("t", ""), **kwargs)


def _register_with_fsspec():
    import importlib

    compression = importlib.import_module("fsspec.compression")
    compression.register_compression("vask", _open_for_fsspec, "vsk", force=True)


def _unpack_tar_vsk(filename, extract_dir, *, filter=None):
    """shutil's unpacker for .tar.vsk, as its own for .tar.gz: members that would land outside
    ``extract_dir`` are refused."""
    with open(filename) as f:
        try:
            tar = tarfile.open(fileobj=f, mode="r|")
        except tarfile.TarError as error:
            raise shutil.ReadError("{} is not a compressed or uncompressed tar file".format(filename)) from error
        with tar:
            if hasattr(tarfile, "data_filter"):
                tar.extractall(extract_dir, filter=filter or "data")
                return
            root = os.path.realpath(extract_dir)
            for member in tar:
                target = os.path.realpath(os.path.join(root, member.name))
                link = member.issym() or member.islnk()
                link_target = os.path.realpath(os.path.join(os.path.dirname(target) if member.issym() else root,
                                                            member.linkname)) if link else root
                if os.path.commonpath([root, target]) != root or os.path.commonpath([root, link_target]) != root:
                    raise shutil.ReadError("{} holds {!r}, outside the folder".format(filename, member.name))
                tar.extract(member, root)


def _make_tar_vsk(base_name, base_dir, owner=None, group=None, dry_run=False, logger=None, **kwargs):
    """shutil's archiver for "vsktar": a tar file of ``base_dir`` through vask.open, as its
    own makes a .tar.gz (``owner`` and ``group``, when given, name every member's)."""
    archive = base_name + ".tar.vsk"
    if logger is not None:
        logger.info("Creating tar archive %s", archive)
    if dry_run:
        return archive
    folder = os.path.dirname(archive)
    if folder:
        os.makedirs(folder, exist_ok=True)

    def owned(info):
        if owner is not None:
            import pwd
            info.uname, info.uid = owner, pwd.getpwnam(owner).pw_uid
        if group is not None:
            import grp
            info.gname, info.gid = group, grp.getgrnam(group).gr_gid
        return info

    with open(archive, "wb") as f, tarfile.open(fileobj=f, mode="w|") as tar:
        tar.add(base_dir, filter=owned)
    return archive


def _register_with_shutil():
    if "vsktar" not in {entry[0] for entry in shutil.get_unpack_formats()}:
        shutil.register_unpack_format("vsktar", [".tar.vsk"], _unpack_tar_vsk, description="vask'ed tar-file")
    if "vsktar" not in {entry[0] for entry in shutil.get_archive_formats()}:
        shutil.register_archive_format("vsktar", _make_tar_vsk, description="vask'ed tar-file")


# fsspec and Dask are told when the process imports them (at once if it has), so that a process
# using neither pays nothing for them.
after_import("fsspec", _register_with_fsspec)
_register_with_shutil()

from vask import _dask_setup  # noqa: E402  (needs the names above)

_dask_setup.register()
