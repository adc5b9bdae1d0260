"""vask on a Dask cluster: the blocks of one large file, or the files of a tree, coded as tasks.

A frame coded on a cluster worker is the frame a thread of ``vask /t`` makes, so
``compress_file`` writes exactly the bytes of ``vask /t`` with the same settings. Each task
reads its block from a path that the workers share with the client and returns its frame; the
client writes the frames in order, giving each worker its next task as it comes free.

Long-range blocks (versions 2 and 3; ``vask /t`` writes the library's default, and ``/p``
version 3, for binary data) copy their repeats from the blocks before them, so the client reads the source block by block and runs the match pass on each, holding
the window as the program does; a task is sent the block's place and its match list (tens of
kilobytes), cuts the block's literals out itself and codes them (nearly all the time), and the
client ends each frame with its checksum. Sending the list rather than the literals keeps
every task small, so Dask can run it again anywhere when a worker dies and the scheduler never
carries block data; a digest of the client's block guards against a source that changed
between the two reads. Restoring, tasks decode the literals of each frame and the client runs
the copy pass in file order. Independent blocks (version 1, ``vask /t /i``) are one task each
both ways.

A worker that dies is replaced and its tasks run again (Dask's own retries); a frame that fails
its checksum, or any other vask.Error, fails the call. The destination is written under a
temporary name and renamed only when complete, so an existing file survives every failure;
a destination that is the source itself is refused, as the program refuses it.

Bytes after a multi-block file (another file, padding, anything else) are read as
``vask.decompress`` reads them, in a task of their own.

``compress_tree`` and ``decompress_tree`` go both ways over a folder, one task per file. They
name outputs as gzip, xz and zstd do, appending ".vsk" and taking it off again, as the
program does with /k (--keep-name), rather than as it names a single destination by default
(the extension replaced): within a tree the replaced name would make "a.txt" and "a.c" one
"a.vsk", and could not be restored. Neither follows a symbolic link or opens anything but a
regular file; each reports what it skipped, and neither replaces an existing output unless
``force`` is given.
"""

import errno
import hashlib
import os
import shutil
import stat
import tempfile
import warnings

import vask
from vask import _vask

__all__ = ["compress_file", "decompress_file", "compress_tree", "decompress_tree", "TreeResult"]

# Tasks per worker that may be taken beyond the one it runs, ahead of the oldest not written:
# enough that a costly block holds no one up, few enough that the results waiting to be written
# stay a small multiple of the workers' count.
_IN_FLIGHT_PER_WORKER = 2
# Attempts of a task beyond its first, for failures that are not the data's (an exception
# raised by the task itself, such as a read that failed on a shared file system).
_RETRIES = 2


def _settings(order=16, memory_mb=256, e8=True, cutoff=False, block_size=None):
    return dict(order=order, memory_mb=memory_mb, e8=e8, cutoff=cutoff,
                block_size=vask.DEFAULT_BLOCK_SIZE if block_size is None else block_size)


def _digest(block):
    return hashlib.blake2b(block, digest_size=16).digest()


def _read_at(path, offset, length):
    with open(path, "rb") as f:
        f.seek(offset)
        data = f.read(length)
    if len(data) != length:
        raise vask.SourceChangedError("Source file changed during compression.")
    return data


def _compress_block(path, number, length, settings):
    block = _read_at(path, number * settings["block_size"], length)
    return _vask.compress_block(block, number, version=1, **settings)


def _encode_long_range_block(path, header, offset, length, match_list, digest):
    block = _read_at(path, offset, length)
    if _digest(block) != digest:
        raise vask.SourceChangedError("Source file changed during compression.")
    return _vask.encode_long_range_frame(header, block, match_list)


def _decompress_block(path, header, offset, length, number):
    return _vask.decompress_block(header, _read_at(path, offset, length), number)


def _decode_long_range_literals(path, header, offset, length):
    return _vask.decode_long_range_literals(header, _read_at(path, offset, length))


def _decompress_whole(path):
    with open(path, "rb") as f:
        return vask.decompress(f.read(), threads=1)


