#!/usr/bin/env python3
"""Choosing what the command writes (--parts, --type, --name, -a, cat) and
how it names files (numbered, --overwrite, --skip-existing,
--folder-per-message, leading dots, --portable-names), natively or under
Wine.

test_choose.py [WINE [WINE-ARG...]] DOVRA
"""
import base64
import json
import os
import sys
import unittest

import tooltest

COMMAND = None


def part(headers, body):
    return headers + b"\n" + body


def mime(*parts, boundary=b"BB"):
    m = b"From: a@example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=" + boundary + b"\n\n"
    for p in parts:
        m += b"--" + boundary + b"\n" + p + b"\n"
    return m + b"--" + boundary + b"--\n"


PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(40))
# 1 text body, 2 an inline image with a name, 3 an attached PDF, 4 an
# attached message holding 4.1 a text body and 4.2 a spreadsheet with a
# name and no disposition.
MESSAGE = mime(
    part(b"Content-Type: text/plain\n", b"Hello."),
    part(b"Content-Type: image/png; name=logo.png\nContent-Disposition: inline; filename=logo.png\n"
         b"Content-Transfer-Encoding: base64\n", base64.b64encode(PNG)),
    part(b"Content-Type: application/pdf\nContent-Disposition: attachment; filename=report.PDF\n", b"%PDF-1.4 x"),
    part(b"Content-Type: message/rfc822\n",
         mime(part(b"Content-Type: text/plain\n", b"Inner."),
              part(b"Content-Type: application/vnd.ms-excel; name=sheet.xls\n", b"cells"), boundary=b"CC")),
)


def paths(out):
    """The path lines printed, with "/" for the separator (Windows prints "\\")."""
    return out.decode().replace("\\", "/").split()


