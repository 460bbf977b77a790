#!/usr/bin/env python3
"""TNEF parts (winmail.dat) through the dovra command: test_tnef.py [WINE...] DOVRA.

The streams come from tnef_writer.py; wherever the `tnef` tool is installed,
each whole stream is read back by it too and must give the same files.
"""
import base64
import os
import shutil
import struct
import subprocess
import sys
import unittest

import tnef_writer as w
import tooltest

COMMAND = None

RTF = (b"{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\pard\\plain\\f0\\fs20 "
       b"Hello, hello, hello: the body of a TNEF message.\\par\\pard\\plain\\f0\\fs20 Hello again.\\par}")
PDF = b"%PDF-1.4\n" + bytes(range(256)) * 40
TXT = b"first line\r\nsecond line\r\n"


def message(stream, ctype=b"application/ms-tnef", name=b"winmail.dat"):
    head = b"Content-Type: " + ctype + (b'; name="' + name + b'"' if name else b"") + b"\n"
    if name:
        head += b'Content-Disposition: attachment; filename="' + name + b'"\n'
    return (b"From: a@example.org\nSubject: tnef\nMIME-Version: 1.0\n"
            b"Content-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\nContent-Type: text/plain\n\nsee attached\n"
            b"--BB\n" + head + b"Content-Transfer-Encoding: base64\n\n" + base64.encodebytes(stream) + b"--BB--\n")


def full_stream():
    """Every shape of name and body the reader takes."""
    return w.stream(
        *w.message_head(),
        w.attribute(w.LVL_MESSAGE, w.ATT_BODY, b"The plain body.\r\n"),
        *w.attachment("REPORT~1.PDF", PDF, "Quarterly report 2026.pdf"),
        *w.attachment("NOTES~1.TXT", TXT, "Notes, long name.txt", unicode_name=False),
        *w.attachment("title only.bin", b"\x00\x01\x02"),
        *w.attachment("RESUME~1.DOC", b"resume", "résumé ünïcode.doc"),
        w.attribute(w.LVL_MESSAGE, w.ATT_MAPI_PROPS, w.props(
            w.named_prop(w.PT_LONG, 0x8001, "x-named", struct.pack("<I", 7)),
            w.prop(w.PT_BINARY, w.PR_RTF_COMPRESSED, w.compress_rtf(RTF)),
            w.prop(w.PT_BINARY, w.PR_BODY_HTML, b"<p>The HTML body.</p>"))))


EXPECTED = {
    "Quarterly report 2026.pdf": PDF,
    "Notes, long name.txt": TXT,
    "title only.bin": b"\x00\x01\x02",
    "résumé ünïcode.doc": b"resume",
    "body.rtf": RTF,
    "body.html": b"<p>The HTML body.</p>",
    "body.txt": b"The plain body.\r\n",
}


