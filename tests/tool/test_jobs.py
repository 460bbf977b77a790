#!/usr/bin/env python3
"""dovra extract -j N and list -j N: test_jobs.py DOVRA CORPUS [--sanitized].

The same files, contents, manifest order and exit status as one worker and
as one process, on the corpus and on mboxes of split series; a message that
passes --max-memory or --timeout, or whose worker is killed, is reported
and the run goes on. --sanitized: the build's address space is a
sanitizer's, which no memory limit can hold (the memory case is skipped).
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

import tooltest

DOVRA = None
CORPUS = None
SANITIZED = False

GENERATED = re.compile(r"^vq[^.]*")
WINE_NOISE = re.compile(rb"^([0-9a-f]{4}:(fixme|err|warn|trace|info):|wine: )")
NUMBER = re.compile(r"-\d+(?=(\.[^.]*)?$)")


def canonical(name):
    """A file's name with what may differ between runs taken out: a
    generated stem ("vq..."), the number a clashing name gets before its
    extension (and so how far a name too long for the path is shortened to
    make room for it)."""
    name = GENERATED.sub("@generated", name)
    return (NUMBER.sub("", name, count=1) or name)[:200]


def tree(top):
    """{canonical name: sorted contents} of the files under `top`."""
    found = {}
    for root, _, files in os.walk(top):
        for f in files:
            with open(os.path.join(root, f), "rb") as fh:
                rel = os.path.relpath(os.path.join(root, f), top)
                found.setdefault(canonical(rel), []).append(fh.read())
    return {k: sorted(v) for k, v in found.items()}


def entries_of(out):
    """The entries of a --json document (version 1) but its summary, each
    without its "kind"."""
    doc = json.loads(out)
    assert doc["dovra_json"] == 1, doc
    return [{k: v for k, v in e.items() if k != "kind"} for e in doc["entries"] if e["kind"] != "summary"]


def manifest(out):
    """The --json manifest, each path canonical."""
    entries = entries_of(out)
    for e in entries:
        for key in ("file", "name"):
            if e.get(key):
                e[key] = canonical(os.path.basename(e[key]))
        if "error" in e:
            e["error"] = re.sub(r"/vq[^./]*", "/@generated", e["error"])
    return entries


def mbox(messages):
    """An mbox of `messages` (bytes), "From " lines in bodies quoted."""
    out = b""
    for i, m in enumerate(messages):
        body = re.sub(rb"(?m)^(>*From )", rb">\1", m)
        out += b"From sender%d@example.org Sat Jan  2 03:00:00 2027\n" % i + body
        if not out.endswith(b"\n"):
            out += b"\n"
        out += b"\n"
    return out


def corpus_messages(case):
    d = os.path.join(CORPUS, case)
    found = []
    for n in sorted(os.listdir(d)):
        if n.endswith(".eml"):
            with open(os.path.join(d, n), "rb") as f:
                found.append(f.read())
    return found


def plain(name, text):
    return (b"From: a@example.org\nSubject: %s\nContent-Type: multipart/mixed; boundary=XX\n\n"
            b"--XX\nContent-Type: text/plain\n\n%s\n--XX\nContent-Type: application/octet-stream; name=%s\n"
            b"Content-Transfer-Encoding: base64\n\nQUJDREVGR0g=\n--XX--\n" % (name, text, name))


def nested_dashes(megabytes, first=False):
    """200 multiparts open, then lines of "--" (each compared with the 200
    boundaries: the slowest input there is, about 5 MB/s); `first`: the
    outermost begins with a part first.txt."""
    head = b"".join(b"Content-Type: multipart/mixed; boundary=\"b%03d\"\n\n--b%03d\n" % (i, i) for i in range(200))
    if first:
        head = head.replace(b"--b000\n", b"--b000\nContent-Type: text/plain; name=first.txt\n\nfirst\n--b000\n", 1)
    return head + b"Content-Type: text/plain\n\n" + b"--\n" * (megabytes << 19)


def semicolons():
    """A Content-Type of 16 MiB of ";", each an empty parameter: the most
    memory one message makes the library hold (about 200 MB)."""
    return b"Content-Type: text/plain; name=a.txt" + b";" * (16 << 20) + b"\n\nbody\n"


class JobsTest(tooltest.Scratch):
    def setUp(self):
        super().setUp()
        self.private_collections()
        self.runs = 0

    def dovra(self, *args, timeout=600):
        rc, out, err = tooltest.run([DOVRA], *args, cwd=self.dir, env=self.env, timeout=timeout)
        return rc, out.decode(), err.decode()

    def extract(self, jobs, inputs, extra=(), setup=None, temp=None):
        """One run with its own output folder and collections: (status,
        manifest, standard error, output tree, what waits)."""
        self.runs += 1
        out = self.path("out%03d" % self.runs)  # one length: names are shortened to fit the path
        tmp = self.path("tmp%03d" % self.runs)
        os.makedirs(tmp)
        if setup:
            shutil.copytree(setup, out)
        if temp:
            shutil.copytree(temp, tmp, dirs_exist_ok=True)
            for root, dirs, _ in os.walk(tmp):
                for d in dirs:
                    os.chmod(os.path.join(root, d), 0o700)
        self.env["TMPDIR"] = tmp
        jobs_args = ["-j", str(jobs)] if jobs else []
        rc, stdout, err = self.dovra("extract", "--json", "-o", out, *jobs_args, *extra, *inputs)
        # The run's own folders, as the same words in every run.
        places = ((out, "OUT"), (tmp, "TMP"), (self.dir + "/", ""))
        for place, word in places:
            stdout, err = stdout.replace(place, word), err.replace(place, word)
        waiting = tree(os.path.join(tmp, "m-prts-tester"))
        waiting = {k: v for k, v in waiting.items() if not k.startswith("!")}
        return rc, manifest(stdout), GENERATED.sub("@generated", err), tree(out), waiting

    def assert_same_runs(self, inputs, **kwargs):
        """-j 4, -j 1 and one process give the same; the -j 4 run's result."""
        in_process = self.extract(0, inputs, **kwargs)
        one = self.extract(1, inputs, **kwargs)
        four = self.extract(4, inputs, **kwargs)
        self.assertEqual(one, in_process)
        self.assertEqual(four, in_process)
        return four

    def test_the_corpus_through_workers(self):
        cases = [c for c in sorted(os.listdir(CORPUS)) if os.path.isdir(os.path.join(CORPUS, c))
                 and not c.endswith(".windows") and not os.path.exists(os.path.join(CORPUS, c, "links"))]
        self.assertGreater(len(cases), 50)
        for case in cases:
            with self.subTest(case=case):
                d = os.path.join(CORPUS, case)
                inputs = [os.path.join(d, n) for n in sorted(os.listdir(d)) if n.endswith(".eml")]
                setup = os.path.join(d, "setup")
                temp = os.path.join(d, "temp")
                self.assert_same_runs(inputs, setup=setup if os.path.isdir(setup) else None,
                                      temp=temp if os.path.isdir(temp) else None)
        # And every case's messages in one run, the series among the rest.
        everything = [os.path.join(CORPUS, c, n) for c in cases if not os.path.isdir(os.path.join(CORPUS, c, "setup"))
                      and not os.path.isdir(os.path.join(CORPUS, c, "temp"))
                      for n in sorted(os.listdir(os.path.join(CORPUS, c))) if n.endswith(".eml")]
        rc, entries, err, files, waiting = self.assert_same_runs(everything)
        self.assertGreater(len(entries), 100)

    def test_mboxes_of_split_series(self):
        series = [corpus_messages(c) for c in ("partial_order_3_1_2", "partial_order_1_2_3", "scan_subject_order_2_3_1",
                                                "uu_uuenview_order_3_1_2", "scan_markers_order_1_3_2",
                                                "uu_description_posting")]
        # Fillers of 800 KB, so that split.mbox is cut into ranges for the
        # workers (4 MB at least), some "From " lines in bodies (quoted).
        fillers = [plain(b"f%d.bin" % i, b"text %d\nFrom here on\n" % i + b"filler line\n" * 70000)
                   for i in range(12)]
        # The pieces of each series spread between ordinary messages, one
        # series twice over (the second copy dropped as one already made),
        # one series left incomplete.
        mixed, fill = [], iter(fillers)
        for pieces in series + [series[0]]:
            for p in pieces:
                mixed += [p, next(fill, plain(b"x.bin", b"x"))]
        mixed += series[2][:2]
        self.write("split.mbox", mbox(mixed))
        self.write("second.mbox", mbox(fillers[:3] + series[3][::-1]))
        # CR LF throughout: messages begin after "\r\n\r\n".
        self.write("crlf.mbox", mbox(fillers[3:9] + series[4]).replace(b"\n", b"\r\n"))
        self.assertGreater(os.path.getsize(self.path("split.mbox")), 9 << 20)
        rc, entries, err, files, waiting = self.assert_same_runs(["split.mbox", "second.mbox", "crlf.mbox"])
        self.assertEqual(rc, 0)
        self.assertTrue(waiting)  # the incomplete series waits, in every run alike
        self.assertEqual(len([e for e in entries if e["message"].startswith("crlf.mbox#")]), 2 * 6)
        completed = {name: len(files.get(name, [])) for name in
                     ("chart.bin", "notes.txt", "pic.bin", "big.bin", "doc.bin", "notes.bin")}
        self.assertEqual(completed, {"chart.bin": 1, "notes.txt": 1, "pic.bin": 1, "big.bin": 1, "doc.bin": 1,
                                     "notes.bin": 1})

    def test_list_through_workers(self):
        self.write("split.mbox", mbox(corpus_messages("partial_order_3_1_2") + [plain(b"a.bin", b"a")]))
        results = []
        for jobs in ([], ["-j", "1"], ["-j", "3"]):
            rc, out, err = self.dovra("list", *jobs, "split.mbox")
            results.append((rc, out, err))
        self.assertEqual(results[1], results[0])
        self.assertEqual(results[2], results[0])
        self.assertIn("split.mbox#4\t2\ta.bin\t", results[0][1])

    def test_a_message_past_a_limit_is_reported_and_the_run_goes_on(self):
        self.write("ok.eml", plain(b"ok.bin", b"fine"))
        self.write("slow.mbox", mbox([plain(b"before.bin", b"b"), nested_dashes(40), plain(b"after.bin", b"a")]))
        cases = [("slow.mbox#2", ["--timeout", "1"], ["slow.mbox"], "killed after 1 s")]
        if not SANITIZED:
            self.write("big.eml", semicolons())
            cases.append(("big.eml", ["--max-memory", "100M"], ["big.eml"], "stopped at the memory limit (100M)"))
        for name, limit, inputs, reason in cases:
            with self.subTest(limit=limit):
                for jobs in (1, 3):
                    rc, entries, err, files, waiting = self.extract(jobs, ["ok.eml"] + inputs + ["ok.eml"], limit)
                    self.assertEqual(rc, 1)
                    self.assertEqual(err, "dovra: %s: %s\n" % (name, reason))
                    self.assertIn({"message": name, "error": "%s: %s" % (name, reason)}, entries)
                    # Everything else is there, in order.
                    messages = [e["message"] for e in entries if "file" in e]
                    self.assertEqual(messages[:2], ["ok.eml"] * 2)
                    self.assertEqual(messages[-2:], ["ok.eml"] * 2)
                    self.assertEqual(sorted(files["ok.bin"]), [b"ABCDEFGH"] * 2)

    def test_a_worker_killed_from_outside(self):
        # As the kernel's OOM killer would: the message is told as lost, its
        # worker replaced, and the messages after it, in the same range of
        # the mbox (ranges of 8 MB at most), are read by the next worker.
        slow = nested_dashes(3, first=True)  # 4.7 MB: a range holds it and the messages after it
        big = [plain(b"ok%d.bin" % i, b"x" * (1500 << 10)) for i in range(10)]
        self.write("slow.mbox", mbox([slow] + big))
        out = self.path("out")
        p = subprocess.Popen([DOVRA, "extract", "-j", "1", "--json", "-o", out, "slow.mbox"], cwd=self.dir,
                             env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        worker = None
        for _ in range(2000):  # until the worker is past first.txt, in the -- lines
            with open("/proc/%d/task/%d/children" % (p.pid, p.pid)) as f:
                children = f.read().split()
            if children and os.path.exists(os.path.join(out, "first.txt")):
                worker = int(children[0])
                break
            time.sleep(0.005)
        self.assertIsNotNone(worker)
        os.kill(worker, signal.SIGKILL)
        stdout, err = p.communicate(timeout=120)
        self.assertEqual((p.returncode, err), (1, b"dovra: slow.mbox#1: its worker crashed (signal 9)\n"))
        entries = entries_of(stdout)
        self.assertEqual(entries[:2], [
            {"message": "slow.mbox#1", "file": out + "/first.txt", "size": 5, "part": "1"},
            {"message": "slow.mbox#1", "error": "slow.mbox#1: its worker crashed (signal 9)"}])
        self.assertEqual([e["message"] for e in entries[2:]], ["slow.mbox#%d" % (n // 2 + 2) for n in range(20)])
        self.assertEqual(sorted(n for n in os.listdir(out) if n.startswith("ok")),
                         sorted("ok%d.bin" % i for i in range(10)))

    def test_interrupted(self):
        # As without -j: the run stops, what was done is printed (a whole
        # manifest), the status tells the signal, no worker is left. (Every
        # worker's message is cut: the test waits until the first is done.)
        self.write("slow.eml", nested_dashes(20, first=True))
        self.write("ok.eml", plain(b"ok.bin", b"fine"))
        out = self.path("out")
        for sig, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
            with self.subTest(signal=sig):
                shutil.rmtree(out, ignore_errors=True)
                p = subprocess.Popen([DOVRA, "extract", "-j", "2", "--json", "-o", out, "ok.eml", "slow.eml", "ok.eml"],
                                     cwd=self.dir, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for _ in range(2000):  # the first ok.eml done, slow.eml begun
                    if all(os.path.exists(os.path.join(out, n)) for n in ("ok.bin", "first.txt")):
                        break
                    time.sleep(0.005)
                with open("/proc/%d/task/%d/children" % (p.pid, p.pid)) as f:
                    workers = [int(w) for w in f.read().split()]
                p.send_signal(sig)
                stdout, err = p.communicate(timeout=120)
                self.assertEqual(p.returncode, status)
                self.assertRegex(err, rb"^dovra: interrupted: [^\n]*\n$") # what was removed and kept
                self.assertEqual([e["message"] for e in entries_of(stdout)][:3], ["ok.eml", "ok.eml", "slow.eml"])
                self.assertTrue(workers)
                for w in workers:
                    self.assertFalse(os.path.exists("/proc/%d" % w))

    def test_options(self):
        cases = [
            (["-j", "0"], "dovra: -j takes a number of workers from 1 to 64, not '0'"),
            (["--jobs=65"], "dovra: --jobs takes a number of workers from 1 to 64, not '65'"),
            (["-j2", "--timeout", "soon"], "dovra: --timeout takes seconds such as 60, 90s or 5m (0: none), not 'soon'"),
            (["-j", "--max-memory=lots"], "dovra: --max-memory takes a size such as 512M or 2G (0: none), not 'lots'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                rc, out, err = self.dovra("extract", *args, "x.eml")
                self.assertEqual((rc, out, err.splitlines()[0]), (2, "", message))
        # -j alone takes the default number and leaves the next argument an input.
        self.write("1.eml", plain(b"one.bin", b"1"))
        rc, out, err = self.dovra("extract", "-q", "-o", "out", "-j", "1.eml")
        self.assertEqual((rc, out, err), (0, "", ""))
        self.assertIn("one.bin", os.listdir(self.path("out")))

    def test_standard_input(self):
        data = mbox([plain(b"a.bin", b"a"), plain(b"b.bin", b"b")])
        results = []
        for jobs in ([], ["-j", "2"]):
            rc, out, err = tooltest.run([DOVRA], "list", *jobs, stdin=data, cwd=self.dir, env=self.env)
            results.append((rc, out, err))
        self.assertEqual(results[1], results[0])
        self.assertIn(b"-#2\t2\tb.bin\t", results[0][1])
        self.assertEqual([n for n in os.listdir(self.tmpdir) if n.startswith("dovra-stdin")], [])


if __name__ == "__main__":
    DOVRA, CORPUS = sys.argv[1], sys.argv[2]
    SANITIZED = "--sanitized" in sys.argv[3:]
    unittest.main(argv=[sys.argv[0]] + [a for a in sys.argv[3:] if a != "--sanitized"])
