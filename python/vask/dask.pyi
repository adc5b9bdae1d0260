from os import PathLike
from typing import Any, Callable, List, Optional, Tuple, Union

from distributed import Client

_Path = Union[str, PathLike[str]]

def compress_file(client: Client, source: _Path, destination: _Path, *, order: int = ..., memory_mb: int = ...,
                  e8: bool = ..., cutoff: bool = ..., block_size: Optional[int] = ...,
                  independent_blocks: bool = ..., window: Optional[int] = ..., version: Optional[int] = ...,
                  progress: Optional[Callable[[int, int], None]] = ...) -> int: ...
class TreeResult(List[str]):
    skipped: List[Tuple[str, str]]

def decompress_file(client: Client, source: _Path, destination: _Path, *, memlimit: Any = ...,
                    progress: Optional[Callable[[int, int], None]] = ...) -> int: ...
def compress_tree(client: Client, folder: _Path, destination_folder: _Path, *, order: int = ...,
                  memory_mb: int = ..., e8: bool = ..., cutoff: bool = ..., threads: Optional[int] = ...,
                  block_size: Optional[int] = ..., force: bool = ...) -> TreeResult: ...
def decompress_tree(client: Client, folder: _Path, destination_folder: _Path, *,
                    force: bool = ...) -> TreeResult: ...
