#!/usr/bin/env python3
"""Formats the command decodes beyond the library's, from the messages in
formats/ (made by Debian's encoders: formats/make_fixtures.sh), natively or
under Wine.

test_formats.py [WINE [WINE-ARG...]] DOVRA
"""
import os
import subprocess
import sys
import tempfile
import unittest

import tooltest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "formats"))
from originals import ORIGINALS  # noqa: E402

COMMAND = None


def fixture(name):
    with open(os.path.join(HERE, "formats", name), "rb") as f:
        return f.read()


class Formats(unittest.TestCase):
    def run_dovra(self, message, *args, more=()):
        """(exit status, stderr, {name: bytes} written) for one message (and
        `more` fixtures after it, in one run). Pieces wait in the directory's
        tmp/ (natively; under Wine in Wine's temporary folder)."""
        with tempfile.TemporaryDirectory() as d:
            names = []
            for i, m in enumerate([message, *more]):
                names.append("m%d.eml" % i)
                with open(os.path.join(d, names[-1]), "wb") as f:
                    f.write(fixture(m) if isinstance(m, str) else m)
            os.mkdir(os.path.join(d, "tmp"))
            # Wine keeps its server's socket under TMPDIR: left alone there,
            # and each run gets a user of its own, so that no run meets the
            # collections (and the notes of completed ones) of another.
            if len(COMMAND) == 1:
                env = dict(os.environ, TMPDIR=os.path.join(d, "tmp"))
            else:
                env = dict(os.environ, USER="formats-%s" % os.path.basename(d))
            rc, _, err = tooltest.run(COMMAND, "extract", "-q", "-o", "out", *args, *names, cwd=d, env=env)
            return rc, err.decode(errors="replace"), tooltest.read_dir(os.path.join(d, "out"), missing_ok=True)

    def extract(self, message, *args, more=()):
        rc, err, found = self.run_dovra(message, *args, more=more)
        self.assertEqual((rc, err), (0, ""))
        return found

    def test_uuencoded_parts(self):
        for message, name in [("pegasus_x_uuencode.eml", "report.zip"), ("eudora_x_uue.eml", "notes.bin")]:
            with self.subTest(message=message):
                found = self.extract(message)
                self.assertEqual(found.get(name), ORIGINALS[name])
                # Off, the part is written as it came.
                off = self.extract(message, "--no-decode", "uuencode")
                self.assertNotIn(ORIGINALS[name], off.values())
                self.assertTrue(any(b"\nend\n" in data for data in off.values()))

    def test_uuencode_values(self):
        # Every spelling of the encoding, in any case and with a comment;
        # text after "end" is dropped; data without "begin" and "end" lines.
        message = fixture("pegasus_x_uuencode.eml")
        whole = message[message.index(b"begin "):message.index(b"\nend\n") + 5] + b"trailing text\n"
        bare = whole[whole.index(b"\n") + 1:whole.index(b"\nend\n") + 1]
        for value, body in [(b"x-uuencode", whole), (b"X-UUE", whole), (b"uuencode (Pegasus)", whole),
                            (b"uue", whole), (b"x-uuencode", bare)]:
            with self.subTest(value=value, bare=body is bare):
                found = self.extract(b"MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                                     b"Content-Type: application/octet-stream; name=r.zip\n"
                                     b"Content-Transfer-Encoding: " + value + b"\n\n" + body + b"--b--\n")
                self.assertEqual(found, {"r.zip": ORIGINALS["report.zip"]})

    def test_binhex(self):
        cases = [
            ("binhex_both_forks.eml", {"Read Me.txt": ORIGINALS["readme.data"],
                                       "Read Me.txt.rsrc": ORIGINALS["readme.rsrc"]}),
            # 0x90, the run-length escape, over and over; no resource fork.
            ("binhex_runs.eml", {"runs.bin": ORIGINALS["runs.data"]}),
            # The header's name is Mac OS Roman.
            ("binhex_mac_roman_name.eml", {"Café menu": ORIGINALS["notes.bin"]}),
        ]
        for message, expected in cases:
            with self.subTest(message=message):
                self.assertEqual(self.extract(message), expected)
                # Off, the BinHex data is skipped as the library does.
                self.assertEqual(self.extract(message, "--no-decode", "binhex"), {})

    def test_binhex_run_counts(self):
        # Debian's encoders (Convert::BinHex, macutils' binhex) only escape
        # 0x90 and never code runs: this stream codes "A" x5, 0x90 x3, "B"
        # with 0x90 N. macutils' hexbin decodes it to the same bytes.
        hqx = (b"(This file must be converted with BinHex 4.0)\n"
               b":\"h*eELjdH(3!9%9B9(4dH(3!!!!!!!N!!!!!1)4\"N!@3!*!$3MSf!!!!:\n")
        self.assertEqual(self.extract(b"Subject: runs\n\n" + hqx), {"run.txt": b"AAAAA\x90\x90\x90B"})

    def test_binhex_mime_parts(self):
        # A part sent as application/mac-binhex40 is decoded as BinHex in a
        # plain body is: the header names the file. A part of that type that
        # is no BinHex is written as it came; decoding off, every one is.
        hqx = (b"(This file must be converted with BinHex 4.0)\n"
               b":\"h*eELjdH(3!9%9B9(4dH(3!!!!!!!N!!!!!1)4\"N!@3!*!$3MSf!!!!:\n")

        def message(body):
            return (b"MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
                    b"--b\nContent-Type: application/mac-binhex40; name=\"run.hqx\"\n\n" + body + b"--b--\n")

        cases = [
            ("the announcement first", message(hqx), [], {"run.txt": b"AAAAA\x90\x90\x90B"}),
            ("a blank line before it", message(b"\n" + hqx), [], {"run.txt": b"AAAAA\x90\x90\x90B"}),
            ("no BinHex", message(b"just text\n"), [], {"run.hqx": b"just text"}),
            ("decoding off", message(hqx), ["--no-decode", "binhex"], {"run.hqx": hqx[:-1]}),
        ]
        for what, msg, args, expected in cases:
            with self.subTest(what):
                self.assertEqual(self.extract(msg, *args), expected)

    def test_binhex_split(self):
        # Pieces numbered by their subjects, in any order, one file when the
        # last arrives; signatures between them are skipped.
        pieces = ["binhex_split_%d.eml" % n for n in (2, 3, 1)]
        self.assertEqual(self.extract(*pieces[:1], more=pieces[1:]), {"split.bin": ORIGINALS["split.data"]})
        # Decoding off: nothing stored, nothing written (as the library does).
        self.assertEqual(self.extract(*pieces[:1], "--no-decode", "binhex", more=pieces[1:]), {})

    def test_binhex_listed(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "m.eml"), "wb") as f:
                f.write(fixture("binhex_both_forks.eml"))
            p = subprocess.run(COMMAND + ["list", "m.eml"], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(p.stdout.replace(b"\r\n", b"\n"),
                         b"m.eml\t1\tRead Me.txt\tapplication/mac-binhex40\t856\n"
                         b"m.eml\t1\tRead Me.txt.rsrc\tapplication/mac-binhex40\t704\n")

    def test_binhex_damaged(self):
        # One character of the data fork changed: its CRC fails and is
        # reported; both forks are kept, the data fork as decoded.
        rc, err, found = self.run_dovra("binhex_bad_crc.eml")
        self.assertEqual(rc, 1)  # kept, reported, and the run fails
        self.assertEqual(sorted(found), ["Read Me.txt", "Read Me.txt.rsrc"])
        self.assertRegex(err, r"^out.Read Me\.txt: BinHex data fork CRC does not match\r?\n$")
        self.assertEqual(len(found["Read Me.txt"]), len(ORIGINALS["readme.data"]))
        self.assertNotEqual(found["Read Me.txt"], ORIGINALS["readme.data"])
        self.assertEqual(found["Read Me.txt.rsrc"], ORIGINALS["readme.rsrc"])
        # Cut short: what there is is kept and the shortfall reported.
        whole = fixture("binhex_both_forks.eml")
        cut = whole[:whole.index(b"\n", whole.index(b"(This file")) + 400] + b"\n"
        rc, err, found = self.run_dovra(cut)
        self.assertEqual(rc, 1)  # kept, reported, and the run fails
        self.assertEqual(list(found), ["Read Me.txt"])
        self.assertTrue(ORIGINALS["readme.data"].startswith(found["Read Me.txt"]))
        self.assertRegex(err, r"^out.Read Me\.txt: BinHex data ends before the lengths its header gives\r?\n$")

    def test_no_decode_names(self):
        rc, err, _ = self.run_dovra("eudora_x_uue.eml", "--no-decode=yenc,tnef,binhex,uuencode")
        self.assertEqual((rc, err), (0, ""))
        rc, err, _ = self.run_dovra("eudora_x_uue.eml", "--no-decode", "zip")
        self.assertEqual(rc, 2)
        self.assertIn("'zip'", err)


if __name__ == "__main__":
    COMMAND = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
