#!/usr/bin/env python3
"""The dovra command and split messages: test_pending.py DOVRA.

The pieces of a message/partial series given in separate runs (separate
processes) complete in the run that brings the last one; `dovra pending`
shows what waits in between.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
import uuid

import tooltest

DOVRA = None

WHOLE = (b"Content-Type: multipart/mixed; boundary=BB\n\n"
         b"--BB\nContent-Type: text/plain; name=a.txt\n\nfirst file\n"
         b"--BB\nContent-Type: application/octet-stream; name=b.bin\n"
         b"Content-Transfer-Encoding: base64\n\nQUJD\n--BB--\n")


def pieces(ident, count=3):
    """The whole message as `count` message/partial pieces; only the last
    states the total."""
    size = -(-len(WHOLE) // count)
    out = []
    for i in range(count):
        total = "; total=%d" % count if i == count - 1 else ""
        out.append(b"From: a@example.org\nSubject: big (%d/%d)\n"
                   b"Content-Type: message/partial; id=\"%s\"; number=%d%s\n\n"
                   % (i + 1, count, ident.encode(), i + 1, total.encode())
                   + WHOLE[i * size:(i + 1) * size])
    return out


class PendingTest(tooltest.Scratch):
    def setUp(self):
        super().setUp()
        self.private_collections()

    def dovra(self, *args, env=None):
        rc, out, err = tooltest.run([DOVRA], *args, cwd=self.dir, env=env or self.env)
        return rc, out.decode(), err.decode()

    @property
    def user_dir(self):
        return os.path.join(self.tmpdir, "m-prts-tester")

    def collection(self, ident):
        return os.path.join(self.user_dir, ident)

    def waiting(self):
        """The directories `dovra pending --json` lists."""
        rc, out, err = self.dovra("pending", "--json")
        self.assertEqual((rc, err), (0, ""))
        return [c["directory"] for c in json.loads(out)]

    def store(self, *idents):
        """Piece 1 of 3 of each identifier, stored in one run."""
        names = [self.write("s%d.eml" % i, pieces(ident)[0]) for i, ident in enumerate(idents)]
        self.assertEqual(self.dovra("extract", "-o", "out", *names), (0, "", ""))

    def age(self, ident, seconds):
        """Makes everything in a collection, and the directory, that old."""
        then = time.time() - seconds
        for name in os.listdir(self.collection(ident)):
            os.utime(os.path.join(self.collection(ident), name), (then, then))
        os.utime(self.collection(ident), (then, then))

    def interrupted(self, ident):
        """A collection left as a run killed after claiming its completion
        leaves it: pieces 1 to 3 stored and the claim written."""
        self.store(ident)
        for number, piece in ((2, pieces(ident)[1]), (3, pieces(ident)[2])):
            with open(os.path.join(self.collection(ident), str(number)), "wb") as f:
                f.write(piece[piece.index(b"\n\n") + 2:])  # a piece is stored as its body
        with open(os.path.join(self.collection(ident), "count"), "w") as f:
            f.write("3\n")
        with open(os.path.join(self.collection(ident), "claim"), "w") as f:
            f.write("partial 3\n")

    def test_pieces_across_runs_and_what_waits_between(self):
        names = [self.write("p%d.eml" % (i + 1), p) for i, p in enumerate(pieces("x1@example.org"))]
        collection = os.path.join(self.tmpdir, "m-prts-tester", "x1@example.org")
        self.assertEqual(self.dovra("pending"), (0, "", ""))
        for name in (names[2], names[0]):
            self.assertEqual(self.dovra("extract", "-o", "out", name), (0, "", ""))

        rc, out, err = self.dovra("pending")
        self.assertEqual((rc, err), (0, ""))
        fields = out.rstrip("\n").split("\t")
        self.assertEqual(fields[:3], [collection, "1,3", "3"])
        self.assertRegex(fields[3], r"^\d+[smhd]$")
        rc, out, err = self.dovra("pending", "--json")
        self.assertEqual((rc, err), (0, ""))
        listed = json.loads(out)
        self.assertEqual(len(listed), 1)
        self.assertEqual({k: listed[0][k] for k in ("directory", "pieces", "description", "total")},
                         {"directory": collection, "pieces": [1, 3], "description": False, "total": 3})
        self.assertGreaterEqual(listed[0]["age_seconds"], 0)

        self.assertEqual(self.dovra("extract", "-o", "out", names[1]), (0, "out/a.txt\nout/b.bin\n", ""))
        with open(os.path.join(self.dir, "out", "b.bin"), "rb") as f:
            self.assertEqual(f.read(), b"ABC")
        self.assertFalse(os.path.exists(collection))
        self.assertEqual(self.dovra("pending", "--json"), (0, "[]\n", ""))

    def test_pieces_in_one_run(self):
        names = [self.write("p%d.eml" % (i + 1), p) for i, p in enumerate(pieces("x2@example.org"))]
        rc, out, err = self.dovra("extract", "-o", "out", names[1], names[2], names[0])
        self.assertEqual((rc, out, err), (0, "out/a.txt\nout/b.bin\n", ""))

    def test_a_piece_cut_by_a_signal_is_not_stored(self):
        # The piece was still coming in: what arrived is not the piece, and
        # nothing of it waits.
        piece = pieces("cut@example.org", count=1)[0].replace(b"; total=1", b"")
        head = piece[:piece.index(b"\n\n") + 2]
        for sig, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
            with self.subTest(signal=sig):
                p = subprocess.Popen([DOVRA, "extract", "-o", "out"], cwd=self.dir, env=self.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                p.stdin.write(head + b"x" * 1000)
                p.stdin.flush()
                collection = self.collection("cut@example.org")
                for _ in range(500):  # until the piece is being written
                    if os.path.isdir(collection) and any(n.startswith(".tmp-") for n in os.listdir(collection)):
                        break
                    time.sleep(0.01)
                p.send_signal(sig)
                out, err = p.communicate()
                self.assertEqual((p.returncode, out, err), (status, b"", b"dovra: interrupted: nothing unfinished "
                                                            b"to remove; kept 0 files written and 0 pieces stored\n"))
                self.assertEqual(self.waiting(), [])

    def test_clear(self):
        ids = ["new@example.org", "old@example.org", "older@example.org"]
        cases = (
            # (arguments after --clear, the ones removed, status, standard error)
            ([], ids, 0, ""),
            (["old@example.org"], ids[1:2], 0, ""),
            (["--", "old@example.org", "new@example.org", "old@example.org"], ids[:2], 0, ""),  # each once, in order
            ([os.path.join("tmp", "m-prts-tester", "older@example.org")], ids[2:], 0, ""),
            (["--older-than", "1d"], ids[2:], 0, ""),
            (["--older-than=2h"], ids[1:], 0, ""),
            (["--older-than", "30s", "new@example.org", "older@example.org"], ids[2:], 0, ""),
            (["--older-than", "3d"], [], 0, ""),
            (["nosuch@example.org", "new@example.org"], ids[:1], 1,
             "dovra: nosuch@example.org: no such collection waiting\n"),
            ([os.path.join(self.dir, "new@example.org")], [], 1,
             "dovra: %s: no such collection waiting\n" % os.path.join(self.dir, "new@example.org")),
        )
        for args, removed, status, err in cases:
            with self.subTest(args=args):
                shutil.rmtree(self.user_dir, ignore_errors=True)
                self.store(*ids)
                self.age("old@example.org", 3 * 3600)
                self.age("older@example.org", 2 * 86400)
                result = self.dovra("pending", "--clear", *args)
                self.assertEqual(result, (status, "".join(self.collection(i) + "\n" for i in removed), err))
                self.assertEqual(self.waiting(), [self.collection(i) for i in ids if i not in removed])

    def test_the_library_s_bookkeeping_is_no_collection(self):
        self.store("a@example.org")
        os.makedirs(os.path.join(self.user_dir, "!other"))
        with open(os.path.join(self.user_dir, "!other", "1"), "wb") as f:
            f.write(b"not a piece")
        with open(os.path.join(self.user_dir, "!lock"), "wb") as f:
            f.write(b"")
        with open(os.path.join(self.collection("a@example.org"), ".tmp-0123"), "wb") as f:
            f.write(b"a piece being written")
        rc, out, err = self.dovra("pending")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual([line.split("\t")[:3] for line in out.splitlines()],
                         [[self.collection("a@example.org"), "1", "?"]])
        self.assertEqual(self.dovra("pending", "--clear"), (0, self.collection("a@example.org") + "\n", ""))
        self.assertTrue(os.path.isdir(os.path.join(self.user_dir, "!other")))

    def test_an_interrupted_completion_is_shown_and_finished(self):
        self.store("waits@example.org")
        self.interrupted("cut@example.org")
        rc, out, err = self.dovra("pending")
        self.assertEqual((rc, err), (0, ""))
        lines = [line.split("\t") for line in out.splitlines()]
        self.assertEqual([(f[0], f[1], f[2], f[4:]) for f in lines],
                         [(self.collection("cut@example.org"), "1,2,3", "3", ["interrupted"]),
                          (self.collection("waits@example.org"), "1", "?", [])])
        rc, out, err = self.dovra("pending", "--json")
        self.assertEqual([(c["directory"], c["interrupted"]) for c in json.loads(out)],
                         [(self.collection("cut@example.org"), True), (self.collection("waits@example.org"), False)])

        rc, out, err = self.dovra("pending", "--finish", "-o", "finished", "--json")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(tooltest.manifest(out), [
            {"message": self.collection("cut@example.org"), "file": "finished/a.txt", "size": 10, "part": "1"},
            {"message": self.collection("cut@example.org"), "file": "finished/b.bin", "size": 3, "part": "2"}])
        with open(os.path.join(self.dir, "finished", "b.bin"), "rb") as f:
            self.assertEqual(f.read(), b"ABC")
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "finished"))), ["a.txt", "b.bin"])
        self.assertEqual(self.waiting(), [self.collection("waits@example.org")])
        # Nothing left to finish; the default folder is the current one.
        self.assertEqual(self.dovra("pending", "--finish"), (0, "", ""))
        self.interrupted("again@example.org")
        self.assertEqual(self.dovra("pending", "--finish"), (0, "./a.txt\n./b.bin\n", ""))

    def test_pending_usage_errors(self):
        for args in (["--clear", "--finish"], ["--older-than", "1d"], ["some@id"], ["--clear", "--older-than", "3w"],
                     ["--clear", "--older-than"], ["--clear", "--older-than", "d"], ["--clear", "--json"],
                     ["-o", "out"], ["--finish", "-o", ""], ["--bogus"]):
            with self.subTest(args=args):
                rc, out, err = self.dovra("pending", *args)
                self.assertEqual((rc, out), (2, ""))
                self.assertRegex(err, r"\Adovra: .+\nusage: dovra extract ")

    def test_caps_on_what_waits(self):
        # A new collection is refused once as many wait as the cap allows,
        # or they hold as many bytes: 1000 and 1 GiB unless changed; 0 is
        # no cap.
        def collections(count):
            for i in range(count):
                os.makedirs(os.path.join(self.user_dir, "planted%d" % i), mode=0o700)

        def bytes_held(size):
            os.makedirs(os.path.join(self.user_dir, "big"), mode=0o700)
            with open(os.path.join(self.user_dir, "big", "1"), "wb") as f:
                f.truncate(size)  # sparse: the size counts, not the blocks

        many = "more than 1000 collections would wait; piece dropped"
        full = "waiting collections hold 1073741824 bytes already; piece dropped"
        cases = (
            # (options, what waits already, the report, or None: stored)
            ([], lambda: collections(1000), many),
            (["--pending-max-count", "0"], lambda: collections(1000), None),
            (["--pending-max-count=1001"], lambda: collections(1000), None),
            (["--pending-max-count", "2"], lambda: collections(2), "more than 2 collections would wait; piece dropped"),
            ([], lambda: bytes_held(1 << 30), full),
            (["--pending-max-bytes", "2G"], lambda: bytes_held(1 << 30), None),
            (["--pending-max-bytes=0"], lambda: bytes_held(1 << 30), None),
            (["--pending-max-bytes", "1K"], lambda: bytes_held(1024),
             "waiting collections hold 1024 bytes already; piece dropped"),
            (["--pending-max-bytes", "1025"], lambda: bytes_held(1024), None),
            (["--pending-max-bytes", "3M"], lambda: bytes_held(3 << 20),
             "waiting collections hold 3145728 bytes already; piece dropped"),
        )
        name = self.write("p1.eml", pieces("capped@example.org")[0])
        for options, planted, report in cases:
            with self.subTest(options=options, report=report):
                shutil.rmtree(self.user_dir, ignore_errors=True)
                os.mkdir(self.user_dir, 0o700)
                planted()
                rc, out, err = self.dovra("extract", "-o", "out", *options, name)
                stored = os.path.isdir(self.collection("capped@example.org"))
                if report is None:
                    self.assertEqual((rc, out, err, stored), (0, "", "", True))
                else:
                    self.assertEqual((rc, out, err, stored),
                                     (1, "", self.collection("capped@example.org") + "/: " + report + "\n", False))

    def test_without_tmpdir_pieces_wait_in_var_tmp(self):
        if os.path.isdir("/usr/tmp") or not os.access("/var/tmp", os.W_OK):
            self.skipTest("/usr/tmp exists, or /var/tmp cannot be written")
        user = "dovra-test-" + uuid.uuid4().hex[:12]
        env = dict(self.env, USER=user)
        del env["TMPDIR"]
        user_dir = os.path.join("/var/tmp", "m-prts-" + user)
        try:
            name = self.write("p1.eml", pieces("x3@example.org")[0])
            self.assertEqual(self.dovra("extract", "-o", "out", name, env=env), (0, "", ""))
            self.assertEqual(os.listdir(os.path.join(user_dir, "x3@example.org")), ["1"])
            self.assertEqual(self.dovra("pending", env=env)[1].split("\t")[:2],
                             [os.path.join(user_dir, "x3@example.org"), "1"])
        finally:
            shutil.rmtree(user_dir, ignore_errors=True)


if __name__ == "__main__":
    DOVRA = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
