"""Archives on a Dask cluster: ``extract_archive(inputs, out_dir)`` and
``python3 -m dovra.dask --scheduler ADDRESS INPUT... -o OUT``.

The inputs (.eml files, mboxes, maildirs, folders of such, as the command
reads them) are cut into partitions: files together up to
`partition_bytes`, and a large mbox into byte ranges at message boundaries,
so one mbox spreads over the workers. Each partition is one task: every
message that is no piece of split content is extracted where it lands. The
pieces (message/partial by id, split postings by their collection's name,
as ``dovra.list`` tells them) are then grouped by collection with a shuffle
(dask.bag's groupby), and each group is delivered in input order by one
task, so no two workers ever share a collection and no lock service is
needed. The result is one manifest in input order.

A worker that dies while it reads a message (a message that takes more than
its memory limit, a crash) is replaced by the cluster; the task goes on
elsewhere with the messages it had not done, and that message is reported in
the manifest, not read again. Each task keeps a journal for this in a folder
``.dovra-dask-*`` inside `out_dir`, removed at the end.

`out_dir` must be one folder that every worker sees (a shared file system),
and so must the inputs. With ``layout="partition"`` each task writes into a
folder of its own inside it (``part-00000``, ..., ``collections-00000``,
...), else all write into `out_dir` itself, where a clashing name gets the
next free suffix (which one may differ from run to run).
"""
from __future__ import annotations

import os
import shutil
import uuid
import zlib
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

from .. import _options
from .._inputs import is_mbox, mbox_starts, walk
from ._tasks import Unit, deliver, piece_records, read_partition

__all__ = ["Entry", "extract_archive", "plan"]

PARTITION_BYTES = 64 << 20


@dataclass(frozen=True)
class Entry:
    """One line of the manifest: a file written (``file``, ``size``;
    ``lost`` and ``problem`` as for dovra.File), a piece of split content
    (``piece``: its collection; the worker that found it), or a report
    (``problem`` alone). ``message`` is the message's name (PATH, or PATH#N
    for an mbox's messages), ``worker`` the address of the worker that did
    it."""

    message: str
    worker: str
    file: Optional[str] = None
    size: int = 0
    lost: bool = False
    problem: Optional[str] = None
    piece: Optional[str] = None

    def as_json(self) -> Dict[str, Any]:
        out: Dict[str, Any] = {"message": self.message, "worker": self.worker}
        if self.file is not None:
            out.update(file=self.file, size=self.size)
        if self.piece is not None:
            out["piece"] = self.piece
        if self.problem is not None:
            out["error" if self.lost or self.file is None else "problem"] = self.problem
        return out


def plan(inputs: Iterable[Union[str, "os.PathLike[str]"]],
         partition_bytes: int = PARTITION_BYTES) -> Tuple[List[List[Unit]], List[Entry]]:
    """The partitions of the inputs, in input order, and an entry for each
    input or folder that cannot be read."""
    partitions: List[List[Unit]] = []
    errors: List[Entry] = []
    current: List[Unit] = []
    held = 0
    for i, given in enumerate(inputs):
        problems: List[Tuple[str, str]] = []
        path = os.fspath(given)
        if not os.path.exists(path):
            errors.append(Entry(path, "", problem=f"{path}: No such file or directory"))
            continue
        for k, f in enumerate(walk(path, problems)):
            try:
                size = os.path.getsize(f.path)
            except OSError as e:
                errors.append(Entry(f.path, "", problem=f"{f.path}: {e.strerror}"))
                continue
            mbox = is_mbox(f.path)
            if mbox and size > partition_bytes:
                if current:
                    partitions.append(current)
                    current, held = [], 0
                # Byte ranges of about partition_bytes, cut at message boundaries.
                cuts = [0]
                for start in mbox_starts(f.path, 0, size):
                    if start - cuts[-1] >= partition_bytes:
                        cuts.append(start)
                cuts.append(size + 1)
                partitions += [[Unit((i, k), f.path, f.numbered, True, a, b)] for a, b in zip(cuts, cuts[1:])]
                continue
            current.append(Unit((i, k), f.path, f.numbered, mbox, 0, size + 1))
            held += size
            if held >= partition_bytes:
                partitions.append(current)
                current, held = [], 0
        errors += [Entry(where, "", problem=f"{where}: {reason}") for where, reason in problems]
    if current:
        partitions.append(current)
    return partitions, errors


def _settle(client: Any, submit, count: int) -> List[Any]:
    """Runs `submit(i, attempt)` for each i and waits for all; a task whose
    workers died (KilledWorker) is submitted again: its journal carries it on
    past the message it died on."""
    from distributed import as_completed
    from distributed.scheduler import KilledWorker

    results: List[Any] = [None] * count
    which = {}
    attempts = [0] * count
    pending = as_completed()
    for i in range(count):
        f = submit(i, 0)
        which[f.key] = i
        pending.add(f)
    for f in pending:
        i = which.pop(f.key)
        try:
            results[i] = f.result()
        except KilledWorker:
            attempts[i] += 1
            g = submit(i, attempts[i])
            which[g.key] = i
            pending.add(g)
    return results


def _roots(id_sets: Iterable[Sequence[str]]) -> Dict[str, str]:
    """Collections that one message holds pieces of must be delivered by one
    task: each id of such a message mapped to one id of its set."""
    parent: Dict[str, str] = {}

    def find(x: str) -> str:
        while parent.setdefault(x, x) != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    for ids in id_sets:
        for other in ids[1:]:
            a, b = find(ids[0]), find(other)
            if a != b:
                parent[max(a, b)] = min(a, b)
    return {x: find(x) for x in parent}


