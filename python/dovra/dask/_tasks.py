"""What runs on the workers: each task reads its messages in order through a
journal in the run's folder, so that a task run again after its worker died
takes the results of the messages already done, and reports, without reading
it again, the message its worker died on."""
from __future__ import annotations

import json
import os
from typing import Any, Dict, List, NamedTuple, Optional, Sequence, Tuple

from .. import _core, _options

DIED = "its worker died while reading it (not read again)"


class Unit(NamedTuple):
    """A file, or the byte range [start, end) of an mbox: the messages whose
    "From " line begins there."""
    order: Tuple[int, int]  # (input, file): the place of its file in input order
    path: str
    numbered: bool
    mbox: bool
    start: int
    end: int


class Ref(NamedTuple):
    """One message: a file, or the mbox message whose "From " line is at offset."""
    order: Tuple[int, int, int]  # (input, file, offset)
    path: str
    numbered: bool
    mbox: bool


def _worker() -> str:
    try:
        from distributed import get_worker
        return get_worker().address
    except (ImportError, ValueError):
        return "local"


def _read(ref: Ref, out_dir: Optional[str], opts: Any) -> tuple:
    return _core.run_path(os.fsencode(ref.path), os.fsencode(ref.path), ref.order[2], 1 if ref.mbox else 0, 1,
                          False, None if out_dir is None else os.fsencode(out_dir), opts)


def _entries(result: tuple, path: str) -> Dict[str, Any]:
    files, _listed, reports, _n, input_error = result
    out: Dict[str, Any] = {
        "files": [(os.fsdecode(path), size, lost, problem.decode("utf-8", "surrogateescape") or None)
                  for _m, path, size, lost, problem, _type, _part in files],
        "reports": [f"{os.fsdecode(name)}: {reason.decode('utf-8', 'surrogateescape')}"
                    for _m, name, reason in reports],
    }
    if input_error:
        out["reports"].append(f"{path}: {input_error}")
    return out


class Journal:
    """One line per event, appended and flushed: ["start", i] before message
    i is read, ["done", i, record] after."""

    def __init__(self, path: str):
        self.path = path
        self.done: Dict[int, Any] = {}
        self.died: set = set()
        started = set()
        try:
            with open(path, encoding="utf-8") as f:
                for line in f:
                    try:
                        event = json.loads(line)
                    except ValueError:
                        break  # a line cut short by the worker's death
                    if event[0] == "start":
                        started.add(event[1])
                    else:
                        self.done[event[1]] = event[2]
        except FileNotFoundError:
            pass
        self.died = started - set(self.done)
        self.file = open(path, "a", encoding="utf-8")

    def start(self, i: int) -> None:
        self.file.write(json.dumps(["start", i]) + "\n")
        self.file.flush()

    def finish(self, i: int, record: Any) -> None:
        self.file.write(json.dumps(["done", i, record]) + "\n")
        self.file.flush()

    def close(self) -> None:
        self.file.close()


def _messages(unit: Unit) -> List[Ref]:
    if not unit.mbox:
        return [Ref(unit.order + (0,), unit.path, unit.numbered, False)]
    from .._inputs import mbox_starts
    return [Ref(unit.order + (p,), unit.path, unit.numbered, True) for p in mbox_starts(unit.path, unit.start, unit.end)]


def read_partition(journal_path: str, units: Sequence[Unit], out_dir: str, options: Dict[str, Any]) -> List[dict]:
    """Each message of the units in order: listed, then extracted into
    out_dir unless it holds pieces of split content, which are left for
    their collection's task. A record per message."""
    opts = _options(options, listing=False)
    list_opts = _options({k: v for k, v in options.items() if k not in ("pending_max_bytes", "pending_max_count")},
                         listing=True)
    worker = _worker()
    refs = [r for u in units for r in _messages(u)]
    journal = Journal(journal_path)
    records = []
    os.makedirs(out_dir, exist_ok=True)
    for i, ref in enumerate(refs):
        record = journal.done.get(i)
        if record is None:
            record = {"ref": list(ref), "worker": worker, "pieces": [], "files": [], "reports": []}
            if i in journal.died:
                record["reports"] = [f"{ref.path}: {DIED}"]
            else:
                journal.start(i)
                listed = _read(ref, None, list_opts)
                record["pieces"] = sorted({pid.decode("utf-8", "surrogateescape")
                                           for _m, _n, _t, _s, piece, pid, _a, _b, _p in listed[1] if piece})
                if not record["pieces"]:
                    record.update(_entries(_read(ref, out_dir, opts), ref.path))
                journal.finish(i, record)
        records.append(record)
    journal.close()
    return records


def piece_records(records: Sequence[dict]) -> List[dict]:
    return [r for r in records if r["pieces"]]


def deliver(journal_path: str, groups: Sequence[Tuple[str, List[dict]]], out_dir: str,
            options: Dict[str, Any]) -> List[dict]:
    """The messages of each collection, in input order, extracted into
    out_dir: one task per group, so no collection is shared."""
    opts = _options(options, listing=False)
    worker = _worker()
    journal = Journal(journal_path)
    os.makedirs(out_dir, exist_ok=True)
    out = []
    i = 0
    for _key, members in groups:
        for member in sorted(members, key=lambda r: r["ref"][0]):
            record = journal.done.get(i)
            if record is None:
                ref = Ref(tuple(member["ref"][0]), *member["ref"][1:])
                record = {"ref": member["ref"], "worker": worker, "files": [], "reports": []}
                if i in journal.died:
                    record["reports"] = [f"{ref.path}: {DIED}"]
                else:
                    journal.start(i)
                    record.update(_entries(_read(ref, out_dir, opts), ref.path))
                    journal.finish(i, record)
            out.append(record)
            i += 1
    journal.close()
    return out
