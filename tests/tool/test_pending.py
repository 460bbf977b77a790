#!/usr/bin/env python3
"""The dovra command and split messages: test_pending.py DOVRA.

The pieces of a message/partial series given in separate runs (separate
processes) complete in the run that brings the last one; `dovra pending`
shows what waits in between.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import uuid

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


class PendingTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name
        self.tmpdir = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmpdir)
        self.env = dict(os.environ, TMPDIR=self.tmpdir, USER="tester")
        self.env.pop("LOGNAME", None)

    def tearDown(self):
        self._tmp.cleanup()

    def dovra(self, *args, env=None):
        p = subprocess.run([DOVRA, *args], cwd=self.dir, env=env or self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)
        return name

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