class Tnef(tooltest.Scratch):
    def run_dovra(self, data, *args, command="extract", status=0):
        self.write("m.eml", data)
        out = self.path("out")
        shutil.rmtree(out, ignore_errors=True)
        where = ["-o", "out"] if command == "extract" else []
        rc, stdout, stderr = tooltest.run(COMMAND, command, *where, *args, "m.eml", cwd=self.dir)
        self.assertEqual(rc, status, stderr)
        files = tooltest.read_dir(out) if command == "extract" else None
        if files is not None:
            files = {n: d for n, d in files.items() if d != b"see attached"}  # the text part
        return files, stdout, stderr.decode("utf-8", "replace")

    def test_files_and_bodies(self):
        files, _, err = self.run_dovra(message(full_stream()))
        self.assertEqual(err, "")
        self.assertEqual(files, EXPECTED)
        # -a: the attachments that give a name, not the bodies.
        stream = w.stream(*w.message_head(), *w.attachment(None, b"nameless"), *w.attachment("a.txt", b"named"),
                          w.attribute(w.LVL_MESSAGE, w.ATT_BODY, b"The plain body."))
        files, _, _ = self.run_dovra(message(stream), "-a")
        self.assertEqual(files, {"a.txt": b"named"})

    @unittest.skipUnless(shutil.which("tnef"), "the tnef tool is not installed")
    def test_tnef_tool_reads_the_same(self):
        with open(os.path.join(self.dir, "w.dat"), "wb") as f:
            f.write(full_stream())
        unpacked = os.path.join(self.dir, "tnef")
        os.mkdir(unpacked)
        subprocess.run(["tnef", "-C", unpacked, "--save-body", "--body-pref=all", "w.dat"], cwd=self.dir,
                       check=True)
        got = tooltest.read_dir(unpacked)
        for body in ("rtf", "html", "txt"):
            got["body." + body] = got.pop("message." + body)
        self.assertEqual(got, EXPECTED)

    def test_eight_bit_names(self):
        # Titles and 8-bit long names are in the stream's code page (Windows-1252 when it gives none).
        cases = [
            (None, "café.txt".encode("cp1252"), "café.txt"),
            (1251, "Привет.txt".encode("cp1251"), "Привет.txt"),
            (932, "資料.xls".encode("cp932"), "資料.xls"),
        ]
        for code_page, raw, name in cases:
            with self.subTest(name=name):
                head = w.message_head()
                if code_page:
                    head.append(w.attribute(w.LVL_MESSAGE, 0x00069007, struct.pack("<II", code_page, 0)))
                attach = [w.attribute(w.LVL_MESSAGE, w.ATT_ATTACH_REND_DATA, b"\0" * 14),
                          w.attribute(w.LVL_ATTACHMENT, w.ATT_ATTACH_TITLE, raw + b"\0"),
                          w.attribute(w.LVL_ATTACHMENT, w.ATT_ATTACH_DATA, b"data")]
                files, _, _ = self.run_dovra(message(w.stream(*head, *attach)))
                self.assertEqual(files, {name: b"data"})

    def test_unicode_body(self):
        stream = w.stream(*w.message_head(), w.attribute(w.LVL_MESSAGE, w.ATT_MAPI_PROPS, w.props(
            w.prop(w.PT_UNICODE, w.PR_BODY, w.unicode("Grüße, 𝄞\r\n")),
            w.prop(w.PT_BINARY, w.PR_RTF_COMPRESSED, w.stored_rtf(b"{\\rtf1 stored}")))))
        files, _, err = self.run_dovra(message(stream))
        self.assertEqual((files, err), ({"body.txt": "Grüße, 𝄞\r\n".encode(), "body.rtf": b"{\\rtf1 stored}"}, ""))

    def test_keep_tnef_and_listing(self):
        stream = full_stream()
        files, _, _ = self.run_dovra(message(stream), "--keep-tnef")
        self.assertEqual(files, dict(EXPECTED, **{"winmail.dat": stream}))
        _, listed, _ = self.run_dovra(message(stream), command="list")
        lines = listed.decode("utf-8").splitlines()
        self.assertIn("m.eml\t2\tQuarterly report 2026.pdf\tapplication/octet-stream\t%d" % len(PDF), lines)
        self.assertIn("m.eml\t2\tbody.rtf\ttext/rtf\t%d" % len(RTF), lines)
        self.assertFalse([l for l in lines if "winmail" in l])

    def test_how_parts_are_known(self):
        stream = w.stream(*w.message_head(), *w.attachment("a.txt", b"inside"))
        cases = [
            (b"application/ms-tnef", None),
            (b"application/vnd.ms-tnef", b"x.bin"),
            (b"application/octet-stream", b"WINMAIL.DAT"),
        ]
        for ctype, name in cases:
            with self.subTest(type=ctype, name=name):
                files, _, _ = self.run_dovra(message(stream, ctype, name))
                self.assertEqual(files, {"a.txt": b"inside"})
        # Not a TNEF stream after all: written as it is.
        files, _, _ = self.run_dovra(message(b"not tnef at all"))
        self.assertEqual(files, {"winmail.dat": b"not tnef at all"})

    def test_names_stay_in_the_folder(self):
        stream = w.stream(*w.message_head(),
                          *w.attachment("a", b"1", "../../escape.txt"),
                          *w.attachment("b", b"2", "C:\\Windows\\evil.exe"),
                          *w.attachment(None, b"3"))
        files, _, _ = self.run_dovra(message(stream))
        self.assertEqual(files.pop("escape.txt"), b"1")
        self.assertEqual(files.pop("evil.exe"), b"2")
        # No name at all: a generated one.
        (name, data), = files.items()
        self.assertEqual(data, b"3")
        self.assertTrue(name.startswith("vq"), name)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "escape.txt")))

    def test_nested(self):
        inner = w.stream(*w.message_head(), *w.attachment("inner.txt", b"from the inner stream"))
        embedded = w.prop(w.PT_OBJECT, w.PR_ATTACH_DATA, w.IID_IMESSAGE + inner)
        stream = w.stream(*w.message_head(), *w.attachment("outer.txt", b"outer"),
                          *w.attachment("Embedded message", None, extra=[embedded]))
        files, _, _ = self.run_dovra(message(stream))
        self.assertEqual(files, {"outer.txt": b"outer", "inner.txt": b"from the inner stream"})
        # Deeper than the reader goes: the innermost stream it reaches is written as it is.
        deep = inner
        for level in range(6):
            deep = w.stream(*w.message_head(), *w.attachment("level%d.dat" % level, deep))
        files, _, _ = self.run_dovra(message(deep))
        self.assertEqual(len(files), 1)
        (name, data), = files.items()
        self.assertTrue(data.startswith(struct.pack("<I", w.SIGNATURE)), name)

    def test_damaged(self):
        good = w.attachment("good.txt", b"kept")
        cut_data = w.attachment("cut.bin", b"0123456789" * 10)
        rtf_bad_crc = bytearray(w.compress_rtf(RTF))
        rtf_bad_crc[12] ^= 0xFF
        bad_sum = w.attribute(w.LVL_ATTACHMENT, w.ATT_ATTACH_DATA, b"sum", checksum=1)
        cases = [
            # name, stream, files expected besides winmail.dat, reason
            ("length past the end", w.stream(*w.message_head(), *good, *cut_data)[:-80],
             {"good.txt": b"kept"}, "longer than the data left"),
            ("bad checksum", w.stream(*w.message_head(), *good, w.attribute(w.LVL_MESSAGE, w.ATT_ATTACH_REND_DATA, b""),
                                      w.attribute(w.LVL_ATTACHMENT, w.ATT_ATTACH_TITLE, b"sum.txt\0"), bad_sum),
             {"good.txt": b"kept", "sum.txt": b"sum"}, "fails its checksum"),
            ("bad RTF CRC", w.stream(*w.message_head(), *good, w.attribute(w.LVL_MESSAGE, w.ATT_MAPI_PROPS, w.props(
                w.prop(w.PT_BINARY, w.PR_RTF_COMPRESSED, bytes(rtf_bad_crc))))),
             {"good.txt": b"kept", "body.rtf": RTF}, "fails its CRC"),
            ("property count past the end", w.stream(*w.message_head(), *good, w.attribute(
                w.LVL_MESSAGE, w.ATT_MAPI_PROPS, struct.pack("<I", 1000)
                + w.prop(w.PT_BINARY, w.PR_BODY_HTML, b"<p>h</p>"))),
             {"good.txt": b"kept", "body.html": b"<p>h</p>"}, "MAPI property past the end"),
        ]
        for what, stream, expected, reason in cases:
            with self.subTest(what):
                # Reported, and the run fails, like any file that is not what it claims.
                files, _, err = self.run_dovra(message(stream), status=1)
                self.assertEqual(files.pop("winmail.dat"), stream)
                if what == "length past the end":
                    # The cut attachment keeps what arrived of it.
                    cut = files.pop("cut.bin")
                    self.assertTrue(cut and b"0123456789" * 2 in cut, cut)
                self.assertEqual(files, expected)
                self.assertIn("winmail.dat: ", err)
                self.assertIn(reason, err)


if __name__ == "__main__":
    COMMAND = sys.argv[1:-1] + [os.path.abspath(sys.argv[-1])]
    unittest.main(argv=sys.argv[:1], verbosity=2)
