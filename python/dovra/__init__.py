"""dovra: every file carried in Internet messages.

``extract(source, out_dir, **options)`` writes the files of a message (or of
the messages of an mbox, a maildir, a folder) into ``out_dir`` and returns
them as :class:`File` records; ``list(source, **options)`` tells the files and
the pieces of split content without writing anything, as ``dovra list
--json`` does; ``pending()`` the collections whose pieces wait on disk.

The options are the command's settings (``dovra --help``), by name:
``attachments_only`` (by Content-Disposition, as -a), ``named_parts``,
``raw_names``, ``keep_crlf``, ``text_lf``,
``keep_tnef``, ``no_decode=["uuencode", "yenc", "binhex", "tnef"]``, and for
``extract`` ``pending_max_bytes`` (an int or "500M", "2G") and
``pending_max_count``.

One call at a time: the core keeps process-wide state (its parser buffers,
the output-name counter), so the calls of one process, from any thread, are
serialised by one lock. The GIL is released while the core runs, so other
Python threads go on meanwhile (a file object's reads take it back). To work
in parallel use processes: any number may run at once, the collections on
disk are locked (see ``dovra.dask`` for archives on a cluster).
"""
from __future__ import annotations

import builtins
import os
import time
from dataclasses import dataclass, field
from typing import Any, BinaryIO, Iterable, List, Optional, Sequence, Tuple, Union

from . import _core
from ._inputs import walk

__all__ = ["File", "Piece", "Report", "Waiting", "DovraError", "extract", "list", "pending"]

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]

_FORMATS = ("uuencode", "yenc", "binhex", "tnef")
_FLAGS = ("attachments_only", "named_parts", "raw_names", "keep_crlf", "text_lf", "keep_tnef")
_EXTRACT_ONLY = ("pending_max_bytes", "pending_max_count")


@dataclass(frozen=True)
class File:
    """A file of a message: written (``path`` set) by extract, or one that
    list tells would be written (``path`` None). ``name`` is the file's name
    (None for a generated one in a listing); ``type`` its content type;
    ``part`` its part number ("1.2", as ``dovra list`` shows it; None for a
    file of a joined split message); ``problem`` why it was lost
    (``lost``), or how it differs from what its message announced (a
    checksum that does not match), else None."""

    message: str
    name: Optional[str]
    path: Optional[str]
    type: Optional[str]
    size: int
    part: Optional[str] = None
    problem: Optional[str] = None
    lost: bool = False


@dataclass(frozen=True)
class Piece:
    """A piece of split content that list tells: its kind (``type``:
    "message/partial", "application/x-uuencode", ...), the collection it
    belongs to (``id``: the message's id, the split file's name), its
    ``number`` and ``total`` (0 when the piece gives none) and its size as it
    came."""

    message: str
    type: str
    size: int
    id: str
    number: int
    total: int


@dataclass(frozen=True)
class Report:
    """A report of the library that no file stands for: ``name: reason``
    (a collection that could not be used, a piece given up, an input that
    could not be read)."""

    message: str
    name: str
    reason: str

    def __str__(self) -> str:
        return f"{self.name}: {self.reason}"


@dataclass(frozen=True)
class Waiting:
    """A collection waiting for pieces (``dovra pending --json``)."""

    directory: str
    pieces: Tuple[int, ...]
    description: bool
    total: Optional[int]
    age_seconds: Optional[int]
    interrupted: bool


class DovraError(Exception):
    """Something was lost or reported: ``files`` holds every file of the call
    (the lost ones and those with a problem among them), ``reports`` the
    reports that no file stands for. The call went on past each failure, as
    the command does, so everything else was written."""

    def __init__(self, files: Sequence[Union[File, Piece]], reports: Sequence[Report]):
        self.files = builtins.list(files)
        self.reports = builtins.list(reports)
        troubles = [f"{f.path or f.name}: {f.problem}" for f in self.files if isinstance(f, File) and f.problem]
        troubles += [str(r) for r in self.reports]
        super().__init__("; ".join(troubles[:5]) + (f" (and {len(troubles) - 5} more)" if len(troubles) > 5 else ""))


def _size(value: Union[int, str]) -> int:
    if isinstance(value, int) and not isinstance(value, bool) and value >= 0:
        return value
    if isinstance(value, str):
        text = value.strip()
        shift = {"k": 10, "m": 20, "g": 30}.get(text[-1:].lower(), 0)
        digits = text[:-1] if shift else text
        if digits.isdigit():
            return int(digits) << shift
    raise ValueError(f"pending_max_bytes takes a size such as 500M or 2G, not {value!r}")


def _options(options: dict, listing: bool) -> Any:
    o = _core.Options()
    for key, value in options.items():
        if key in _FLAGS:
            setattr(o, key, bool(value))
        elif key == "no_decode":
            names = [value] if isinstance(value, str) else builtins.list(value)
            for name in names:
                if name not in _FORMATS:
                    raise ValueError(f"no_decode takes {', '.join(_FORMATS)}, not {name!r}")
                setattr(o, "decode_" + name, False)
        elif key in _EXTRACT_ONLY and not listing:
            if key == "pending_max_bytes":
                o.pending_max_bytes = _size(value)
            else:
                if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= 0xFFFFFFFF:
                    raise ValueError(f"pending_max_count takes a number of collections, not {value!r}")
                o.pending_max_count = value
        else:
            raise TypeError(f"unknown option {key!r}" + (" for list" if key in _EXTRACT_ONLY else ""))
    return o