class Choose(tooltest.Scratch):
    def dovra(self, *args, stdin=b""):
        return tooltest.run(COMMAND, *args, stdin=stdin, cwd=self.dir, env=self.env)

    def extract(self, *args, message=MESSAGE):
        """The names written into out/ (a fresh folder), generated ones as "*"."""
        self.write("m.eml", message)
        out = self.path("out")
        if os.path.isdir(out):
            for n in os.listdir(out):
                os.remove(os.path.join(out, n))
        rc, _, err = self.dovra("extract", "-q", "-o", "out", *args, "m.eml")
        self.assertEqual((rc, err), (0, b""))
        return sorted("*" if n.startswith("vq") else n for n in os.listdir(out))

    def test_list_shows_part_numbers(self):
        self.write("m.eml", MESSAGE)
        rc, out, err = self.dovra("list", "--json", "m.eml")
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual([(e["part"], e["name"]) for e in tooltest.manifest(out)],
                         [("1", None), ("2", "logo.png"), ("3", "report.PDF"), ("4.1", None), ("4.2", "sheet.xls")])

    def test_choosing(self):
        cases = [
            ((), ["*", "*", "logo.png", "report.PDF", "sheet.xls"]),
            (("--parts", "4"), ["*", "sheet.xls"]),
            (("--parts", "3,4.2"), ["report.PDF", "sheet.xls"]),
            (("--parts=2", "--parts", "4.1"), ["*", "logo.png"]),
            (("--type", "image/*"), ["logo.png"]),
            (("--type", "TEXT/*", "--type", "application/pdf"), ["*", "*", "report.PDF"]),
            (("--name", "*.pdf"), ["report.PDF"]),
            (("--name", "*.pdf", "--type", "image/*"), []),
            # -a by disposition: the inline image stays out, a named part
            # without one is an attachment.
            (("-a",), ["report.PDF", "sheet.xls"]),
            (("--named-parts",), ["logo.png", "report.PDF", "sheet.xls"]),
            (("-a", "--parts", "4"), ["sheet.xls"]),
        ]
        for args, names in cases:
            with self.subTest(args=args):
                self.assertEqual(self.extract(*args), names)
        for bad in (["--parts", "0"], ["--parts", "1..2"], ["--parts", "x"], ["--parts", ""], ["--parts", "01"]):
            with self.subTest(bad=bad):
                rc, _, err = self.dovra("extract", "-o", "out", *bad, "m.eml")
                self.assertEqual(rc, 2, err)

    def test_cat(self):
        self.write("m.eml", MESSAGE)
        for number, data in (("2", PNG), ("3", b"%PDF-1.4 x"), ("4.1", b"Inner."), ("1", b"Hello.")):
            with self.subTest(part=number):
                self.assertEqual(self.dovra("cat", "m.eml", number), (0, data, b""))
        rc, out, err = self.dovra("cat", "m.eml", "4")  # a message part: no file of its own
        self.assertEqual((rc, out), (1, b""))
        self.assertIn(b"no part 4", err)
        self.assertEqual(self.dovra("cat", "-", "2", stdin=MESSAGE), (0, PNG, b""))
        self.assertEqual(self.dovra("cat", "m.eml")[0], 2)
        self.assertEqual(sorted(os.listdir(self.dir)), ["m.eml"])  # nothing written anywhere

    def test_names_are_numbered_before_the_extension(self):
        msg = mime(*[part(b"Content-Type: image/png; name=photo.png\n", b"%d" % i) for i in range(3)])
        self.write("out/photo-1.png", b"mine")
        self.write("m.eml", msg)
        rc, out, err = self.dovra("extract", "-o", "out", "m.eml")
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(paths(out), ["out/photo.png", "out/photo-2.png", "out/photo-3.png"])
        self.assertEqual(tooltest.read_dir(self.path("out")),
                         {"photo.png": b"0", "photo-1.png": b"mine", "photo-2.png": b"1", "photo-3.png": b"2"})

    def test_overwrite_and_skip_existing(self):
        msg = mime(part(b"Content-Type: text/plain; name=a.txt\n", b"new"),
                   part(b"Content-Type: text/plain; name=b.txt\n", b"b"))
        self.write("m.eml", msg)
        for args, files, lines in (
                (["--overwrite"], {"a.txt": b"new", "b.txt": b"b"}, ["out/a.txt", "out/b.txt"]),
                (["--skip-existing"], {"a.txt": b"old", "b.txt": b"b"}, ["out/b.txt"])):
            with self.subTest(args=args):
                for n in os.listdir(self.path("out")) if os.path.isdir(self.path("out")) else ():
                    os.remove(self.path("out", n))
                self.write("out/a.txt", b"old")
                rc, out, err = self.dovra("extract", "-o", "out", *args, "m.eml")
                self.assertEqual((rc, err), (0, b""))
                self.assertEqual(paths(out), lines)
                self.assertEqual(tooltest.read_dir(self.path("out")), files)
        self.assertEqual(self.dovra("list", "--overwrite", "m.eml")[0], 2)

    def test_folder_per_message(self):
        one = mime(part(b"Content-Type: text/plain; name=a.txt\n", b"1"))
        two = mime(part(b"Content-Type: text/plain; name=a.txt\n", b"2"))
        self.write("in/first.eml", one)
        self.write("in/box", b"From a@b Sat Jan  2 00:00:00 2027\n" + one + b"\nFrom a@b Sat Jan  2 00:00:00 2027\n"
                   + two + b"\nFrom a@b Sat Jan  2 00:00:00 2027\nSubject: nothing\n\nno files\n")
        self.write("in/.dot.eml", two)
        rc, out, err = self.dovra("extract", "-q", "-o", "out", "--folder-per-message", "in/first.eml", "in/box",
                                  "in/.dot.eml", "-", stdin=two)
        self.assertEqual((rc, err), (0, b""))
        found = {d: tooltest.read_dir(self.path("out", d)) for d in sorted(os.listdir(self.path("out")))}
        self.assertEqual(found, {"first": {"a.txt": b"1"}, "box-1": {"a.txt": b"1"}, "box-2": {"a.txt": b"2"},
                                 "_.dot": {"a.txt": b"2"}, "stdin": {"a.txt": b"2"}})

    def test_leading_dots_and_portable_names(self):
        msg = mime(part(b"Content-Type: text/plain; name=.bashrc\n", b"rc"),
                   part(b"Content-Type: text/plain; name=\"a:b?.txt\"\n", b"ab"),
                   part(b"Content-Type: text/plain; name=aux.txt\n", b"aux"))
        windows = os.path.basename(COMMAND[0]).startswith("wine")
        self.assertEqual(self.extract(message=msg), sorted(["_.bashrc", "a_b_.txt", "_aux.txt"]) if windows
                         else sorted(["_.bashrc", "a:b?.txt", "aux.txt"]))
        self.assertEqual(self.extract("--dot-names", "--portable-names", message=msg),
                         sorted([".bashrc", "a_b_.txt", "_aux.txt"]))
        self.write("m.eml", msg)
        rc, out, _ = self.dovra("list", "m.eml")
        self.assertIn(b"\t_.bashrc\t", out)  # listed as extract names it


if __name__ == "__main__":
    COMMAND = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
