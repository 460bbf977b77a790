"""dovra.dask on a LocalCluster of 4 worker processes: split series whose
pieces are read on different workers, an mbox spread over workers in byte
ranges, and a message that kills its worker."""
import json
import os
import subprocess
import sys

import pytest

distributed = pytest.importorskip("distributed")

import dask
import dovra.dask
from conftest import CORPUS, SAMPLE, contents
from messages import hostile_content_type, mbox, partial_series, payload, with_attachments

# A worker is restarted past 95% of this (never paused); the hostile message
# takes ~170 MB on top of the ~50 MB a worker holds, the others a few MB.
WORKER_MEMORY = "200MB"
MEMORY_CONFIG = {"distributed.worker.memory.pause": False, "distributed.worker.memory.target": False,
                 "distributed.worker.memory.spill": False, "distributed.worker.memory.terminate": 0.95,
                 "logging": {"distributed.worker.memory": "error", "distributed.nanny.memory": "error"}}


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    saved = os.environ.get("TMPDIR")
    os.environ["TMPDIR"] = str(tmp_path_factory.mktemp("worker-collections"))
    with dask.config.set(MEMORY_CONFIG):
        cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                           memory_limit=WORKER_MEMORY, dashboard_address=None)
        c = distributed.Client(cluster)
        yield c
        c.close()
        cluster.close()
    if saved is None:
        del os.environ["TMPDIR"]
    else:
        os.environ["TMPDIR"] = saved


def archive(root, tag):
    """A maildir, an mbox and loose files, with two message/partial series
    and a uuencoded series (the corpus's, renamed) spread over them: the
    series' pieces lie in different partitions (one message each). The
    workers share one collections directory, where a completed series is
    remembered: each test's series have names of their own."""
    a_pieces = partial_series(with_attachments("A", "text", [("series-a.bin", "application/octet-stream",
                                                              payload(1, 60000))]), 3, f"a-{tag}@example.org")
    b_pieces = partial_series(with_attachments("B", "text", [("series-b.bin", "application/octet-stream",
                                                              payload(2, 60000))]), 4, f"b-{tag}@example.org")
    plain = [with_attachments(f"m{i}", f"From the desk of {i}\n", [(f"m{i}.bin", "application/octet-stream",
                                                                   payload(10 + i, 5000 + 100 * i))])
             for i in range(12)]
    maildir = root / "maildir"
    for sub in ("new", "cur", "tmp"):
        (maildir / sub).mkdir(parents=True)
    (maildir / "new" / "1.eml").write_bytes(a_pieces[2])
    (maildir / "new" / "2.eml").write_bytes(plain[0])
    (maildir / "cur" / "3.eml").write_bytes(b_pieces[0])
    box = root / "archive.mbox"
    box.write_bytes(mbox([plain[1], a_pieces[0], plain[2], b_pieces[2], plain[3], plain[4], b_pieces[1],
                          plain[5], a_pieces[1], plain[6]]))
    loose = root / "loose"
    loose.mkdir()
    (loose / "a.eml").write_bytes(plain[7])
    (loose / "b.eml").write_bytes(b_pieces[3])
    (loose / "c.eml").write_bytes(plain[8])
    uu = root / "uu"
    uu.mkdir()
    corpus = os.path.join(CORPUS, "scan_subject_order_2_3_1")
    for name in ("1_part2.eml", "2_part3.eml", "3_part1.eml"):
        with open(os.path.join(corpus, name), "rb") as f:
            (uu / name).write_bytes(f.read().replace(b"pic.bin", f"pic-{tag}.bin".encode()))
    return [str(maildir), str(box), str(loose), str(uu), SAMPLE]


