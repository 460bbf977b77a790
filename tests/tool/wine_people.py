#!/usr/bin/env python3
"""dovra.exe under Wine: decoded names are created as those names (the wide
character file API), and a CR LF message gives what its LF form gives.

wine_people.py WINE [WINE-ARG...] DOVRA.EXE
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

import test_people as t

COMMAND = None

CHARSETS = [
    (b' filename="=?gb2312?B?sai45i5wZGY=?="', "报告.pdf"),
    (b' filename="=?gb18030?B?sai45i5wZGY=?="', "报告.pdf"),
    (b' filename="=?shift_jis?B?jpGXvy54bHM=?="', "資料.xls"),
    (b' filename="=?euc-jp?B?xvzL3C50eHQ=?="', "日本.txt"),
    (b' filename="=?big5?B?s/inaS5wZGY=?="', "報告.pdf"),
    (b' filename="=?euc-kr?B?uriw7bytLmh3cA==?="', "보고서.hwp"),
    (b' filename="=?windows-1251?B?z/Do4uXyLnR4dA==?="', "Привет.txt"),
    (b" filename*=iso-8859-1''r%E9sum%E9.pdf", "résumé.pdf"),
]


class Wine(unittest.TestCase):
    def extract(self, data, *args):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "m.eml"), "wb") as f:
                f.write(data)
            p = subprocess.run(COMMAND + ["extract", "-o", "out", *args, "m.eml"], cwd=d,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual((p.returncode, p.stderr), (0, b""))
            out = os.path.join(d, "out")
            found = {}
            for name in os.listdir(out):
                with open(os.path.join(out, name), "rb") as f:
                    found[name] = f.read()
            return found, p.stdout

    def test_decoded_names(self):
        # Windows' own names for control bytes differ: those shapes are left out.
        shapes = [(h, n) for _, h, n in t.Names.shapes if "_" not in n] + CHARSETS
        msg = t.mime(*[t.named(h, b"%d" % i) for i, (h, _) in enumerate(shapes)])
        files, out = self.extract(msg)
        # Duplicates (the same name twice) are numbered before the
        # extension; compare by content.
        by_content = {data: name for name, data in files.items()}
        for i, (_, name) in enumerate(shapes):
            with self.subTest(name=name):
                got = by_content.get(b"%d" % i, "")
                stem, ext = os.path.splitext(name)
                self.assertTrue(got == name or re.fullmatch(re.escape(stem) + r"-\d+" + re.escape(ext), got), got)
        self.assertIn("out\\þjóninn.jsx\r\n".encode(), out)

    def test_crlf_gives_what_lf_gives(self):
        for what, msg in t.LineEnds.messages.items():
            with self.subTest(message=what):
                lf, _ = self.extract(msg, "-a")
                self.assertTrue(lf)
                self.assertEqual(self.extract(t.crlf(msg), "-a")[0], lf)


if __name__ == "__main__":
    COMMAND = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
