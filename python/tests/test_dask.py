# vask.dask on a LocalCluster of worker processes: the cluster writes the program's bytes, files
# and trees come back as they were, a frame that fails its checksum fails the call and leaves
# no destination, and a worker killed in the middle of a run is survived; for long-range
# blocks (what `vask /t` writes) and independent ones (`vask /t /i`) alike.
import os
import signal

import pytest

distributed = pytest.importorskip("distributed")
pytestmark = pytest.mark.cluster

import vask
import vask.dask
from behaviour_cases import CASES, IDS, outcome
from conftest import code_like, random_bytes, text_like

MIB = 1 << 20
# Each version of the multi-block format: the settings that pick it.
VERSIONS = [pytest.param({}, id="long-range"), pytest.param(dict(independent_blocks=True), id="independent"),
            pytest.param(dict(version=3), id="binary-data")]


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=50)
    with distributed.Client(cluster) as connected:
        yield connected
    cluster.close()


def sample(tmp_path, size=3 * MIB + 12_345):
    # Text, noise, then the text's first bytes again: repeats from blocks before.
    repeat = size // 5
    data = text_like(size - 200_000 - repeat, 7) + random_bytes(200_000, 8) + text_like(repeat, 7)
    path = tmp_path / "source"
    path.write_bytes(data)
    return path, data


