#!/usr/bin/env python3
"""What the dovra command tells of a run, natively or under Wine: pieces
stored and what their collections wait for (-v, --json, --jsonl, pending),
uuenview's marked pieces, yEnc left undecoded, parts cut off by the end of
their message, and the JSON documents and lines themselves.

test_reports.py [WINE [WINE-ARG...]] DOVRA
"""
import binascii
import json
import os
import select
import subprocess
import sys
import unittest

import tooltest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "formats"))
from originals import ORIGINALS  # noqa: E402

COMMAND = None


def fixture(*path):
    with open(os.path.join(HERE, *path), "rb") as f:
        return f.read()


def uuencoded_lines(data):
    """The data lines of `data` uuencoded, 45 bytes a line, and the
    zero-length line."""
    lines = [binascii.b2a_uu(data[i:i + 45], backtick=True) for i in range(0, len(data), 45)]
    return lines + [b"`\n"]


def posting(subject, body):
    return b"From: poster@example.org\nSubject: " + subject + b"\nNewsgroups: alt.test\n\n" + body


def multipart(*parts, closed=True):
    """A multipart/mixed message; each part is (header lines, body)."""
    out = b"From: a@example.org\nSubject: parts\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=BB\n\n"
    for head, body in parts:
        out += b"--BB\n" + head + b"\n" + body
    return out + (b"--BB--\n" if closed else b"")