def _restore_following(path, offset):
    """What follows a multi-block file at ``offset``, restored by the rules of ``decompress``:
    behind an empty multi-block file, the rule that applies after one is the library's own."""
    with open(path, "rb") as f:
        f.seek(offset)
        rest = f.read()
    return vask.decompress(_EMPTY_BLOCK_FILE + rest, threads=1)


_EMPTY_BLOCK_FILE = _vask.block_file_start(order=2, memory_mb=1, e8=False, cutoff=False, block_size=1,
                                           version=1) + _vask.block_file_end(0)


def _refuse_same_file(source, destination):
    """The program's refusal: writing the destination would destroy the source first."""
    try:
        same = os.path.samefile(source, destination)
    except OSError:
        return
    if same:
        raise ValueError("Source and destination are the same file.")


def _workers(client):
    return max(1, len(client.scheduler_info().get("workers", {})))


class _ReplacedFile:
    """A new file beside ``destination`` that takes its name only when committed."""

    def __init__(self, destination):
        self.destination = os.fspath(destination)
        folder = os.path.dirname(os.path.abspath(self.destination))
        fd, self.temporary = tempfile.mkstemp(dir=folder, prefix=".vask-")
        self.file = os.fdopen(fd, "wb")

    def __enter__(self):
        return self

    def commit(self):
        self.file.flush()
        os.fsync(self.file.fileno())
        self.file.close()
        os.replace(self.temporary, self.destination)
        self.temporary = None

    def __exit__(self, *exc):
        if self.temporary is not None:
            self.file.close()
            os.unlink(self.temporary)
        return False


def _write_in_order(client, destination, tasks, count, progress, head=b"", tail=b"", check=None, finish=None,
                    lookahead=None):
    """Runs the ``count`` ``tasks`` ((cost, (function, *arguments)) pairs) on the cluster and
    writes their results in order between ``head`` and ``tail``, telling ``progress`` (when
    given) the results written so far and ``count``.

    Each worker is given one task at a time, the costliest of those taken (the oldest among
    equals), as a worker comes free: blocks differ in their model's time by three times and
    more, and tasks dealt out ahead would leave some workers idle at the end while others work
    through a costly pair. Tasks are taken in order, ``lookahead`` of them to choose from
    (default: as many as there is room for), and at most a few per worker ahead of the oldest
    not written, which bounds the results waiting on the client. ``finish(number,
    result)``, when given, makes the bytes to write of each result, in order, on the client;
    ``check``, when given, is called before the destination takes its name and may refuse the
    result by raising. ``tasks`` is consumed as room comes free, so a generator of tasks may do
    its part of the work on the client as it goes."""
    import distributed

    workers = _workers(client)
    window = workers * (1 + _IN_FLIGHT_PER_WORKER)
    lookahead = window if lookahead is None else lookahead
    tasks = iter(tasks)
    taken = []    # [number, cost, task] taken in order, not yet submitted
    futures = {}  # number -> future, submitted and not yet written
    next_number = written = 0

    def take():
        nonlocal next_number
        while next_number < count and next_number - written < window and len(taken) < lookahead:
            cost, task = next(tasks)
            taken.append([next_number, cost, task])
            next_number += 1

    with _ReplacedFile(destination) as out:
        out.file.write(head)
        try:
            while written < count:
                running = [future for future in futures.values() if not future.done()]
                while len(running) < workers:
                    take()
                    if not taken:
                        break
                    number, _, task = taken.pop(max(range(len(taken)), key=lambda i: taken[i][1]))
                    futures[number] = client.submit(*task, pure=False, retries=_RETRIES)
                    running.append(futures[number])
                # The next task made ready while the workers run.
                take()
                oldest = futures.get(written)
                if oldest is None or not oldest.done():
                    distributed.wait(running, return_when="FIRST_COMPLETED")
                    continue
                result = futures.pop(written).result()
                out.file.write(result if finish is None else finish(written, result))
                written += 1
                if progress is not None:
                    progress(written, count)
        finally:
            for future in futures.values():
                future.cancel()
        out.file.write(tail)
        if check is not None:
            check()
        out.commit()