def code_sample(tmp_path):
    # x86-ish code between text: version 3 filters the code's blocks.
    data = text_like(MIB // 2, 9) + code_like(MIB + MIB // 2, 10) + text_like(MIB // 2, 9)
    path = tmp_path / "source"
    path.write_bytes(data)
    return path, data


@pytest.mark.parametrize("options,settings,make", [
    (["/t2", "/b1", "/m8"], dict(memory_mb=8, block_size=MIB), sample),
    (["/t3", "/b1", "/w2", "/o5", "/m2", "/e", "/r"],
     dict(order=5, memory_mb=2, e8=False, cutoff=True, block_size=MIB, window=2 * MIB), sample),
    (["/t2", "/b1", "/i", "/m8"], dict(memory_mb=8, block_size=MIB, independent_blocks=True), sample),
    (["/t3", "/b1", "/i", "/o5", "/m2", "/e", "/r"],
     dict(order=5, memory_mb=2, e8=False, cutoff=True, block_size=MIB, independent_blocks=True), sample),
    (["/t8", "/b1", "/m8"], dict(memory_mb=8, block_size=MIB), code_sample),
    (["/p", "/t8", "/b1", "/m8"], dict(memory_mb=8, block_size=MIB, version=3), code_sample),
    (["/p", "/t8", "/b1", "/w1", "/m8"], dict(memory_mb=8, block_size=MIB, window=MIB, version=3), code_sample),
])
def test_compress_file_writes_the_programs_bytes(client, tmp_path, run_program, options, settings, make):
    source, data = make(tmp_path)
    run_program(*options, "source", "program.vsk", cwd=tmp_path)
    size = vask.dask.compress_file(client, source, tmp_path / "cluster.vsk", **settings)
    expected = (tmp_path / "program.vsk").read_bytes()
    assert (tmp_path / "cluster.vsk").read_bytes() == expected
    assert size == len(expected)


def test_a_version_other_than_long_ranges_is_refused(client, tmp_path):
    source, _ = sample(tmp_path, 1_000)
    for settings in (dict(version=1), dict(version=4), dict(version=3, independent_blocks=True)):
        with pytest.raises(vask.SettingsError, match="version"):
            vask.dask.compress_file(client, source, tmp_path / "packed.vsk", **settings)
        assert not (tmp_path / "packed.vsk").exists()


@pytest.mark.parametrize("version", VERSIONS)
def test_files_round_trip_at_any_block_size(client, tmp_path, version):
    source, data = sample(tmp_path, 400_001)
    for settings in [dict(version, memory_mb=4, block_size=65_536), dict(version, memory_mb=4, block_size=1_000_000)]:
        packed = tmp_path / "packed.vsk"
        vask.dask.compress_file(client, source, packed, **settings)
        assert packed.read_bytes() == vask.compress(data, **settings)
        assert vask.dask.decompress_file(client, packed, tmp_path / "restored") == len(data)
        assert (tmp_path / "restored").read_bytes() == data
    # An empty file, and a single-stream file.
    (tmp_path / "empty").write_bytes(b"")
    vask.dask.compress_file(client, tmp_path / "empty", tmp_path / "empty.vsk", memory_mb=4, **version)
    assert vask.decompress((tmp_path / "empty.vsk").read_bytes()) == b""
    (tmp_path / "single.vsk").write_bytes(vask.compress(data, memory_mb=4))
    vask.dask.decompress_file(client, tmp_path / "single.vsk", tmp_path / "single")
    assert (tmp_path / "single").read_bytes() == data


@pytest.mark.parametrize("version", VERSIONS)
def test_a_frame_failing_its_checksum_fails_the_call(client, tmp_path, version):
    source, data = sample(tmp_path, 300_000)
    packed = tmp_path / "packed.vsk"
    vask.dask.compress_file(client, source, packed, memory_mb=4, block_size=50_000, **version)
    middle = vask.list_file(packed).parts[3]
    damaged = bytearray(packed.read_bytes())
    damaged[middle.offset + middle.compressed_size // 2] ^= 0x20
    packed.write_bytes(damaged)
    (tmp_path / "restored").write_bytes(b"kept")
    with pytest.raises(vask.DamagedError):
        vask.dask.decompress_file(client, packed, tmp_path / "restored")
    assert (tmp_path / "restored").read_bytes() == b"kept"
    assert sorted(os.listdir(tmp_path)) == ["packed.vsk", "restored", "source"]


def make_tree(tree):
    """Files in folders, a link to a file and to a folder, and a FIFO: the links and the FIFO are
    skipped (never followed or opened, which would hang on the FIFO)."""
    (tree / "sub" / "deeper").mkdir(parents=True)
    files = {"a.txt": text_like(50_000, 1), "sub/b.bin": random_bytes(3_000, 2), "sub/deeper/c": b"",
             "sub/a.c": text_like(7_000, 3), "a.c": b"same stem as a.txt"}
    for name, data in files.items():
        (tree / name).write_bytes(data)
    (tree / "link-to-a").symlink_to(tree / "a.txt")
    (tree / "link-to-sub").symlink_to(tree / "sub", target_is_directory=True)
    os.mkfifo(tree / "sub" / "fifo")
    return files


def test_trees_both_ways(client, tmp_path, run_program):
    tree = tmp_path / "tree"
    files = make_tree(tree)
    with pytest.warns(UserWarning, match="3 entries skipped"):
        written = vask.dask.compress_tree(client, tree, tmp_path / "packed", memory_mb=4)
    assert sorted(os.path.relpath(path, tmp_path / "packed") for path in written) == \
        sorted(name + ".vsk" for name in files)
    assert sorted((os.path.relpath(path, tree), reason) for path, reason in written.skipped) == [
        ("link-to-a", "symbolic link"), ("link-to-sub", "symbolic link"), ("sub/fifo", "not a regular file")]
    for name, data in files.items():
        run_program("/m4", "-f", "--", str(tree / name), str(tmp_path / "program.vsk"), cwd=tmp_path)
        assert (tmp_path / "packed" / (name + ".vsk")).read_bytes() == (tmp_path / "program.vsk").read_bytes()

    (tmp_path / "packed" / "not-compressed").write_bytes(b"left alone")
    with pytest.warns(UserWarning, match="1 entries skipped"):
        restored = vask.dask.decompress_tree(client, tmp_path / "packed", tmp_path / "restored")
    assert sorted(os.path.relpath(path, tmp_path / "restored") for path in restored) == sorted(files)
    assert [os.path.basename(path) for path, _ in restored.skipped] == ["not-compressed"]
    for name, data in files.items():
        assert (tmp_path / "restored" / name).read_bytes() == data


def test_trees_refuse_existing_outputs_unless_forced(client, tmp_path):
    tree = tmp_path / "tree"
    files = make_tree(tree)
    # In place, as gzip -r works: outputs beside their sources.
    with pytest.warns(UserWarning):
        vask.dask.compress_tree(client, tree, tree, memory_mb=4, block_size=10_000)
    assert vask.decompress((tree / "a.txt.vsk").read_bytes()) == files["a.txt"]
    (tree / "sub" / "b.bin.vsk").write_bytes(b"kept")
    (tree / "a.c.vsk").unlink()
    with pytest.raises(FileExistsError, match="exist already"):
        vask.dask.compress_tree(client, tmp_path / "tree", tmp_path / "tree", memory_mb=4)
    # Nothing was written: not even the output that was missing.
    assert (tree / "sub" / "b.bin.vsk").read_bytes() == b"kept" and not (tree / "a.c.vsk").exists()
    with pytest.warns(UserWarning):
        vask.dask.compress_tree(client, tree, tree, memory_mb=4, force=True)
    assert vask.decompress((tree / "sub" / "b.bin.vsk").read_bytes()) == files["sub/b.bin"]

    # Restoring in place meets the sources themselves.
    with pytest.raises(FileExistsError):
        vask.dask.decompress_tree(client, tree, tree)
    (tree / "a.txt").write_bytes(b"changed")
    with pytest.warns(UserWarning):
        vask.dask.decompress_tree(client, tree, tree, force=True)
    assert (tree / "a.txt").read_bytes() == files["a.txt"]


@pytest.mark.parametrize("call", [vask.dask.compress_file, vask.dask.decompress_file])
def test_a_destination_that_is_the_source_is_refused(client, tmp_path, call):
    source = tmp_path / "data.vsk"
    source.write_bytes(vask.compress(b"precious", memory_mb=4))
    kept = source.read_bytes()
    os.link(source, tmp_path / "another-name")
    for destination in (source, tmp_path / "another-name", tmp_path / "." / "data.vsk"):
        with pytest.raises(ValueError, match="Source and destination are the same file."):
            call(client, source, destination)
    assert source.read_bytes() == kept


@pytest.mark.parametrize("name,packed,expected", CASES, ids=IDS)
def test_decompress_file_reads_the_behaviour_table(client, tmp_path, name, packed, expected):
    (tmp_path / "case.vsk").write_bytes(packed)

    def restore():
        vask.dask.decompress_file(client, tmp_path / "case.vsk", tmp_path / "restored")
        return (tmp_path / "restored").read_bytes()

    got = outcome(restore)
    # A worker's warning stays on the worker: the bytes are what count here.
    assert (got[0] if isinstance(got, tuple) else got) == (expected[0] if isinstance(expected, tuple) else expected)


@pytest.mark.parametrize("version", VERSIONS)
def test_a_killed_worker_is_survived(client, tmp_path, version):
    source, data = sample(tmp_path, 4 * MIB)
    pids = client.run(os.getpid)
    killed = []

    def kill_a_busy_worker(written, count):
        if killed:
            return
        busy = max(client.processing().items(), key=lambda item: len(item[1]))[0]
        os.kill(pids[busy], signal.SIGKILL)
        killed.append(busy)

    settings = dict(version, memory_mb=16, block_size=MIB // 4)
    vask.dask.compress_file(client, source, tmp_path / "cluster.vsk", progress=kill_a_busy_worker, **settings)
    assert killed
    assert (tmp_path / "cluster.vsk").read_bytes() == vask.compress(data, **settings)
    client.wait_for_workers(3, timeout=60)
    killed.clear()
    pids.update(client.run(os.getpid))
    vask.dask.decompress_file(client, tmp_path / "cluster.vsk", tmp_path / "restored", progress=kill_a_busy_worker)
    assert killed
    assert (tmp_path / "restored").read_bytes() == data
    client.wait_for_workers(3, timeout=60)


def test_a_source_that_changes_fails_the_call_and_keeps_the_destination(client, tmp_path):
    source, data = sample(tmp_path, 600_000)
    (tmp_path / "packed.vsk").write_bytes(b"kept")

    def grow(written, count):
        if written == 1:
            with open(source, "ab") as f:
                f.write(b"more")

    for version in ({}, dict(independent_blocks=True)):
        with pytest.raises(vask.SourceChangedError):
            vask.dask.compress_file(client, source, tmp_path / "packed.vsk", memory_mb=4, block_size=100_000,
                                    progress=grow, **version)
        assert (tmp_path / "packed.vsk").read_bytes() == b"kept"
        assert sorted(os.listdir(tmp_path)) == ["packed.vsk", "source"]
        source.write_bytes(data)
    # A long-range task is sent the digest of the block the client's match pass read: a block
    # that reads otherwise on the worker is refused.
    header = vask._vask.block_file_start(order=4, memory_mb=4, e8=True, cutoff=False, block_size=100_000, version=2)
    _, match_list, _ = vask._vask.LongRangeEncoder(header).prepare_block(data[:100_000])
    with pytest.raises(vask.SourceChangedError):
        vask.dask._encode_long_range_block(str(source), header, 0, 100_000, match_list,
                                           vask.dask._digest(data[1:100_001]))


def test_version_3_files_from_the_program_restore_on_every_path(client, tmp_path, run_program):
    data = code_like(3 * MIB, 3) + b"text after the code\n" * 1000
    (tmp_path / "source").write_bytes(data)
    run_program("/p", "/t2", "/b1", "/m8", "source", "program.vsk", cwd=tmp_path)
    packed = (tmp_path / "program.vsk").read_bytes()
    assert packed[6] == 3
    assert vask.decompress(packed) == data
    with vask.open(tmp_path / "program.vsk") as f:
        assert f.read() == data
    vask.dask.decompress_file(client, tmp_path / "program.vsk", tmp_path / "restored")
    assert (tmp_path / "restored").read_bytes() == data