@pytest.mark.parametrize("layout", ["shared", "partition"])
def test_archive_gives_what_the_command_gives(layout, client, tmp_path, command):
    inputs = archive(tmp_path, layout)
    entries = dovra.dask.extract_archive(inputs, tmp_path / "out", client, layout=layout, partition_bytes=1)
    want = command("extract", "-o", str(tmp_path / "want"), *inputs)

    got, expected = contents(tmp_path / "out"), contents(tmp_path / "want")
    assert sorted(got.values()) == sorted(expected.values())
    assert {n for n in got if not n.startswith("vq")} == {n for n in expected if not n.startswith("vq")}
    # The manifest in input order, each file with the message that made it.
    files = [(e.message, os.path.basename(e.file)) for e in entries if e.file]
    assert [m for m, _ in files] == [w["message"] for w in want]
    assert [n for _, n in files if not n.startswith("vq")] == \
        [os.path.basename(w["file"]) for w in want if not os.path.basename(w["file"]).startswith("vq")]
    assert not [e for e in entries if e.problem]
    # Each series' pieces were read on more than one worker, and delivered by one.
    for series in (f"a-{layout}@example.org", f"b-{layout}@example.org", f"pic-{layout}.bin"):
        read_on = {e.worker for e in entries if e.piece == series}
        assert len(read_on) > 1, series
    if layout == "partition":
        assert not [n for n in os.listdir(tmp_path / "out") if os.path.isfile(tmp_path / "out" / n)]


def test_an_mbox_spreads_over_workers(client, tmp_path, command):
    messages = [with_attachments(f"m{i}", "body\n\nFrom a line that looks like a separator\n",
                                 [(f"box{i}.bin", "application/octet-stream", payload(i, 40000))])
                for i in range(40)]
    box = tmp_path / "big.mbox"
    box.write_bytes(mbox(messages))
    entries = dovra.dask.extract_archive([box], tmp_path / "out", client, partition_bytes=200000)
    want = command("extract", "-o", str(tmp_path / "want"), str(box))
    named = [(e.message, os.path.basename(e.file)) for e in entries if e.file]
    assert [n for n in named if n[1].startswith("box")] == \
        [(w["message"], os.path.basename(w["file"])) for w in want if os.path.basename(w["file"]).startswith("box")]
    assert len(named) == len(want) == 80
    assert len({e.worker for e in entries}) > 1
    assert contents(tmp_path / "out")["box39.bin"] == payload(39, 40000)


def test_a_message_that_kills_its_worker_is_reported(client, tmp_path):
    good = [with_attachments(f"g{i}", "text", [(f"g{i}.bin", "application/octet-stream", payload(i, 3000))])
            for i in range(4)]
    folder = tmp_path / "in"
    folder.mkdir()
    for i, data in enumerate([good[0], good[1], hostile_content_type(), good[2], good[3]]):
        (folder / f"{i}.eml").write_bytes(data)
    # One partition: the task is run again past the message its worker died on.
    entries = dovra.dask.extract_archive([folder], tmp_path / "out", client, partition_bytes=1 << 30)
    problems = [(e.message, e.problem) for e in entries if e.problem]
    assert problems == [(str(folder / "2.eml"), f"{folder / '2.eml'}: {dovra.dask._tasks.DIED}")]
    names = sorted(os.path.basename(e.file) for e in entries if e.file and "/g" in e.file)
    assert names == ["g0.bin", "g1.bin", "g2.bin", "g3.bin"]
    client.wait_for_workers(4, timeout=120)  # the nanny has replaced the worker


def test_the_command_runs_on_a_scheduler(client, tmp_path):
    p = subprocess.run([sys.executable, "-m", "dovra.dask", "--scheduler", client.scheduler.address,
                        "-o", str(tmp_path / "out"), SAMPLE, os.path.join(CORPUS, "partial_order_3_1_2")],
                       capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    manifest = json.loads(p.stdout)
    assert [os.path.basename(e["file"]) for e in manifest if "file" in e][2:] == \
        ["chart.png", "Zoë résumé.txt", "notes.txt", "chart.bin"]
    assert all(e["worker"].startswith("tcp://") for e in manifest)