def _long_range_tasks(source, length, header, encoder, size):
    """The tasks of a long-range file: the client reads each block and runs the match pass on it
    as the task is asked for, so it holds the window and the blocks in flight, never the file."""
    with open(source, "rb") as f:
        for offset in range(0, length, size):
            block = f.read(min(size, length - offset))
            if len(block) != min(size, length - offset):
                raise vask.SourceChangedError("Source file changed during compression.")
            _, match_list, literals = encoder.prepare_block(block)
            # The model's time goes with the literals it codes.
            yield literals, (_encode_long_range_block, source, header, offset, len(block), match_list, _digest(block))


def compress_file(client, source, destination, *, order=16, memory_mb=256, e8=True, cutoff=False,
                  block_size=None, independent_blocks=False, window=None, version=None, progress=None):
    """Compress ``source`` into the multi-block file ``destination``, one task per block.

    ``client`` is a ``distributed.Client``; its workers must reach ``source`` under the same
    path. The bytes equal ``vask /t`` with the same settings (``block_size`` in bytes, default
    8 MiB; ``window`` in bytes, default 1 GiB; ``version`` 2 or 3 for the long-range version,
    default ``vask.DEFAULT_LONG_RANGE_VERSION``, 3 as ``vask /t /p``; ``independent_blocks`` for
    ``vask /t /i``, version 1, which takes no ``version``).
    Long-range blocks run their match pass on the client, which holds the window as ``vask``
    does. ``progress(blocks_written, blocks)`` is called after each block written. Returns the
    size of the compressed file.
    """
    settings = _settings(order, memory_mb, e8, cutoff, block_size)
    source = os.path.abspath(os.fspath(source))
    _refuse_same_file(source, destination)
    length = os.path.getsize(source)
    size = settings["block_size"]
    count = (length + size - 1) // size
    finish = None
    if version is not None:
        # The header call takes version 1 too: here it is independent_blocks' alone.
        if independent_blocks:
            raise vask.SettingsError("version is that of long-range blocks: independent blocks are version 1")
        if version == 1:
            raise vask.SettingsError("version must be from 2 to 3")
    if independent_blocks:
        head = _vask.block_file_start(version=1, **settings)
        tasks = ((0, (_compress_block, source, n, min(size, length - n * size), settings)) for n in range(count))
    else:
        head = _vask.block_file_start(version=version, window=window, **settings)
        encoder = _vask.LongRangeEncoder(head)
        tasks = _long_range_tasks(source, length, head, encoder, size)
        finish = encoder.finish_frame

    def unchanged():
        # A source that grew would otherwise lose its new end without a word.
        if os.path.getsize(source) != length:
            raise vask.SourceChangedError("Source file changed during compression.")

    # Taking a long-range task runs the match pass: a worker need not wait for more than its own.
    _write_in_order(client, destination, tasks, count, progress, head, _vask.block_file_end(length), unchanged,
                    finish, lookahead=None if independent_blocks else 1)
    return os.path.getsize(destination)


class _CopyPass:
    """The client's side of restoring a long-range file: each block rebuilt in file order from
    its frame, read here, and the literals a task decoded from it."""

    def __init__(self, source, header, parts, memlimit):
        self.file = open(source, "rb")
        self.parts = parts
        self.decoder = _vask.LongRangeDecoder(header, memlimit=memlimit)

    def close(self):
        self.file.close()

    def __call__(self, number, literals):
        part = self.parts[number]
        self.file.seek(part.offset)
        return self.decoder.restore_block(self.file.read(part.compressed_size), literals)


def _followed_by(tasks, last):
    yield from tasks
    yield last


class _SkipLast:
    """The copy pass for the blocks, and the last result (what followed the file) as it is."""

    def __init__(self, finish, count):
        self.finish = finish
        self.count = count

    def close(self):
        self.finish.close()

    def __call__(self, number, result):
        return result if number == self.count else self.finish(number, result)


