"""Makes Dask's worker processes know vask by name once the client's process has imported it.

fsspec's compression registry lives in each process, and a Dask worker reads a ``.vsk`` file
through the name "vask" alone (``dask.bag.read_text``, ``dask.dataframe.read_csv``), so each
worker must import vask before it opens one. Importing vask therefore:

* adds this module to Dask's ``distributed.client.preload`` setting, a documented hook, as
  soon as Dask's configuration is imported (at once if it is): every ``distributed.Client``
  made afterwards in the process runs ``dask_setup`` as it starts;
* registers the worker plugin at once on a client that already exists.

``dask_setup`` registers ``ImportVask``, a worker plugin whose setup imports vask. The
scheduler hands a plugin to every worker, those that join later and those restarted included,
so the whole cluster reads ``.vsk`` files. Nothing of fsspec or Dask is patched, and nothing
runs in a process that does not use Dask. Workers started by hand can do the same with
``dask worker --preload vask``.
"""

import sys

from vask._after_import import after_import

_PLUGIN_NAME = "vask-import"


def dask_setup(client):
    """Dask's preload hook, run on the client's event loop as it starts: returns the awaitable
    that registers the plugin, which Dask awaits."""
    from vask._dask_plugin import ImportVask

    return client._register_worker_plugin(plugin=ImportVask(), name=_PLUGIN_NAME, nanny=False)


def _add_preload():
    # From sys.modules: run as dask's package imports its configuration, before it binds the
    # name.
    config = sys.modules["dask.config"]
    preloads = list(config.get("distributed.client.preload", default=None) or [])
    if __name__ not in preloads:
        config.set({"distributed.client.preload": preloads + [__name__]})


def register():
    """Called when vask is imported: the preload setting once Dask's configuration is imported
    (at once if it is), and a client that exists already. Imports nothing of Dask itself."""
    after_import("dask.config", _add_preload)
    distributed = sys.modules.get("distributed")
    if distributed is None:
        return
    try:
        distributed.get_worker()
        return  # a worker's plugins come from its scheduler, this one included
    except ValueError:
        pass
    try:
        client = distributed.default_client()
    except ValueError:  # no client yet: the preload setting covers those to come
        return
    if client.asynchronous:
        return
    try:
        _register_on(client)
    except Exception as error:  # an import must not fail for a cluster that cannot be reached
        import warnings

        warnings.warn("vask could not register its worker plugin with the existing Dask client ({}); "
                      "workers may not read .vsk files by name".format(error), RuntimeWarning, stacklevel=3)


def _register_on(client):
    from distributed.protocol.pickle import dumps

    from vask._dask_plugin import ImportVask

    # Pickled here: vask is still being imported, and the client's event loop thread, which
    # pickles for register_worker_plugin, would wait for that import to end, and it for the loop.
    plugin = dumps(ImportVask())
    client.sync(client.scheduler.register_worker_plugin, plugin=plugin, name=_PLUGIN_NAME)