def _group_key(roots: Dict[str, str]):
    # A number, not the id: the shuffle places keys by hash(), and a str's
    # hash differs from one worker process to the next. Ids that share a
    # number share a task, which only costs parallelism.
    def key(record: dict) -> int:
        first = record["pieces"][0]
        return zlib.crc32(roots.get(first, first).encode("utf-8", "surrogateescape"))
    return key


def _message_names(records: Sequence[dict]) -> Dict[tuple, str]:
    """PATH, or PATH#N for the N-th message of an mbox given as a file."""
    by_file: Dict[tuple, List[int]] = {}
    for r in records:
        order, path, numbered, mbox = r["ref"]
        if mbox and numbered:
            by_file.setdefault(tuple(order[:2]), []).append(order[2])
    rank = {k: {off: n + 1 for n, off in enumerate(sorted(set(v)))} for k, v in by_file.items()}
    names = {}
    for r in records:
        order, path, numbered, mbox = r["ref"]
        o = tuple(order)
        names[o] = f"{path}#{rank[o[:2]][o[2]]}" if mbox and numbered else path
    return names


def extract_archive(inputs: Iterable[Union[str, "os.PathLike[str]"]], out_dir: Union[str, "os.PathLike[str]"],
                    client: Any = None, *, layout: str = "shared", partition_bytes: int = PARTITION_BYTES,
                    **options: Any) -> List[Entry]:
    """Extracts every message of `inputs` on the cluster of `client` (None:
    the current client, else a LocalCluster for the call) into `out_dir`,
    and returns the manifest: every file, piece and report, each with its
    message and its worker, in input order. `layout` is "shared" (every task
    writes into `out_dir`) or "partition" (a folder per task inside it);
    the options are dovra.extract's."""
    if layout not in ("shared", "partition"):
        raise ValueError(f"layout is 'shared' or 'partition', not {layout!r}")
    _options(options, listing=False)  # refuses unknown ones before any work
    out = os.path.abspath(os.fspath(out_dir))
    os.makedirs(out, exist_ok=True)
    own = None
    if client is None:
        from distributed import Client, LocalCluster
        try:
            from distributed import default_client
            client = default_client()
        except ValueError:
            own = Client(LocalCluster(processes=True, threads_per_worker=1))
            client = own
    run_dir = os.path.join(out, ".dovra-dask-" + uuid.uuid4().hex[:12])
    os.makedirs(run_dir)
    import dask
    try:
        # No source code of the caller kept with each of the many submits.
        with dask.config.set({"distributed.diagnostics.computations.max-history": 0}):
            return _extract(client, inputs, out, run_dir, layout, partition_bytes, options)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)
        if own is not None:
            cluster = own.cluster
            own.close()
            cluster.close()


def _extract(client, inputs, out, run_dir, layout, partition_bytes, options) -> List[Entry]:
    import dask
    import dask.bag as db

    partitions, errors = plan(inputs, partition_bytes)
    workers = sorted(client.scheduler_info()["workers"]) or [None]

    def folder(kind: str, i: int) -> str:
        return os.path.join(out, f"{kind}-{i:05d}") if layout == "partition" else out

    def submit_partition(i: int, attempt: int):
        # Spread over the workers in turn; stealing may still move them.
        return client.submit(read_partition, os.path.join(run_dir, f"part-{i:05d}"), partitions[i],
                             folder("part", i), options, key=f"dovra-part-{i}-{attempt}-{uuid.uuid4().hex[:8]}",
                             workers=[workers[i % len(workers)]] if workers[0] else None,
                             allow_other_workers=True, pure=False)

    read = _settle(client, submit_partition, len(partitions))
    records = [r for part in read for r in part]

    # The shuffle: the records of the piece messages (small: a message's
    # place, never its bytes), grouped by collection on the workers.
    piece_bag = db.from_delayed([dask.delayed(piece_records)(part) for part in client.scatter(read)])
    roots = _roots(r["pieces"] for r in records if len(r["pieces"]) > 1)
    groups_parts = max(1, min(len(workers), sum(1 for r in records if r["pieces"])))
    grouped = piece_bag.groupby(_group_key(roots), shuffle="tasks", npartitions=groups_parts)
    group_futures = client.compute(grouped.to_delayed())

    def submit_delivery(i: int, attempt: int):
        return client.submit(deliver, os.path.join(run_dir, f"collections-{i:05d}"), group_futures[i],
                             folder("collections", i), options,
                             key=f"dovra-collections-{i}-{attempt}-{uuid.uuid4().hex[:8]}", pure=False)

    delivered = _settle(client, submit_delivery, len(group_futures))
    by_ref = {tuple(r["ref"][0]): r for part in delivered for r in part}

    names = _message_names(records)
    entries: List[Entry] = list(errors)
    for r in sorted(records, key=lambda r: tuple(r["ref"][0])):
        o = tuple(r["ref"][0])
        name = names[o]
        for pid in r["pieces"]:
            entries.append(Entry(name, r["worker"], piece=pid))
        done = by_ref.get(o, r)
        for path, size, lost, problem in done["files"]:
            entries.append(Entry(name, done["worker"], file=path, size=size, lost=lost, problem=problem))
        for text in r["reports"] + (done["reports"] if done is not r else []):
            entries.append(Entry(name, done["worker"] if done is not r else r["worker"], problem=text))
    return entries
