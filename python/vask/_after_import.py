"""Runs an action once a module has been imported: at once when it is already, else right after
its own code has run, whenever the process imports it.

vask registers itself with fsspec and Dask. Importing them to do so would cost every process
that imports vask some 70 ms and 20 MiB, most of them never using either; waiting for their
import costs nothing, and the registration is in place before any of their calls can run. The
finder below does the waiting: it answers for the awaited names alone, lets the other finders
locate the module, and wraps its loader so that the actions follow the module's code.
"""

import importlib.abc
import sys
import threading
import warnings


class _ThenLoader(importlib.abc.Loader):
    """A module's own loader, and the actions after its code."""

    def __init__(self, loader, actions):
        self._loader = loader
        self._actions = actions

    def create_module(self, found):
        return self._loader.create_module(found)

    def exec_module(self, module):
        self._loader.exec_module(module)
        actions, self._actions = self._actions, []
        for action in actions:
            _run(action)

    def __getattr__(self, name):  # get_source, get_resource_reader, is_package, ...
        return getattr(self._loader, name)


def _run(action):
    """An action's failure must not fail the import that ran it, nor vask's."""
    try:
        action()
    except Exception as error:
        warnings.warn("vask could not register with {}: {}".format(getattr(action, "__qualname__", action), error),
                      RuntimeWarning, stacklevel=2)


class _AfterImport(importlib.abc.MetaPathFinder):
    def __init__(self):
        self._actions = {}
        self._lock = threading.Lock()

    def add(self, name, action):
        with self._lock:
            if name not in sys.modules:
                self._actions.setdefault(name, []).append(action)
                if self not in sys.meta_path:
                    sys.meta_path.insert(0, self)
                return
        _run(action)

    def find_spec(self, name, path=None, target=None):
        with self._lock:
            actions = self._actions.pop(name, None)
        if actions is None:
            return None
        for finder in list(sys.meta_path):
            find = getattr(finder, "find_spec", None)
            if finder is self or find is None:
                continue
            found = find(name, path, target)
            if found is not None:
                break
        else:
            return None
        if found.loader is None or not hasattr(found.loader, "exec_module"):
            return found  # a namespace package or an old-style loader: nothing to follow
        found.loader = _ThenLoader(found.loader, actions)
        return found


_finder = _AfterImport()


def after_import(name, action):
    """Calls ``action()`` once module ``name`` is imported (at once if it is already)."""
    _finder.add(name, action)
