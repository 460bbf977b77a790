#!/usr/bin/env python3
"""What people meet using the dovra command: test_people.py DOVRA CORPUS.

Decoded names, CR LF messages, exact bytes, `dovra list`, lost files,
signals, the user's folders and the smaller expectations.
"""
import base64
import binascii
import json
import os
import re
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import tooltest

DOVRA = None
CORPUS = None


def mime(*parts, boundary=b"BB", headers=b""):
    """A multipart/mixed message; each part is (header lines, body)."""
    out = b"From: a@example.org\nSubject: test\n" + headers
    out += b"MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"" + boundary + b"\"\n\npreamble\n"
    for head, body in parts:
        out += b"--" + boundary + b"\n" + head + b"\n" + body + b"\n"
    return out + b"--" + boundary + b"--\n"


def b64(data):
    return base64.encodebytes(data)


def named(name_header, body=b"x", ctype=b"application/octet-stream"):
    return (b"Content-Type: " + ctype + b"\nContent-Disposition: attachment;" + name_header + b"\n", body)


def crlf(data):
    return data.replace(b"\n", b"\r\n")


class Case(tooltest.Scratch):
    def run_dovra(self, *args, stdin=b"", env=None):
        return tooltest.run([DOVRA], *args, stdin=stdin, cwd=self.dir, env=env)

    def files(self, directory):
        """{name (bytes): content} of the files under a directory."""
        return tooltest.read_dir(os.fsencode(self.path(directory)))

    def extract(self, data, *args, out="out"):
        """Extracts one message given on standard input; {name: bytes}."""
        shutil.rmtree(self.path(out), ignore_errors=True)
        rc, stdout, err = self.run_dovra("extract", "-o", out, *args, stdin=data)
        self.assertEqual((rc, err), (0, b""))
        return self.files(out)


class Names(Case):
    # (what, Content-Disposition parameters, the name on disk)
    shapes = [
        ("Gmail", b' filename="=?UTF-8?B?w75qw7NuaW5uLmpzeA==?="', "þjóninn.jsx"),
        ("Python", b" filename*=utf-8''%C3%BEj%C3%B3nn.txt", "þjónn.txt"),
        ("Python, long ASCII", b"\n filename*0*=us-ascii''" + b"a" * 54 + b";\n filename*1*=" + b"a" * 21 + b".txt",
         "a" * 75 + ".txt"),
        ("Outlook, folded words", b'\n\tfilename="=?utf-8?B?0J7RgtE=?=\n =?utf-8?B?h9GR0YIucGRm?="', "Отчёт.pdf"),
        ("Apple Mail", b" filename*=utf-8''caf%C3%A9%20menu.txt", "café menu.txt"),
        ("Russian, KOI8-R", b' filename="=?koi8-r?B?z9Teo9QuZG9j?="', "отчёт.doc"),
        ("Japanese, ISO-2022-JP", b' filename="=?ISO-2022-JP?B?GyRCJUYlOSVIGyhCLnR4dA==?="', "テスト.txt"),
        ("a path inside the word", b' filename="=?UTF-8?Q?..=2F..=2Fescape.txt?="', "escape.txt"),
        ("control bytes and NUL", b' filename="=?UTF-8?Q?c=0Ad=00e.txt?="', "c_d_e.txt"),
    ]

    def test_decoded_names(self):
        msg = mime(*[named(h, b"%d" % i) for i, (_, h, _) in enumerate(self.shapes)])
        files = self.extract(msg)
        expected = {name.encode(): b"%d" % i for i, (_, _, name) in enumerate(self.shapes)}
        self.assertEqual(files, expected)
        self.assertEqual(os.listdir(self.dir), ["out"])  # nothing escaped the folder
        # Without decoding, the names are the library's.
        raw = self.extract(msg, "--raw-names")
        self.assertIn(b"=?UTF-8?B?w75qw7NuaW5uLmpzeA==?=", raw)
        self.assertEqual(sum(name.startswith(b"vq") for name in raw), 3)

    def test_printed_names_keep_their_lines(self):
        # A name's control bytes are escaped on a terminal, kept in a pipe.
        msg = mime(named(b' filename="a\tb\x01.txt"'))
        self.write("m.eml", msg)
        master, slave = pty.openpty()
        p = subprocess.run([DOVRA, "extract", "-o", "out", "m.eml"], cwd=self.dir, stdout=slave,
                           stderr=subprocess.PIPE)
        os.close(slave)
        screen = b""
        while select.select([master], [], [], 0.5)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            screen += chunk
        os.close(master)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(screen, b"out/a\\tb\\001.txt\r\n")
        # So are the paths in reports on a terminal.
        master, slave = pty.openpty()
        p = subprocess.run([DOVRA, "extract", "-o", "o\x01ut", "-"], cwd=self.dir, stderr=slave,
                           input=mime(named(b" filename=docs/")), stdout=subprocess.PIPE)
        os.close(slave)
        report = os.read(master, 4096)
        os.close(master)
        self.assertEqual(p.returncode, 1)
        self.assertTrue(report.startswith(b"o\\001ut/: "), report)
        rc, out, err = self.run_dovra("extract", "-o", "out2", "m.eml")
        self.assertEqual(out, b"out2/a\tb\x01.txt\n")


