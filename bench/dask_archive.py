#!/usr/bin/env python3
"""The Dask path over a generated archive: dovra.dask.extract_archive on a
LocalCluster of 1, 2 and 4 worker processes (one thread each), in one run.

  bench/dask_archive.py [--mb SIZE] [--workers 1,2,4] [--dir /tmp/dovra-dask-bench]

The archive (made once per size, seeded): an mbox and a maildir of typical
mail, text with small attachments (2-60 KB) and one large one (2-8 MB) in
forty, and message/partial series of 3 to 6 pieces scattered through both.
Prints, for each worker count, seconds, MB/s of input and the speed-up per
worker against one worker. Needs dovra installed (pip install .) and
python3-distributed.
"""
import argparse
import os
import random
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python", "tests"))
from messages import mbox, partial_series, payload, with_attachments  # noqa: E402


def make_archive(root, mb):
    done = os.path.join(root, f"archive-{mb}MB")
    if os.path.exists(os.path.join(done, "ok")):
        return done
    shutil.rmtree(done, ignore_errors=True)
    rnd = random.Random(mb)
    boxed, loose = [], []
    total, n = 0, 0
    while total < mb << 20:
        n += 1
        if n % 40 == 0:
            files = [(f"big{n}.bin", "application/octet-stream", payload(n, rnd.randint(2, 8) << 20))]
        else:
            files = [(f"a{n}-{k}.dat", "application/octet-stream", payload(n * 10 + k, rnd.randint(2, 60) << 10))
                     for k in range(rnd.randint(0, 3))]
        m = with_attachments(f"message {n}", "Hello,\n" + "some text of the message.\n" * rnd.randint(5, 200), files)
        messages = [m]
        if n % 25 == 0:
            messages = partial_series(m, rnd.randint(3, 6), f"bench-{n}@example.org")
        for piece in messages:
            (boxed if rnd.random() < 0.6 else loose).append(piece)
            total += len(piece)
    rnd.shuffle(boxed)
    os.makedirs(os.path.join(done, "maildir", "new"))
    os.makedirs(os.path.join(done, "maildir", "cur"))
    with open(os.path.join(done, "archive.mbox"), "wb") as f:
        f.write(mbox(boxed))
    for i, m in enumerate(loose):
        with open(os.path.join(done, "maildir", "cur", f"{i:06d}.eml"), "wb") as f:
            f.write(m)
    open(os.path.join(done, "ok"), "w").close()
    return done


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=512)
    ap.add_argument("--workers", default="1,2,4")
    ap.add_argument("--dir", default="/tmp/dovra-dask-bench")
    a = ap.parse_args()
    archive = make_archive(a.dir, a.mb)
    inputs = [os.path.join(archive, "archive.mbox"), os.path.join(archive, "maildir")]
    size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(archive) for f in fs)

    import distributed
    import dovra.dask
    base = None
    print(f"archive: {size / 1e6:.0f} MB, {os.cpu_count()} cores")
    for w in [int(x) for x in a.workers.split(",")]:
        out = os.path.join(a.dir, "out")
        shutil.rmtree(out, ignore_errors=True)
        # Fresh collections for each run: a completed series is remembered.
        os.environ["TMPDIR"] = os.path.join(a.dir, "collections")
        shutil.rmtree(os.environ["TMPDIR"], ignore_errors=True)
        os.makedirs(os.environ["TMPDIR"])
        with distributed.LocalCluster(n_workers=w, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, distributed.Client(cluster) as client:
            t = time.perf_counter()
            entries = dovra.dask.extract_archive(inputs, out, client, partition_bytes=32 << 20)
            s = time.perf_counter() - t
        files = sum(1 for e in entries if e.file)
        base = base or s
        print(f"workers {w}: {s:6.2f} s  {size / 1e6 / s:7.1f} MB/s  {files} files  "
              f"speed-up {base / s:4.2f} ({base / s / w:4.2f} per worker)")
        shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
