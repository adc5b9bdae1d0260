import io
from dataclasses import dataclass
from os import PathLike
from typing import IO, List, Literal, Optional, TextIO, Tuple, Union, overload

from vask._vask import (
    DamagedError as DamagedError,
    Error as Error,
    MemoryLimitError as MemoryLimitError,
    NotCompressedError as NotCompressedError,
    OutOfMemoryError as OutOfMemoryError,
    SettingsError as SettingsError,
    SourceChangedError as SourceChangedError,
    StreamError as StreamError,
    TooLargeError as TooLargeError,
)

_Buffer = Union[bytes, bytearray, memoryview]
_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]

__version__: str
DEFAULT_BLOCK_SIZE: int
DEFAULT_WINDOW: int
DEFAULT_LONG_RANGE_VERSION: int
# None or 0: the default (three quarters of the memory); "max": no limit; otherwise bytes.
_MemoryLimit = Union[None, int, Literal["max"]]

class IgnoredDataWarning(UserWarning): ...

def compress(data: _Buffer, *, order: int = ..., memory_mb: int = ..., e8: bool = ..., cutoff: bool = ...,
             threads: Optional[int] = ..., block_size: Optional[int] = ..., independent_blocks: bool = ...,
             window: Optional[int] = ..., version: Optional[int] = ...) -> bytes: ...
def decompress(data: _Buffer, *, memlimit: _MemoryLimit = ..., threads: Optional[int] = ...) -> bytes: ...

class Compressor:
    def __init__(self, *, order: int = ..., memory_mb: int = ..., e8: bool = ..., cutoff: bool = ...,
                 block_size: Optional[int] = ..., threads: Optional[int] = ..., independent_blocks: bool = ...,
                 window: Optional[int] = ..., version: Optional[int] = ...) -> None: ...
    def compress(self, data: _Buffer) -> bytes: ...
    def flush(self) -> bytes: ...

class Decompressor:
    def __init__(self, *, memlimit: _MemoryLimit = ..., threads: Optional[int] = ...) -> None: ...
    def decompress(self, data: _Buffer, max_length: int = ...) -> bytes: ...
    def end_input(self, max_length: int = ...) -> bytes: ...
    @property
    def eof(self) -> bool: ...
    @property
    def needs_input(self) -> bool: ...
    @property
    def unused_data(self) -> bytes: ...

@dataclass(frozen=True)
class Part:
    offset: int
    compressed_size: int
    original_size: int
    stored: bool
    checksummed: bool

@dataclass(frozen=True)
class Listing:
    format: str
    version: int
    order: int
    memory_mb: int
    e8: bool
    cutoff: bool
    block_size: int
    compressed_size: int
    original_size: int
    parts: List[Part]
    window: int = ...
    offset: int = ...
    complete: bool = ...
    @property
    def ratio(self) -> float: ...

@dataclass(frozen=True)
class Concatenation(Listing):
    files: Tuple[Listing, ...] = ...
    padding_size: int = ...
    ignored_size: int = ...
    @property
    def total_compressed_size(self) -> int: ...
    @property
    def total_original_size(self) -> int: ...
    @property
    def total_ratio(self) -> float: ...

def list_file(file: Union[_Path, IO[bytes]], *, memlimit: _MemoryLimit = ...) -> Concatenation: ...

class VaskFile(io.BufferedIOBase):
    def __init__(self, filename: Union[_Path, IO[bytes]], mode: str = ..., *, order: int = ...,
                 memory_mb: int = ..., e8: bool = ..., cutoff: bool = ..., block_size: Optional[int] = ...,
                 threads: Optional[int] = ..., memlimit: _MemoryLimit = ..., independent_blocks: bool = ...,
                 window: Optional[int] = ..., version: Optional[int] = ...) -> None: ...
    def peek(self, size: int = ...) -> bytes: ...
    def read(self, size: Optional[int] = ...) -> bytes: ...
    def read1(self, size: int = ...) -> bytes: ...
    def readline(self, size: Optional[int] = ...) -> bytes: ...
    def write(self, data: _Buffer) -> int: ...  # type: ignore[override]
    def seek(self, offset: int, whence: int = ...) -> int: ...
    def tell(self) -> int: ...

@overload
def open(filename: Union[_Path, IO[bytes]], mode: Literal["r", "rb", "w", "wb", "x", "xb", "a", "ab"] = ..., *,
         order: int = ..., memory_mb: int = ..., e8: bool = ..., cutoff: bool = ..., block_size: Optional[int] = ...,
         threads: Optional[int] = ..., memlimit: _MemoryLimit = ..., independent_blocks: bool = ...,
         window: Optional[int] = ..., version: Optional[int] = ..., encoding: None = ..., errors: None = ..., newline: None = ...) -> VaskFile: ...
@overload
def open(filename: Union[_Path, IO[bytes]], mode: Literal["rt", "wt", "xt", "at"], *, order: int = ...,
         memory_mb: int = ..., e8: bool = ..., cutoff: bool = ..., block_size: Optional[int] = ...,
         threads: Optional[int] = ..., memlimit: _MemoryLimit = ..., independent_blocks: bool = ...,
         window: Optional[int] = ..., version: Optional[int] = ..., encoding: Optional[str] = ..., errors: Optional[str] = ...,
         newline: Optional[str] = ...) -> TextIO: ...