class LineEnds(Case):
    forward = (b"Content-Type: message/rfc822\n",
               mime((b"Content-Type: text/plain\nContent-Disposition: attachment; filename=inner.txt\n", b"in\nner"),
                    (b"Content-Type: message/rfc822\n",
                     mime((b"Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
                           b"Content-Disposition: attachment; filename=deep.bin\n", b64(b"\x00\r\n\xff")),
                          boundary=b"CC")),
                    boundary=b"DD"))
    messages = {
        "parts": mime((b"Content-Type: text/plain\n", b"line one\nline two"),
                      (b"Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n"
                       b"Content-Disposition: attachment; filename=qp.txt\n", b"soft=\nbreak caf=C3=A9\nend"),
                      (b"Content-Type: text/html; name=page.html\nContent-Transfer-Encoding: 8bit\n", b"<p>\xc3\xa9</p>")),
        "forwarded": mime((b"Content-Type: text/plain\n", b"see below"), forward),
    }

    def test_crlf_gives_what_lf_gives(self):
        for what, msg in self.messages.items():
            with self.subTest(message=what):
                lf = self.extract(msg, "-a")
                self.assertEqual(self.extract(crlf(msg), "-a"), lf)
                self.assertTrue(lf)
                self.assertNotIn(b"\r", b"".join(v for k, v in lf.items() if k != b"deep.bin"))
        self.assertEqual(sorted(self.extract(self.messages["forwarded"], "-a")),
                         [b"deep.bin", b"inner.txt"])
        self.assertEqual(self.extract(crlf(self.messages["forwarded"]), "-a")[b"deep.bin"], b"\x00\r\n\xff")
        # Long enough to put a CR LF across every read and buffer edge; lone
        # CRs stay.
        lines = [b"y" * (i % 97) + (b"\r" if i % 5 == 0 else b"") for i in range(60000)]
        big = mime(named(b" filename=big.txt", b"\n".join(lines), b"text/plain"))
        self.assertEqual(self.extract(crlf(big)), self.extract(big))
        # --keep-crlf hands the bytes over as they are.
        kept = self.extract(crlf(self.messages["parts"]), "-a", "--keep-crlf")
        self.assertIn(b"\r", kept[b"qp.txt"])


class ExactBytes(Case):
    def test_carriage_returns_are_kept(self):
        csv = b"a,b\r\nc,d\r\n"
        msg = mime((b"Content-Type: text/csv\nContent-Transfer-Encoding: base64\n"
                    b"Content-Disposition: attachment; filename=w.csv\n", b64(csv)),
                   (b"Content-Type: application/octet-stream\nContent-Transfer-Encoding: quoted-printable\n"
                    b"Content-Disposition: attachment; filename=q.bin\n", b"x=0D=0Ay=0D"))
        self.assertEqual(self.extract(msg), {b"w.csv": csv, b"q.bin": b"x\r\ny\r"})
        self.assertEqual(self.extract(msg, "--text-lf"), {b"w.csv": b"a,b\nc,d\n", b"q.bin": b"x\ny"})