_dec = os.fsdecode


def _text(b: bytes) -> str:
    return b.decode("utf-8", "surrogateescape")


class _Collected:
    def __init__(self) -> None:
        self.files: List[File] = []
        self.listed: List[Union[File, Piece]] = []
        self.reports: List[Report] = []

    def add(self, result: tuple) -> None:
        files, listed, reports, _messages, input_error = result
        for message, path, size, lost, problem, type_, part in files:
            p = _dec(path)
            self.files.append(File(_dec(message), os.path.basename(p), p, _text(type_), size, _text(part) or None,
                                   _text(problem) or None, lost))
        for message, name, type_, size, piece, pid, number, total, part in listed:
            if piece:
                self.listed.append(Piece(_dec(message), _text(type_), size, _text(pid), number, total))
            else:
                self.listed.append(File(_dec(message), None if name is None else _dec(name), None, _text(type_), size,
                                        _text(part) or None))
        for message, name, reason in reports:
            self.reports.append(Report(_dec(message), _dec(name), _text(reason)))

    def input_failed(self, name: str, reason: str) -> None:
        self.reports.append(Report(name, name, reason))

    @property
    def failed(self) -> bool:
        return bool(self.reports) or any(f.problem for f in self.files)


def _run(source: Source, out_dir: Optional[bytes], opts: Any, into: _Collected, name: Optional[str]) -> None:
    if isinstance(source, (bytes, bytearray, memoryview)):
        into.add(_core.run_buffer(source, os.fsencode(name or "<bytes>"), out_dir, opts))
    elif isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        errors: List[Tuple[str, str]] = []
        for f in walk(path, errors):
            result = _core.run_path(os.fsencode(f.path), os.fsencode(f.path), 0, 0, 1, f.numbered, out_dir, opts)
            into.add(result)
            if result[4]:
                into.input_failed(f.path, result[4])
        for where, reason in errors:
            into.input_failed(where, reason)
    elif hasattr(source, "readinto") or hasattr(source, "read"):
        label = name or getattr(source, "name", None)
        label = label if isinstance(label, str) else "<stream>"
        into.add(_core.run_stream(source, os.fsencode(label), out_dir, opts))
    else:
        raise TypeError(f"source is a path, bytes or a binary file object, not {type(source).__name__}")


def _out_dir(out_dir: Union[str, "os.PathLike[str]"]) -> bytes:
    path = os.fspath(out_dir)
    if not path:
        raise ValueError("the output directory is empty")
    os.makedirs(path, exist_ok=True)
    return os.fsencode(path)


def extract(source: Source, out_dir: Union[str, "os.PathLike[str]"], *, name: Optional[str] = None,
            check: bool = True, **options: Any) -> List[File]:
    """Writes every file carried in `source` into `out_dir` (made with its
    parents if missing) and returns them in the order they were written.

    `source` is a path (a message file, an mbox, a maildir or a folder of
    such, as the command reads them: an mbox's messages are named PATH#N),
    bytes, or a binary file object read front to back as a stream; bytes and
    file objects hold one message, named `name` (default "<bytes>", or the
    file object's name). Each file is written under a temporary name and gets
    its own once complete. Pieces of split content wait on disk until their
    collection is complete, in this call or a later one (``pending()``).

    Raises :class:`DovraError` when a file was lost, a file's data was damaged
    or anything else was reported (with `check` false, returns the files
    anyway, problems on them, and drops those reports); OSError when
    `out_dir` cannot be made; an exception raised by the file object's read,
    after the core has dropped what it was reading.
    """
    opts = _options(options, listing=False)
    into = _Collected()
    _run(source, _out_dir(out_dir), opts, into, name)
    if check and into.failed:
        raise DovraError(into.files, into.reports)
    return into.files


def list(source: Source, *, name: Optional[str] = None, check: bool = True,
         **options: Any) -> List[Union[File, Piece]]:
    """The files `source` would give (path None) and its pieces of split
    content, in order, as ``dovra list --json`` tells them; nothing is
    written or stored. `source`, `name` and `check` as for :func:`extract`."""
    opts = _options(options, listing=True)
    into = _Collected()
    _run(source, None, opts, into, name)
    if check and into.reports:
        raise DovraError(into.listed, into.reports)
    return into.listed


def pending() -> List[Waiting]:
    """The collections of this user whose pieces wait on disk, in byte order
    of their directories, as ``dovra pending --json`` lists them. Raises
    OSError when the per-user directory cannot be read."""
    try:
        rows = _core.pending()
    except ValueError as e:
        raise OSError(str(e)) from None
    now = int(time.time())
    return [Waiting(_dec(directory), tuple(pieces), description, total or None,
                    now - newest if newest >= 0 else None, interrupted)
            for _name, directory, pieces, description, total, newest, interrupted in rows]
