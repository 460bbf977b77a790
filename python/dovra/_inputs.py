"""What an input names, read as the dovra command reads it: a message file,
an mbox (a file that begins with a "From " line), a maildir (new/ then cur/),
or a folder of such, recursively (byte order; names beginning with "." and
symbolic links skipped)."""
from __future__ import annotations

import os
from typing import Iterator, List, NamedTuple, Tuple

FOLDER_DEPTH_MAX = 64  # deeper folders are not entered (a loop of bind mounts)
FROM = b"From "


class InputFile(NamedTuple):
    path: str
    numbered: bool  # an mbox's messages are named PATH#N (not a maildir's files)


def _is_maildir(path: str) -> bool:
    return os.path.isdir(os.path.join(path, "cur")) and os.path.isdir(os.path.join(path, "new"))


def _names(path: str, errors: List[Tuple[str, str]]) -> List[str]:
    try:
        names = [n for n in os.listdir(os.fsencode(path)) if not n.startswith(b".")]
    except OSError as e:
        errors.append((path, e.strerror or str(e)))
        return []
    return [os.fsdecode(n) for n in sorted(names)]


def _maildir(path: str, errors: List[Tuple[str, str]]) -> Iterator[InputFile]:
    for sub in ("new", "cur"):
        subdir = os.path.join(path, sub)
        for name in _names(subdir, errors):
            p = os.path.join(subdir, name)
            if os.path.isfile(p):
                yield InputFile(p, False)


def _folder(path: str, depth: int, errors: List[Tuple[str, str]]) -> Iterator[InputFile]:
    for name in _names(path, errors):
        p = os.path.join(path, name)
        if os.path.islink(p):
            continue
        if os.path.isdir(p):
            if _is_maildir(p):
                yield from _maildir(p, errors)
            elif depth < FOLDER_DEPTH_MAX:
                yield from _folder(p, depth + 1, errors)
        elif os.path.isfile(p):
            yield InputFile(p, True)


def walk(path: str, errors: List[Tuple[str, str]]) -> Iterator[InputFile]:
    """The files `path` names, in the order the command reads them; folders
    that cannot be read are appended to `errors` as (path, reason)."""
    if os.path.isdir(path):
        yield from (_maildir(path, errors) if _is_maildir(path) else _folder(path, 0, errors))
    else:
        yield InputFile(path, True)


def is_mbox(path: str) -> bool:
    try:
        with open(path, "rb") as f:
            return f.read(len(FROM)) == FROM
    except OSError:
        return False


CHUNK = 1 << 24


def mbox_starts(path: str, start: int, end: int) -> List[int]:
    """The offsets in [start, end) of the "From " lines that begin an mbox's
    messages, as the command splits it: the file's first line, and every
    "From " line after an empty line ("\\n" or "\\r\\n")."""
    starts: List[int] = []
    with open(path, "rb") as f:
        if start == 0:
            starts.append(0)
        # A boundary at p is told by the bytes [p-3, p+5).
        pos = max(0, start - 3)
        f.seek(pos)
        carry = b""
        base = pos
        while base < end:
            block = f.read(CHUNK)
            if not block:
                break
            data = carry + block
            for pattern, lead in ((b"\n\nFrom ", 2), (b"\n\r\nFrom ", 3)):
                i = data.find(pattern)
                while i >= 0:
                    p = base - len(carry) + i + lead
                    if start <= p < end and p > 0:
                        starts.append(p)
                    i = data.find(pattern, i + 1)
            carry = data[-8:]
            base += len(block)
    return sorted(set(starts))