class List(Case):
    def corpus_messages(self):
        """Every message of the corpus, each on its own."""
        for name in sorted(os.listdir(CORPUS)):
            folder = os.path.join(CORPUS, name)
            if not os.path.isdir(folder) or name.startswith("symlink"):
                continue
            for message in sorted(os.listdir(folder)):
                if message.endswith(".eml"):
                    yield name + "/" + message, os.path.join(folder, message)

    def test_list_matches_extract_and_writes_nothing(self):
        tmp = tempfile.mkdtemp()  # where pieces are collected, emptied after each message
        env = dict(os.environ, TMPDIR=tmp, TEMP=tmp, USER="tester")
        self.addCleanup(shutil.rmtree, tmp)
        for name, path in self.corpus_messages():
            with self.subTest(message=name):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                for entry in os.listdir(tmp):
                    shutil.rmtree(os.path.join(tmp, entry))
                rc, out, err = self.run_dovra("list", "--json", path, env=env)
                # A part cut off by the end of its message is told (status 3).
                self.assertEqual(rc, 3 if b"possibly incomplete" in err else 0, err)
                self.assertEqual(os.listdir(self.dir), [])  # nothing anywhere
                self.assertEqual(os.listdir(tmp), [])
                listed = tooltest.manifest(out, kinds=("file", "piece"))
                if any("piece" in e for e in listed):
                    # Pieces are listed as pieces; what they join to is not.
                    for e in listed:
                        if "piece" in e:
                            self.assertIn(e["type"], ("message/partial", "application/x-uuencode"))
                    continue
                rc, out, err = self.run_dovra("extract", "--json", "-o", "out", path, env=env)
                # A report no file stands for (a damaged file kept) is an
                # entry of its own, which a listing does not give.
                extracted = [e for e in tooltest.manifest(out) if "file" in e]
                # One entry each, in the same order; a file that could not be
                # written has no size to compare.
                self.assertEqual(len(listed), len(extracted))
                for entry, written in zip(listed, extracted):
                    if "error" in written:
                        continue
                    lname, fname = entry["name"], os.path.basename(written["file"])
                    self.assertEqual(entry["size"], written["size"])
                    self.assertEqual(entry["part"], written.get("part", ""))
                    self.assertEqual(entry.get("incomplete"), written.get("incomplete"))
                    if lname is None:
                        self.assertTrue(fname.startswith("vq"), fname)
                    else:
                        # The name as written, numbered before its extension
                        # when taken, or shortened to fit the folder's path.
                        stem, ext = os.path.splitext(lname)
                        self.assertTrue(fname == lname or re.fullmatch(re.escape(stem) + r"-\d+" + re.escape(ext), fname)
                                        or len(lname) > 200, (lname, fname))
                for e in listed:
                    self.assertEqual(sorted(set(e) - {"name_bytes", "incomplete"}), ["message", "name", "part", "size", "type"])
                shutil.rmtree(self.path("out"), ignore_errors=True)

    def test_tab_separated_lines_and_pieces(self):
        msg = mime(named(b' filename="=?UTF-8?Q?t=09ab.txt?="', b"12345", b"text/plain"),
                   (b"Content-Type: text/html\n", b"<p>"))
        piece = (b"From: a@example.org\nContent-Type: message/partial; id=\"p@x\"; number=2; total=3\n\n"
                 b"piece text\n")
        self.write("m.eml", msg)
        self.write("p.eml", piece)
        tmp = tempfile.mkdtemp()  # where pieces would be collected
        env = dict(os.environ, TMPDIR=tmp, TEMP=tmp)
        rc, out, err = self.run_dovra("list", "m.eml", "p.eml", env=env)
        self.assertEqual(os.listdir(tmp), [])
        os.rmdir(tmp)
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(out, b"m.eml\t1\tt_ab.txt\ttext/plain\t5\n"
                              b"m.eml\t2\t\ttext/html\t3\n"
                              b"p.eml\t\t\tmessage/partial\t11\tp@x\t2/3\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["m.eml", "p.eml"])


class Failures(Case):
    def test_a_lost_file_fails_the_run(self):
        # The second part names a directory: it cannot be created.
        msg = mime(named(b" filename=a.txt", b"a"), named(b" filename=docs/", b"b"), named(b" filename=c.txt", b"c"))
        rc, out, err = self.run_dovra("extract", "-o", "out", "--json", stdin=msg)
        self.assertEqual(rc, 1)
        manifest = tooltest.manifest(out)
        self.assertEqual([(os.path.basename(e["file"].rstrip("/")), "error" in e) for e in manifest],
                         [("a.txt", False), ("out", True), ("c.txt", False)])
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.txt", "c.txt"])
        self.assertTrue(err.startswith(b"out/: "), err)

    def test_full_disk(self):
        if not shutil.which("unshare") or subprocess.run(
                ["unshare", "-rm", "true"], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("no private mount namespace")
        big = os.urandom(200 << 10)
        msg = mime(named(b" filename=small.bin", b"small"),
                   (b"Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
                    b"Content-Disposition: attachment; filename=big.bin\n", b64(big)),
                   named(b" filename=after.txt", b"after"))
        self.write("m.eml", msg)
        script = ('mkdir -p out && mount -t tmpfs -o size=128k tmpfs out || exit 77; '
                  '"$0" extract --json -o out m.eml; echo "rc=$?"; ls out')
        p = subprocess.run(["unshare", "-rm", "sh", "-c", script, DOVRA], cwd=self.dir,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if p.returncode == 77:
            self.skipTest("cannot mount a tmpfs")
        text = p.stdout.decode()
        manifest = tooltest.manifest(text[:text.index("rc=")])
        self.assertIn("rc=1\n", text)
        self.assertEqual(text.split("rc=1\n")[1].split(), ["after.txt", "small.bin"])  # no truncated big.bin
        errors = [e for e in manifest if "error" in e]
        self.assertEqual([os.path.basename(e["file"]) for e in errors], ["big.bin"])
        self.assertEqual(p.stderr.decode().count("out/big.bin: "), 1, p.stderr)

    def test_interrupt(self):
        head = mime(named(b" filename=done.txt", b"done"), named(b" filename=cut.txt", b"x" * 1000))
        head = head[:head.rindex(b"x" * 10)]  # cut.txt is being written
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=sig):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                p = subprocess.Popen([DOVRA, "extract", "-o", "out"], cwd=self.dir, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                p.stdin.write(head)
                p.stdin.flush()
                for _ in range(100):
                    # Written under a temporary name until it is complete.
                    out_dir = self.path("out")
                    if os.path.isdir(out_dir) and any(n.startswith(".dovra-") for n in os.listdir(out_dir)):
                        break
                    time.sleep(0.05)
                time.sleep(0.2)
                p.send_signal(sig)
                out, err = p.communicate(timeout=10)
                p.stdin.close()
                # One line says what was removed and what was kept.
                self.assertEqual((p.returncode, out, err), (status, b"out/done.txt\n",
                                 b"dovra: interrupted: removed the unfinished out/cut.txt; "
                                 b"kept 1 file written and 0 pieces stored\n"))
                self.assertEqual(os.listdir(self.path("out")), ["done.txt"])


class Folders(Case):
    def test_tempdesc_stays_out_of_the_current_directory(self):
        self.write("tempdesc.txt", b"mine")
        self.write("out/tempdesc.txt", b"left by a split file")
        self.extract(mime(named(b" filename=a.txt")))
        with open(self.path("tempdesc.txt"), "rb") as f:
            self.assertEqual(f.read(), b"mine")
        self.assertFalse(os.path.exists(self.path("out", "tempdesc.txt")))


    def test_a_posting_description_is_kept_beside_its_file(self):
        data = bytes(range(256)) * 2
        uu = [b"begin 644 pic.bin"] + [binascii.b2a_uu(data[i:i + 45]).rstrip(b"\n")
                                       for i in range(0, len(data), 45)] + [b"`", b"end"]
        self.write("0.eml", b"From: p@example.com\nSubject: pic.bin - holiday (0/1)\n\nThe beach.\n")
        self.write("1.eml", b"From: p@example.com\nSubject: pic.bin - holiday (1/1)\n\n" + b"\n".join(uu) + b"\n")
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp)
        env = dict(os.environ, TMPDIR=tmp, USER="tester")
        rc, out, err = self.run_dovra("extract", "-o", "out", "0.eml", "1.eml", env=env)
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(self.files("out"), {b"pic.bin": data, b"pic.bin.desc.txt": b"The beach.\n"})
        self.assertEqual(sorted(os.listdir(self.dir)), ["0.eml", "1.eml", "out"])


class Expectations(Case):
    def test_attachments_only_and_typed_generated_names(self):
        msg = mime((b"Content-Type: text/plain\n", b"body"), (b"Content-Type: text/html\n", b"<p>"),
                   named(b" filename=a.pdf"))
        names = sorted(self.extract(msg))
        self.assertEqual(names[0], b"a.pdf")
        self.assertTrue(all(n.startswith(b"vq") for n in names[1:]), names)
        self.assertEqual(sorted(os.path.splitext(n)[1] for n in names[1:]), [b".html", b".txt"])
        self.assertEqual(self.extract(msg, "-a"), {b"a.pdf": b"x"})

    def test_quiet(self):
        rc, out, err = self.run_dovra("extract", "-q", "-o", "out", stdin=mime(named(b" filename=a.txt")))
        self.assertEqual((rc, out, err), (0, b"", b""))
        self.assertEqual(os.listdir(self.path("out")), ["a.txt"])

    def test_folder_of_messages(self):
        self.write("mail/b.eml", mime(named(b" filename=b.txt")))
        self.write("mail/sub/a.eml", mime(named(b" filename=a.txt")))
        self.write("mail/.hidden", mime(named(b" filename=hidden.txt")))
        self.write("mail/box.mbox", b"From x Thu Jan  1 00:00:00 2025\n" + mime(named(b" filename=m1.txt"))
                   + b"\nFrom y Thu Jan  1 00:00:00 2025\n" + mime(named(b" filename=m2.txt")))
        self.write("mail/md/new/1", b"From x Thu Jan  1 00:00:00 2025\n" + mime(named(b" filename=md.txt")))
        os.makedirs(self.path("mail/md/cur"))
        rc, out, err = self.run_dovra("extract", "--json", "-o", "out", "mail")
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual([(e["message"], os.path.basename(e["file"])) for e in tooltest.manifest(out)], [
            ("mail/b.eml", "b.txt"), ("mail/box.mbox#1", "m1.txt"), ("mail/box.mbox#2", "m2.txt"),
            ("mail/md/new/1", "md.txt"), ("mail/sub/a.eml", "a.txt")])

    def test_terminal_without_input_prints_the_usage(self):
        master, slave = pty.openpty()
        p = subprocess.run([DOVRA, "extract", "-o", "out"], cwd=self.dir, stdin=slave,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
        os.close(slave)
        os.close(master)
        self.assertEqual(p.returncode, 2)
        self.assertIn(b"usage: dovra extract", p.stderr)

    def test_standard_input_is_extracted_as_it_arrives(self):
        msg = mime(named(b" filename=first.txt", b"first"), named(b" filename=second.txt", b"second"))
        p = subprocess.Popen([DOVRA, "extract", "-o", "out"], cwd=self.dir, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdin.write(msg[:msg.index(b"second")])  # first.txt is complete
        p.stdin.flush()
        content = None
        for _ in range(100):
            try:
                with open(self.path("out", "first.txt"), "rb") as f:
                    content = f.read()
                if content == b"first":
                    break
            except OSError:
                pass
            time.sleep(0.05)
        p.stdin.write(msg[msg.index(b"second"):])
        out, err = p.communicate(timeout=10)
        self.assertEqual(content, b"first")
        self.assertEqual((p.returncode, out, err), (0, b"out/first.txt\nout/second.txt\n", b""))


if __name__ == "__main__":
    DOVRA = os.path.abspath(sys.argv[1])
    CORPUS = os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