class Reports(tooltest.Scratch):
    def setUp(self):
        super().setUp()
        if len(COMMAND) == 1:
            self.private_collections()
        else:
            # Wine keeps its server's socket under TMPDIR: each test is a
            # user of its own in Wine's temporary folder instead.
            self.env["USER"] = "reports-%s" % os.path.basename(self.dir)

    def dovra(self, *args, stdin=b""):
        """(status, standard output, standard error), line ends and (but in
        JSON) path separators as on Linux."""
        rc, out, err = tooltest.run(COMMAND, *args, stdin=stdin, cwd=self.dir, env=self.env)
        out = out.replace(b"\r\n", b"\n")
        if not {"pending", "--json", "--jsonl"} & set(args):
            out = out.replace(b"\\", b"/")
        return rc, out, err.decode(errors="replace").replace("\r\n", "\n").replace("\\", "/")

    def waiting(self):
        """(name, pieces, total) of each collection `dovra pending --json` lists."""
        rc, out, err = self.dovra("pending", "--json")
        self.assertEqual((rc, err), (0, ""))
        return [(c["directory"].replace("\\", "/").rsplit("/", 1)[1], c["pieces"], c["total"]) for c in json.loads(out)]

    def jsonl(self, out):
        """The entries of --jsonl output, after its version line."""
        lines = out.decode().splitlines()
        self.assertEqual(json.loads(lines[0]), {"dovra_json": 1})
        return [json.loads(line) for line in lines[1:]]

    # --- pieces stored ---------------------------------------------------

    def test_uuenview_pieces_are_collected(self):
        # uuenview's "_=_ Part 00N of 003 of file big.tar.gz" lines, under a
        # subject that numbers nothing: pieces 2 and 3 wait, with the total
        # the lines give; piece 1 completes the file and nothing is left.
        for n in (1, 2, 3):
            self.write("u%d.eml" % n, fixture("formats", "uuenview_split_%d.eml" % n))
        rc, out, err = self.dovra("extract", "-v", "--jsonl", "-o", "out", "u2.eml", "u3.eml")
        self.assertEqual(rc, 0, err)
        entries = self.jsonl(out)
        self.assertEqual([(e["kind"], e.get("piece"), e.get("waiting_for"), e.get("complete")) for e in entries], [
            ("piece", {"id": "big.tar.gz", "number": 2, "total": 3}, [1, 3], False),
            ("piece", {"id": "big.tar.gz", "number": 3, "total": 3}, [1], False),
            ("summary", None, None, None)])
        self.assertEqual(entries[0]["type"], "application/x-uuencode")
        self.assertTrue(entries[0]["collection"].replace("\\", "/").endswith("/big.tar.gz"), entries[0])
        self.assertEqual((entries[-1]["pieces_stored"], entries[-1]["pieces_waiting"], entries[-1]["collections_waiting"]),
                         (2, 2, 1))
        told = err.splitlines()
        self.assertRegex(told[0], r"^dovra: u2\.eml: piece 2 of 3 stored in .*/big\.tar\.gz; waiting for 1, 3$")
        self.assertRegex(told[1], r"^dovra: u3\.eml: piece 3 of 3 stored in .*/big\.tar\.gz; waiting for 1$")
        self.assertEqual(told[2:], ["dovra: 2 messages read, 0 files written, 2 pieces waiting in 1 collection, 0 failures"])
        self.assertEqual(self.waiting(), [("big.tar.gz", [2, 3], 3)])

        rc, out, err = self.dovra("extract", "-o", "out", "u1.eml")
        self.assertEqual((rc, out, err), (0, b"out/big.tar.gz\n", ""))
        self.assertEqual(tooltest.read_dir(self.path("out")), {"big.tar.gz": ORIGINALS["big.tar.gz"]})
        self.assertEqual(self.waiting(), [])  # no "unknown" left behind

    def test_pending_shows_the_total_a_subject_states(self):
        lines = uuencoded_lines(bytes(range(256)) * 4)
        body = b"begin 644 f.bin\n" + b"".join(lines) + b"end\n"
        pieces = [body[i:i + 400] for i in range(0, len(body), 400)]
        self.assertEqual(len(pieces), 4)
        for n in (2, 4):
            self.write("p%d.eml" % n, posting(b"f.bin (%d/4)" % n, pieces[n - 1]))
        rc, out, err = self.dovra("extract", "-o", "out", "p2.eml", "p4.eml")
        self.assertEqual((rc, out, err), (0, b"", ""))
        self.assertEqual(self.waiting(), [("f.bin", [2, 4], 4)])
        rc, out, err = self.dovra("pending")
        self.assertEqual(out.decode().split("\t")[1:3], ["2,4", "4"])

    # --- yEnc left undecoded -----------------------------------------------

    def test_no_decode_yenc_writes_the_yenc_text(self):
        # The yEnc text is written as it came (LF ends, as the command hands
        # over a CR LF message), under its name and ".yenc"; nothing waits.
        single = fixture("yenc", "single.eml")
        text = single[single.index(b"=ybegin"):]
        text = text[:text.index(b"\n", text.index(b"=yend")) + 1].replace(b"\r\n", b"\n")
        numbered = single.replace(b"Subject: single file", b"Subject: photo 1.jpg yEnc (1/1)")
        for what, msg in (("unnumbered", single), ("numbered 1 of 1", numbered)):
            with self.subTest(what):
                self.write("y.eml", msg)
                rc, out, err = self.dovra("extract", "--no-decode", "yenc", "-o", what, "y.eml")
                self.assertEqual((rc, out, err), (0, b"%s/photo 1.jpg.yenc\n" % what.encode(), ""))
                self.assertEqual(tooltest.read_dir(self.path(what)), {"photo 1.jpg.yenc": text})
                self.assertEqual(self.waiting(), [])
                rc, out, err = self.dovra("list", "--no-decode", "yenc", "y.eml")
                self.assertEqual((rc, out, err), (0, b"y.eml\t1\tphoto 1.jpg.yenc\tapplication/x-yenc\t%d\n" % len(text), ""))

    # --- parts cut off ---------------------------------------------------

    def test_parts_cut_off_by_the_end_of_their_message(self):
        uu = b"begin 644 data.bin\n" + b"".join(uuencoded_lines(bytes(range(200))))
        text = b"Content-Type: text/plain; name=a.txt\n"
        boundary = "the message ends before the part's closing boundary"
        inside = "its encoded data stops before its end"
        cases = [
            # (what, message, name, reason: None for a whole part)
            ("whole", multipart((text, b"hello\n")), "a.txt", None),
            ("no closing boundary", multipart((text, b"hello\n"), closed=False), "a.txt", boundary),
            ("base64 cut inside a group",
             b"From: a\nContent-Type: application/octet-stream; name=b.bin\nContent-Transfer-Encoding: base64\n\n"
             b"aGVsbG8gd29ybGQ\n", "b.bin", inside),
            ("uuencoded part without its end",
             multipart((b"Content-Type: application/octet-stream\nContent-Transfer-Encoding: x-uuencode\n",
                        uu[:uu.index(b"\n", 200) + 1])), "data.bin", inside),
            ("uuencoded part with its end",
             multipart((b"Content-Type: application/octet-stream\nContent-Transfer-Encoding: x-uuencode\n",
                        uu + b"end\n")), "data.bin", None),
        ]
        for what, msg, name, reason in cases:
            with self.subTest(what):
                self.write("m.eml", msg)
                out_dir = what.replace(" ", "_")
                rc, out, err = self.dovra("extract", "--json", "-o", out_dir, "m.eml")
                told = "%s/%s: possibly incomplete: %s\n" % (out_dir, name, reason) if reason else ""
                self.assertEqual((rc, err), (3 if reason else 0, told))
                self.assertEqual([(e["file"].replace("\\", "/"), e.get("incomplete", False))
                                  for e in tooltest.manifest(out)], [(out_dir + "/" + name, bool(reason))])
                self.assertEqual(os.listdir(self.path(out_dir)), [name])  # kept as far as it goes
                rc, out, err = self.dovra("list", "--json", "m.eml")
                self.assertEqual((rc, err), (3 if reason else 0, "m.eml: %s: possibly incomplete: %s\n" % (name, reason)
                                             if reason else ""))
                self.assertEqual([e.get("incomplete", False) for e in tooltest.manifest(out)], [bool(reason)])
        # Another failure in the same run: status 1.
        rc, out, err = self.dovra("extract", "-o", "both", "m.eml", "missing.eml")
        self.assertEqual(rc, 1)

    # --- the JSON documents ------------------------------------------------

    def test_json_and_jsonl_hold_the_same_entries(self):
        self.write("file.eml", multipart((b"Content-Type: text/plain; name=a.txt\n", b"a\n")))
        self.write("piece.eml", b"From: a\nSubject: p\nContent-Type: message/partial; id=\"s@x\"; number=1; total=2\n\n"
                                b"Subject: inner\n\nhalf\n")
        self.write("empty.eml", b"")
        inputs = ["file.eml", "missing.eml", "piece.eml", "empty.eml"]
        rc, out, err = self.dovra("extract", "--json", "-o", "one", *inputs)
        self.assertEqual(rc, 1)
        doc = json.loads(out)
        self.assertEqual(sorted(doc), ["dovra_json", "entries"])
        self.assertEqual(doc["dovra_json"], 1)
        entries = doc["entries"]
        self.assertEqual([(e["kind"], e.get("message", e.get("input"))) for e in entries], [
            ("file", "file.eml"), ("input", "missing.eml"), ("piece", "piece.eml"), ("input", "empty.eml"),
            ("summary", None)])
        self.assertEqual(entries[1]["error"], "No such file or directory")
        self.assertEqual(entries[3]["warning"], "empty, no message in it")
        self.assertEqual((entries[2]["type"], entries[2]["piece"], entries[2]["waiting_for"]),
                         ("message/partial", {"id": "s@x", "number": 1, "total": 2}, [2]))
        self.assertEqual({k: entries[4][k] for k in ("messages", "files", "pieces_stored", "failures")},
                         {"messages": 2, "files": 1, "pieces_stored": 1, "failures": 1})
        rc, out, err = self.dovra("pending", "--clear")
        rc, out, err = self.dovra("extract", "--jsonl", "-o", "two", *inputs)
        self.assertEqual(rc, 1)
        lines = self.jsonl(out)
        for entry in entries + lines:
            entry.pop("file", None)
            entry.pop("collection", None)
        self.assertEqual(lines, entries)

    def test_jsonl_lines_are_flushed_as_they_come(self):
        # The version line and a file's entry arrive while the input is
        # still open (an epilogue follows, longer than the boundary test's
        # look-ahead).
        p = subprocess.Popen(COMMAND + ["extract", "--jsonl", "-o", "out"], cwd=self.dir, env=self.env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            p.stdin.write(multipart((b"Content-Type: text/plain; name=a.txt\n", b"a\n")) + b"epilogue " * 20)
            p.stdin.flush()
            got = b""
            while got.count(b"\n") < 2:
                ready, _, _ = select.select([p.stdout], [], [], 60)
                self.assertTrue(ready, "no line while the input was open: %r" % got)
                chunk = os.read(p.stdout.fileno(), 4096)
                self.assertTrue(chunk, got)
                got += chunk
            self.assertIsNone(p.poll())
            first, second = got.replace(b"\r\n", b"\n").split(b"\n")[:2]
            self.assertEqual(json.loads(first), {"dovra_json": 1})
            self.assertEqual(json.loads(second)["kind"], "file")
        except BaseException:
            p.kill()
            raise
        finally:
            p.communicate()
        self.assertEqual(p.returncode, 0)


if __name__ == "__main__":
    COMMAND = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