def decompress_file(client, source, destination, *, memlimit=None, progress=None):
    """Restore the compressed file ``source`` into ``destination``.

    A multi-block file is listed from its frame headers and each frame decoded by a task of its
    own: independent blocks are restored and checked there; long-range blocks have their
    literals decoded there and are rebuilt and checked on the client in file order, which holds
    their window in memory up to a quarter of ``memlimit`` (bytes; default three quarters of the
    memory) and the rest in a temporary file. A single-stream file is one task. ``progress`` is
    as for ``compress_file``. Bytes after a multi-block file are restored as ``vask.decompress``
    restores them, in one more task. Returns the restored size.
    """
    source = os.path.abspath(os.fspath(source))
    _refuse_same_file(source, destination)
    listing = vask._list_first_file(source)
    finish = None
    if listing.format == "single-stream":
        tasks, count = [(0, (_decompress_whole, source))], 1
    else:
        with open(source, "rb") as f:
            header = f.read(_vask.max_block_file_header_length)
        parts = listing.parts
        count = len(parts)
        # Decoding takes time as coding did, and a coded frame's length measures that.
        costs = [0 if part.stored else part.compressed_size for part in parts]
        if listing.version == 1:
            tasks = ((cost, (_decompress_block, source, header, part.offset, part.compressed_size, n))
                     for n, (cost, part) in enumerate(zip(costs, parts)))
        else:
            tasks = ((cost, (_decode_long_range_literals, source, header, part.offset, part.compressed_size))
                     for cost, part in zip(costs, parts))
            finish = _CopyPass(source, header, parts, memlimit)
        if listing.compressed_size < os.path.getsize(source):
            tasks = _followed_by(tasks, (0, (_restore_following, source, listing.compressed_size)))
            finish = None if finish is None else _SkipLast(finish, count)
            count += 1
    try:
        _write_in_order(client, destination, tasks, count, progress, finish=finish)
    finally:
        if finish is not None:
            finish.close()
    return os.path.getsize(destination)


def _write_new(destination, force, write):
    """Writes a file through ``write(file)`` under a temporary name, then gives it its name:
    replacing what is there only when ``force``, else refusing atomically (a link that fails
    when the name is taken)."""
    with _ReplacedFile(destination) as out:
        write(out.file)
        if force:
            out.commit()
            return
        out.file.flush()
        os.fsync(out.file.fileno())
        out.file.close()
        try:
            os.link(out.temporary, out.destination)  # FileExistsError when taken meanwhile
        except FileExistsError:
            raise
        except OSError:
            # A file system without hard links: the name is checked, then taken.
            if os.path.lexists(out.destination):
                raise FileExistsError(errno.EEXIST, "File exists", out.destination) from None
            os.replace(out.temporary, out.destination)
        else:
            os.unlink(out.temporary)
        out.temporary = None


def _compress_one_file(source, destination, settings, force):
    # Through Compressor, so that the bytes are those of vask.compress without holding the file.
    def write(out):
        with open(source, "rb") as f, vask.open(out, "wb", **settings) as packed:
            shutil.copyfileobj(f, packed, 1 << 20)

    _write_new(destination, force, write)
    return os.path.getsize(source)


def _decompress_one_file(source, destination, force):
    def write(out):
        with vask.open(source, "rb") as f:
            shutil.copyfileobj(f, out, 1 << 20)

    _write_new(destination, force, write)
    return os.path.getsize(destination)


class TreeResult(list):
    """The paths a tree call wrote, in order, with ``skipped``: (path, reason) for each entry of
    the source tree that it left alone."""

    def __init__(self, written=(), skipped=()):
        super().__init__(written)
        self.skipped = list(skipped)


