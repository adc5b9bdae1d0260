"""The Dask worker plugin that imports vask in each worker (see vask._dask_setup). A module of
its own, so that importing vask never imports distributed."""

from distributed.diagnostics.plugin import WorkerPlugin


class ImportVask(WorkerPlugin):
    """Imports vask as a worker starts, so that its fsspec registry knows "vask" and ".vsk"."""

    name = "vask-import"

    def setup(self, worker):
        import vask  # noqa: F401  (registers vask with fsspec)
