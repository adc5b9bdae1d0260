# vask found by name: its package metadata, fsspec's compression registry (by name and by the
# .vsk extension), tarfile and shutil through vask.open, and Dask's worker processes on a
# LocalCluster reading .vsk files through fsspec (dask.bag, dask.dataframe).
import importlib.metadata
import io
import os
import shutil
import subprocess
import sys
import tarfile

import pytest

import vask
from conftest import text_like

SMALL = dict(order=6, memory_mb=2)


def test_the_package_metadata_names_vask():
    assert importlib.metadata.version("vask") == vask.__version__
    (entry,) = [e for e in importlib.metadata.entry_points(group="fsspec.compression") if e.name == "vask"]
    assert entry.load() is vask._open_for_fsspec


def test_vask_waits_for_fsspec_and_dask_to_be_imported():
    # A process that uses neither pays nothing for them; one that imports them later is served.
    code = """if True:
        import sys, vask
        print(sorted(m for m in sys.modules if m.split(".")[0] in ("fsspec", "dask", "distributed")))
        import fsspec
        print(fsspec.utils.infer_compression("x.csv.vsk"))
        import dask
        print(dask.config.get("distributed.client.preload"))
    """
    result = subprocess.run([sys.executable, "-W", "error", "-c", code], capture_output=True, text=True, check=True,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert result.stdout.split("\n")[:3] == ["[]", "vask", "['vask._dask_setup']"]


def test_fsspec_opens_vsk_by_name_and_by_extension(tmp_path):
    fsspec = pytest.importorskip("fsspec")
    data = text_like(50_000, 41)
    path = tmp_path / "data.txt.vsk"
    with fsspec.open(str(path), "wb", compression="vask") as f:
        f.write(data)
    assert path.read_bytes() == vask.compress(data)
    with fsspec.open(str(path), "rb", compression="vask") as f:
        assert f.read() == data
    with fsspec.open(str(path), "rb", compression="infer") as f:
        assert f.read() == data
    with fsspec.open(str(path), "rt", compression="infer", encoding="utf-8") as f:
        assert f.readline() == data.decode()[:data.index(b"\n") + 1]
    assert fsspec.utils.infer_compression("x.csv.vsk") == "vask"
    assert "vask" in fsspec.available_compressions()


def test_tarfile_and_shutil_through_vask_open(tmp_path):
    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True)
    (tree / "a.txt").write_bytes(text_like(20_000, 42))
    (tree / "sub" / "b.bin").write_bytes(bytes(range(256)) * 10)
    archive = tmp_path / "tree.tar.vsk"
    with vask.open(archive, "wb", **SMALL) as f, tarfile.open(fileobj=f, mode="w|") as tar:
        tar.add(tree, arcname="tree")
    with vask.open(archive) as f, tarfile.open(fileobj=f, mode="r|") as tar:
        assert sorted(member.name for member in tar) == ["tree", "tree/a.txt", "tree/sub", "tree/sub/b.bin"]
    with vask.open(archive) as f, tarfile.open(fileobj=f, mode="r:") as tar:  # seeking, too
        assert tar.extractfile("tree/sub/b.bin").read() == (tree / "sub" / "b.bin").read_bytes()

    shutil.unpack_archive(archive, tmp_path / "unpacked")
    for name in ("a.txt", "sub/b.bin"):
        assert (tmp_path / "unpacked" / "tree" / name).read_bytes() == (tree / name).read_bytes()
    assert any(name == "vsktar" for name, _, _ in shutil.get_unpack_formats())

    made = shutil.make_archive(str(tmp_path / "made"), "vsktar", root_dir=tmp_path, base_dir="tree")
    assert made == str(tmp_path / "made.tar.vsk")
    assert vask.list_file(made).format == "single-stream"
    shutil.unpack_archive(made, tmp_path / "again")
    assert (tmp_path / "again" / "tree" / "sub" / "b.bin").read_bytes() == (tree / "sub" / "b.bin").read_bytes()


def test_shutil_refuses_members_outside_the_folder(tmp_path):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w") as tar:
        info = tarfile.TarInfo("../escaped")
        info.size = 3
        tar.addfile(info, io.BytesIO(b"bad"))
    (tmp_path / "bad.tar.vsk").write_bytes(vask.compress(buffer.getvalue(), **SMALL))
    with pytest.raises(Exception):
        shutil.unpack_archive(tmp_path / "bad.tar.vsk", tmp_path / "out")
    assert not (tmp_path / "escaped").exists()


# ---- Dask's worker processes ----

@pytest.fixture(scope="module")
def cluster_client():
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=50)
    with distributed.Client(cluster) as client:
        yield client
    cluster.close()


def _fsspec_knows_vask():
    import fsspec.compression

    return "vask" in fsspec.compression.compr


@pytest.mark.cluster
def test_workers_know_vask_once_the_client_imported_it(cluster_client):
    assert all(cluster_client.run(_fsspec_knows_vask).values())
    # A worker that joins later is told too.
    cluster_client.cluster.scale(3)
    cluster_client.wait_for_workers(3, timeout=120)
    assert list(cluster_client.run(_fsspec_knows_vask).values()) == [True] * 3


@pytest.mark.cluster
def test_dask_bag_and_dataframe_read_vsk_files(cluster_client, tmp_path):
    import dask.bag
    import dask.dataframe

    lines = {}
    (tmp_path / "data").mkdir()
    for n in range(3):
        text = "".join("line {} of file {}\n".format(i, n) for i in range(2_000))
        lines[n] = text
        (tmp_path / "data" / "part{}.vsk".format(n)).write_bytes(vask.compress(text.encode(), **SMALL))
    bag = dask.bag.read_text(str(tmp_path / "data" / "*.vsk"))
    assert bag.npartitions == 3
    assert sorted(bag.compute()) == sorted(line for text in lines.values() for line in text.splitlines(True))

    for n in range(3):
        csv = "key,value\n" + "".join("{},{}\n".format(i, i * n) for i in range(1_000))
        (tmp_path / "table{}.csv.vsk".format(n)).write_bytes(vask.compress(csv.encode(), **SMALL))
    frame = dask.dataframe.read_csv(str(tmp_path / "*.csv.vsk"), blocksize=None)
    assert frame.npartitions == 3  # one partition per file, as with gzip
    assert int(frame["value"].sum().compute()) == sum(i * n for n in range(3) for i in range(1_000))
    assert int(dask.dataframe.read_csv(str(tmp_path / "table1.csv.vsk"), compression="vask",
                                       blocksize=None)["key"].count().compute()) == 1_000


@pytest.mark.cluster
def test_a_client_made_before_vask_was_imported_is_told_too():
    pytest.importorskip("distributed")
    code = """if True:
        import distributed
        def knows():
            import fsspec.compression
            return "vask" in fsspec.compression.compr
        with distributed.LocalCluster(n_workers=1, processes=True, dashboard_address=None, silence_logs=50) as c, \\
                distributed.Client(c) as client:
            before = list(client.run(knows).values())
            import vask
            print(before, list(client.run(knows).values()))
    """
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, timeout=600,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert result.stdout.split("\n")[0] == "[False] [True]"