def _walk_tree(folder, destination_folder, name_of, force):
    """The regular files below ``folder`` and their outputs, named by ``name_of(name)`` (None to
    skip), and what was skipped. Symbolic links are not followed, and existing outputs refuse
    the whole call (nothing is written) unless ``force``."""
    folder = os.path.abspath(os.fspath(folder))
    destination_folder = os.path.abspath(os.fspath(destination_folder))
    pairs, skipped, existing = [], [], []
    for root, folders, names in os.walk(folder):
        folders.sort()
        for name in list(folders):
            if os.path.islink(os.path.join(root, name)):
                skipped.append((os.path.join(root, name), "symbolic link"))
                folders.remove(name)
        for name in sorted(names):
            path = os.path.join(root, name)
            mode = os.lstat(path).st_mode
            if stat.S_ISLNK(mode):
                skipped.append((path, "symbolic link"))
                continue
            if not stat.S_ISREG(mode):
                skipped.append((path, "not a regular file"))
                continue
            target_name, reason = name_of(name)
            if target_name is None:
                skipped.append((path, reason))
                continue
            target = os.path.join(destination_folder, os.path.relpath(root, folder), target_name)
            target = os.path.normpath(target)
            if os.path.lexists(target):
                if not force:
                    existing.append(target)
                    continue
                _refuse_same_file(path, target)
            pairs.append((path, target))
    if existing:
        raise FileExistsError("{} output(s) exist already (force=True replaces them): {}".format(
            len(existing), ", ".join(existing[:5]) + (", ..." if len(existing) > 5 else "")))
    if skipped:
        warnings.warn("{} entries skipped: {}".format(
            len(skipped), "; ".join("{} ({})".format(path, reason) for path, reason in skipped[:5])
            + ("; ..." if len(skipped) > 5 else "")), stacklevel=3)
    return pairs, skipped


def _run_tree(client, pairs, skipped, function, *arguments):
    for _, target in pairs:
        os.makedirs(os.path.dirname(target), exist_ok=True)
    futures = client.map(function, [p for p, _ in pairs], [t for _, t in pairs], *[[a] * len(pairs) for a in arguments],
                         pure=False, retries=_RETRIES)
    client.gather(futures)
    return TreeResult([target for _, target in pairs], skipped)


def compress_tree(client, folder, destination_folder, *, order=16, memory_mb=256, e8=True, cutoff=False,
                  threads=None, block_size=None, force=False):
    """Compress every regular file below ``folder`` into the same place below
    ``destination_folder`` (which may be ``folder`` itself), with ".vsk" added to its name, one
    task per file (the workers write the files themselves, so both folders must be shared).
    Each file is what ``vask`` writes with these settings: single-stream unless ``threads`` or
    ``block_size`` is given. Files already ending in ".vsk", symbolic links and what is not a
    regular file (FIFOs, sockets, devices) are skipped, with a warning. Existing outputs refuse
    the call before anything is written, unless ``force``. Returns a ``TreeResult``: the paths
    written, and ``skipped``.
    """
    settings = dict(order=order, memory_mb=memory_mb, e8=e8, cutoff=cutoff, threads=threads,
                    block_size=block_size)

    def name_of(name):
        if name.endswith(".vsk"):
            return None, "already has the .vsk suffix"
        return name + ".vsk", None

    pairs, skipped = _walk_tree(folder, destination_folder, name_of, force)
    return _run_tree(client, pairs, skipped, _compress_one_file, settings, force)


def decompress_tree(client, folder, destination_folder, *, force=False):
    """Restore every file ending in ".vsk" below ``folder`` into the same place below
    ``destination_folder`` (which may be ``folder`` itself), under its name without ".vsk": the
    tree ``compress_tree`` was given. Other files, symbolic links and what is not a regular file
    are skipped, with a warning, and existing outputs refuse the call unless ``force``, as for
    ``compress_tree``. A damaged file fails the call; the files restored are complete and
    checked. Returns a ``TreeResult``.
    """
    def name_of(name):
        if not name.endswith(".vsk") or name == ".vsk":
            return None, "no .vsk suffix"
        return name[:-4], None

    pairs, skipped = _walk_tree(folder, destination_folder, name_of, force)
    return _run_tree(client, pairs, skipped, _decompress_one_file, force)
