#!/usr/bin/env python3
"""End-to-end tests of the dovra command: test_dovra.py DOVRA VERSION.

Messages carry named 7bit attachments, so each file's bytes show exactly
where a message was cut. Where several messages name the same file, the
suffixes (.1, .2, ...) that the process-wide counter hands out show the
order in which the messages were read.
"""
import base64
import errno
import hashlib
import json
import os
import pty
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

import tooltest

DOVRA = None
HERE = os.path.dirname(os.path.abspath(__file__))
MBOX_FROM = b"From sender@example.org Thu Jan  1 00:00:00 2025\n"
VERSION = None


def message(*parts, closed=True, nl=b"\n"):
    """A multipart/mixed message; each part is (file name, body bytes)."""
    out = [b"From: a@example.org", b"Subject: test",
           b"Content-Type: multipart/mixed; boundary=\"BB\"", b""]
    for name, body in parts:
        out += [b"--BB", b"Content-Type: text/plain; name=\"" + name + b"\"", b""]
        out += body.split(b"\n")
    if closed:
        out.append(b"--BB--")
    return nl.join(out) + nl


def big_attachment(name, data):
    """The head of a message with one base64 attachment, and its encoded
    body and closing boundary: fed slowly, they show a file being written."""
    head = (b"From: a@example.org\nContent-Type: multipart/mixed; boundary=BB\n\n--BB\n"
            b"Content-Type: application/octet-stream; name=\"" + name + b"\"\n"
            b"Content-Transfer-Encoding: base64\n\n")
    return head, base64.encodebytes(data) + b"--BB--\n"


TEMP_NAME = re.compile(r"\A\.dovra-[A-Za-z0-9]{6}\.tmp\Z")


def digests(files):
    """{name: (size, SHA-256)}: compared instead of megabytes of bytes."""
    return {name: (len(data), hashlib.sha256(data).hexdigest()) for name, data in files.items()}


class DovraTest(tooltest.Scratch):
    def run_dovra(self, *args, stdin=b"", env=None):
        return tooltest.run([DOVRA], *args, stdin=stdin, cwd=self.dir, env=env)

    def extract(self, *args, stdin=b""):
        """Runs `dovra extract -o out ARGS` (a later -o wins), which must
        succeed quietly; returns the printed paths."""
        rc, out, err = self.run_dovra("extract", "-o", "out", *args, stdin=stdin)
        self.assertEqual((rc, err), (0, b""))
        return out.decode().splitlines()

    def files(self, directory):
        """{name: bytes} of the files in a directory."""
        return tooltest.read_dir(self.path(directory))

    def assertFiles(self, expected, directory="out"):
        self.assertEqual(self.files(directory), expected)

    # --- single messages -------------------------------------------------

    def test_message_file_and_stdin(self):
        msg = message((b"a.txt", b"alpha\nbeta"), (b"b.bin", b"\x00\x01\xfe"))
        self.write("m.eml", msg)
        for args, stdin in ((["m.eml"], b""), ([], msg), (["-"], msg)):
            with self.subTest(args=args):
                self.assertEqual(self.extract(*args, stdin=stdin), ["out/a.txt", "out/b.bin"])
                self.assertFiles({"a.txt": b"alpha\nbeta", "b.bin": b"\x00\x01\xfe"})
                for name in os.listdir(self.path("out")):
                    os.remove(self.path("out", name))

    def test_output_directory(self):
        self.write("m.eml", message((b"a.txt", b"x")))
        # Created with its parents; a trailing separator is not doubled.
        for out_dir in ("deep/er/est", "deep/er/est/"):
            rc, out, err = self.run_dovra("extract", "-o", out_dir, "m.eml")
            self.assertEqual((rc, err), (0, b""))
        self.assertEqual(sorted(os.listdir(self.path("deep/er/est"))), ["a-1.txt", "a.txt"])
        self.assertEqual(out, b"deep/er/est/a-1.txt\n")
        # Default: the current directory.
        rc, out, err = self.run_dovra("extract", "m.eml")
        self.assertEqual((rc, out, err), (0, b"./a.txt\n", b""))
        # An output "directory" that is a file cannot be used.
        rc, out, err = self.run_dovra("extract", "-o", "m.eml", "m.eml")
        self.assertEqual(rc, 1)
        self.assertTrue(err.startswith(b"dovra: m.eml: "), err)

    def test_a_file_named_tempdesc_txt_is_kept(self):
        # The command keeps a split file's description beside it, so no
        # "tempdesc.txt" is its own: an attachment of that name, and a
        # user's own file there, stay when the multipart walk ends.
        self.write("out/tempdesc.txt", b"the user's own\n")
        self.write("m.eml", message((b"tempdesc.txt", b"an attachment"), (b"b.txt", b"b")))
        self.assertEqual(self.extract("m.eml"), ["out/tempdesc-1.txt", "out/b.txt"])
        self.assertFiles({"tempdesc.txt": b"the user's own\n", "tempdesc-1.txt": b"an attachment", "b.txt": b"b"})

    # --- mbox ------------------------------------------------------------

    def test_mbox(self):
        # Three messages; the last lacks its closing boundary, so its file
        # runs to the message's end and shows where the message was cut.
        # Each must give what it gives as a message file of its own.
        bodies = [(b"one.txt", b"first\n>From here\n>>From there\n>From\nFrom inside", True),
                  (b"two.txt", b"second\n\n", True),
                  (b"three.txt", b"third\n> From\n", False)]
        # Larger than the command's 1 MiB buffer: short lines, so that
        # quoted and empty lines fall on every buffer edge; one line longer
        # than the buffer; and the first separator's empty line 3 bytes
        # before the end of the first MiB (where a 1 MiB buffer ends).
        rng = random.Random(7)
        lines, size = [], 0
        while size < 900 << 10:
            lines.append(rng.choice([b"", b">From x", b">>From y", b"x" * rng.randrange(1, 12)]))
            size += len(lines[-1]) + 1
        first = b"\n".join(lines) + b"\n"
        first += b"p" * ((1 << 20) - 3 - len(MBOX_FROM) - len(message((b"one.txt", first))))
        large = [(b"one.txt", first, True),
                 (b"two.txt", b"\n".join(lines[::-1] + [b"z" * (1100 << 10)] + lines), True),
                 (b"three.txt", b"\n".join(lines[:5000]) + b"\n", False)]
        for tag, nl, bodies in (("lf", b"\n", bodies), ("crlf", b"\r\n", bodies), ("large", b"\n", large)):
            with self.subTest(line_end=tag):
                mbox = b""
                singles = []
                for i, (name, body, closed) in enumerate(bodies):
                    mbox += MBOX_FROM.replace(b"\n", nl)
                    mbox += message((name, body), closed=closed, nl=nl) + nl
                    body = re.sub(rb"(?m)^>(>*From )", rb"\1", body)
                    singles.append(self.write("%s/m%d.eml" % (tag, i), message((name, body), closed=closed, nl=nl)))
                box = self.write(tag + "/box", mbox)
                ref, out1, out2 = (tag + "/" + d for d in ("ref", "out1", "out2"))
                # The last message ends before its closing boundary: its file
                # is told as possibly incomplete, and the status is 3.
                def cut(out_dir):
                    return ("%s/three.txt: possibly incomplete: the message ends before the part's closing "
                            "boundary\n" % out_dir).encode()
                rc, out, err = self.run_dovra("extract", "-o", ref, *singles)
                self.assertEqual((rc, err), (3, cut(ref)))
                rc, out, err = self.run_dovra("extract", "-o", out1, "--json", box)
                self.assertEqual((rc, err), (3, cut(out1)))
                self.assertEqual([(e["message"], e["file"], e.get("incomplete", False)) for e in tooltest.manifest(out)],
                                 [(box + "#1", out1 + "/one.txt", False), (box + "#2", out1 + "/two.txt", False),
                                  (box + "#3", out1 + "/three.txt", True)])
                rc, out, err = self.run_dovra("extract", "-o", out2, stdin=mbox)
                self.assertEqual((rc, out, err), (3, ("%s/one.txt\n%s/two.txt\n%s/three.txt\n" % ((out2,) * 3)).encode(),
                                                  cut(out2)))
                expected = self.files(ref)
                if tag == "lf":
                    self.assertEqual(expected, {"one.txt": b"first\nFrom here\n>From there\n>From\nFrom inside",
                                                "two.txt": b"second\n\n", "three.txt": b"third\n> From\n\n"})
                self.assertEqual(digests(self.files(out1)), digests(expected))
                self.assertEqual(digests(self.files(out2)), digests(expected))

    # --- maildir and order -----------------------------------------------

    def test_maildir_and_input_order(self):
        for sub, name, body in (("new", "2", b"n2"), ("new", "10", b"n10"), ("cur", "1:2,S", b"c1"),
                                ("new", ".hidden", b"hidden"), ("tmp", "t", b"tmp")):
            self.write(os.path.join("md", sub, name), message((b"same", body)))
        self.write("first.eml", message((b"same", b"first")))
        rc, out, err = self.run_dovra("extract", "-o", "out", "--json", "first.eml", "md")
        self.assertEqual((rc, err), (0, b""))
        manifest = tooltest.manifest(out)
        self.assertEqual([(e["message"], e["file"]) for e in manifest], [
            ("first.eml", "out/same"),
            ("md/new/10", "out/same-1"),
            ("md/new/2", "out/same-2"),
            ("md/cur/1:2,S", "out/same-3"),
        ])
        self.assertFiles({"same": b"first", "same-1": b"n10", "same-2": b"n2", "same-3": b"c1"})

    # --- failures ----------------------------------------------------------

    def test_unreadable_inputs_are_skipped(self):
        # Inputs that cannot be read fail the run; inputs with no message in
        # them (empty, garbage, an empty folder) are named and do not. Both
        # are entries of the manifest.
        self.write("a.eml", message((b"a.txt", b"a")))
        self.write("b.eml", message((b"b.txt", b"b")))
        self.write("empty.eml", b"")
        self.write("garbage.bin", bytes(range(256)) * 4)
        os.mkdir(self.path("empty_dir"))
        inputs = ["a.eml", "missing.eml", "empty_dir", "empty.eml", "garbage.bin", "b.eml"]
        rc, out, err = self.run_dovra("extract", "-o", "out", *inputs)
        self.assertEqual(rc, 1)
        self.assertEqual(out, b"out/a.txt\nout/b.txt\n")
        self.assertEqual(err.decode().splitlines(), [
            "dovra: missing.eml: No such file or directory", "dovra: empty_dir: a folder with no message in it",
            "dovra: empty.eml: empty, no message in it", "dovra: garbage.bin: no message in it"])
        rc, out, err = self.run_dovra("extract", "-o", "out2", "--json", *inputs)
        self.assertEqual(rc, 1)
        self.assertEqual([e for e in tooltest.manifest(out) if "input" in e], [
            {"input": "missing.eml", "error": "No such file or directory"},
            {"input": "empty_dir", "warning": "a folder with no message in it"},
            {"input": "empty.eml", "warning": "empty, no message in it"},
            {"input": "garbage.bin", "warning": "no message in it"}])
        # Alone, they leave the status 0.
        rc, out, err = self.run_dovra("extract", "-o", "out3", "empty_dir", "empty.eml", "garbage.bin")
        self.assertEqual((rc, out, len(err.splitlines())), (0, b"", 3))

    def need_permission_bits(self):
        """Skips where a directory without write permission takes new files
        all the same, as for root (DOVRA_TEST_UNPRIVILEGED: fails instead)."""
        probe = self.path("probe")
        os.mkdir(probe, 0o500)
        try:
            open(os.path.join(probe, "x"), "wb").close()
            held = False
        except PermissionError:
            held = True
        os.chmod(probe, 0o700)
        shutil.rmtree(probe)
        if not held:
            if os.environ.get("DOVRA_TEST_UNPRIVILEGED"):
                self.fail("permission bits do not bind this user")
            self.skipTest("permission bits do not bind this user (root): scripts/unprivileged.sh")

    def test_permission_denied(self):
        self.need_permission_bits()
        self.write("a.eml", message((b"a.txt", b"a")))
        self.write("locked.eml", message((b"l.txt", b"l")))
        self.write("folder/sub/s.eml", message((b"s.txt", b"s")))
        self.write("folder/t.eml", message((b"t.txt", b"t")))
        self.write("b.eml", message((b"b.txt", b"b")))
        os.chmod(self.path("locked.eml"), 0)
        os.chmod(self.path("folder", "sub"), 0)
        # Inputs that cannot be read are told and skipped.
        rc, out, err = self.run_dovra("extract", "-o", "out", "a.eml", "locked.eml", "folder", "b.eml")
        self.assertEqual((rc, out), (1, b"out/a.txt\nout/t.txt\nout/b.txt\n"))
        self.assertEqual(err, b"dovra: locked.eml: Permission denied\ndovra: folder/sub: Permission denied\n")
        # Into a directory that cannot be written, every file is told once
        # and carries its error in the manifest.
        os.mkdir(self.path("ro"), 0o500)
        rc, out, err = self.run_dovra("extract", "-o", "ro", "--json", "a.eml", "b.eml")
        self.assertEqual(rc, 1)
        self.assertEqual([(e["file"], "error" in e) for e in tooltest.manifest(out)],
                         [("ro/a.txt", True), ("ro/b.txt", True)])
        self.assertEqual(err, b"ro/a.txt: Permission denied\nro/b.txt: Permission denied\n")
        self.assertEqual(os.listdir(self.path("ro")), [])
        # One that cannot be made stops the run before any input is read.
        rc, out, err = self.run_dovra("extract", "-o", "ro/new", "a.eml")
        self.assertEqual((rc, out, err), (1, b"", b"dovra: ro/new: Permission denied\n"))

    def test_every_report_fails_the_run_and_is_in_the_manifest(self):
        # What the library reports, lost file or not, makes the exit status
        # 1; the manifest holds it once: a lost file's entry carries the
        # reason, any other report is an entry of its own.
        self.write("not-a-dir", b"")
        no_tmp = dict(os.environ, TMPDIR=self.path("not-a-dir"), USER="tester")
        piece = b'From: a@example.org\nContent-Type: message/partial; id="r@x"; number=1\n\nhalf a message\n'
        with open(os.path.join(HERE, "yenc", "bad-crc.eml"), "rb") as f:
            bad_crc = f.read()
        no_dir = self.path("not-a-dir") + ": Not a directory"
        crc = "out/bad.bin: yEnc CRC-32 2fdcf7d7 where 12345678 was announced"
        # (what, message, environment, path lines, standard error, manifest)
        cases = (
            ("no collection directory", piece, no_tmp, b"", [no_dir], [{"error": no_dir}]),
            ("damaged file kept", bad_crc, None, b"out/bad.bin\n", [crc],
             [{"file": "out/bad.bin", "size": 3000, "part": "1"}, {"error": crc}]),
            ("lost file", message((b"docs/", b"d"), (b"after.txt", b"a")), None, b"out/after.txt\n",
             ["out/: Is a directory"],
             [{"file": "out/", "size": 0, "error": "Is a directory"}, {"file": "out/after.txt", "size": 1, "part": "2"}]),
        )
        for what, msg, env, paths, told, entries in cases:
            with self.subTest(what):
                self.write("m.eml", msg)
                shutil.rmtree(self.path("out"), ignore_errors=True)
                rc, out, err = self.run_dovra("extract", "-o", "out", "m.eml", env=env)
                self.assertEqual((rc, out, err.decode().splitlines()), (1, paths, told))
                shutil.rmtree(self.path("out"), ignore_errors=True)
                rc, out, err = self.run_dovra("extract", "-o", "out", "--json", "m.eml", env=env)
                self.assertEqual((rc, err.decode().splitlines()), (1, told))
                self.assertEqual(tooltest.manifest(out), [dict(e, message="m.eml") for e in entries])

    def test_command_line(self):
        usage_errors = ([], ["frobnicate"], ["extract", "--bogus"], ["extract", "-o"],
                        ["extract", "-o", ""], ["extract", "-x", "m.eml"],
                        ["extract", "--pending-max-bytes", "12X", "m.eml"], ["extract", "--pending-max-bytes", "K"],
                        ["extract", "--pending-max-bytes=-1"], ["extract", "--pending-max-bytes", "17179869184G"],
                        ["extract", "--pending-max-bytes"], ["extract", "--pending-max-count", "1e3"],
                        ["extract", "--pending-max-count=4294967296"], ["list", "--pending-max-count", "5"])
        for args in usage_errors:
            with self.subTest(args=args):
                rc, out, err = self.run_dovra(*args)
                self.assertEqual((rc, out), (2, b""))
                self.assertRegex(err.decode(), r"\Adovra: .+\nusage: dovra extract .*\n +dovra list ")
        for args in (["--help"], ["extract", "--help"]):
            rc, out, err = self.run_dovra(*args)
            self.assertEqual((rc, err), (0, b""))
            self.assertTrue(out.startswith(b"usage: dovra extract [-o DIR] [--json] [-q] [-a] [OPTIONS] [INPUT...]\n"))
        rc, out, err = self.run_dovra("--version")
        self.assertEqual((rc, out, err), (0, ("dovra %s\n" % VERSION).encode(), b""))
        # After "--", a name that looks like an option is an input.
        self.write("-o", message((b"dash.txt", b"d")))
        self.assertEqual(self.extract("--", "-o"), ["out/dash.txt"])

    # --- JSON manifest -----------------------------------------------------

    def test_json_manifest(self):
        names = [b"tab\tctl\x01del\x7f.txt", b"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x8e.txt",
                 b"bad\xff\xc3(\xed\xa0\x80\xe0\x80\xaf.bin"]
        msg = message(*[(n, b"%d" % (i * 111)) for i, n in enumerate(names)])
        self.write('we"ird\\name.eml', msg)
        rc, out, err = self.run_dovra("extract", "-o", "out", "--json", 'we"ird\\name.eml')
        self.assertEqual((rc, err), (0, b""))
        text = out.decode("utf-8")  # the manifest itself is valid UTF-8
        for escaped in (r'"we\"ird\\name.eml"', r'"out/tab\tctl\u0001del\u007f.txt"',
                        '"out/café € \U0001F4CE.txt"', r'"out/bad\u00ff\u00c3(\u00ed\u00a0\u0080\u00e0\u0080\u00af.bin"'):
            self.assertIn(escaped, text)
        manifest = tooltest.manifest(text)
        self.assertEqual(len(manifest), 3)
        on_disk = sorted(os.listdir(os.fsencode(self.path("out"))))
        self.assertEqual(on_disk, sorted(names))
        for entry, name, size in zip(manifest, names, (1, 3, 3)):
            # A path that is not UTF-8 comes with its bytes, in hexadecimal.
            valid = name != names[2]
            self.assertEqual(sorted(entry), sorted(["file", "message", "part", "size"] + ([] if valid else ["file_bytes"])))
            if not valid:
                self.assertEqual(bytes.fromhex(entry["file_bytes"]), b"out/" + name)
            self.assertEqual(entry["message"], 'we"ird\\name.eml')
            self.assertEqual(entry["size"], size)
            self.assertEqual(os.path.getsize(self.path("out", os.fsdecode(name))), size)
        # No file: no entry but the summary.
        rc, out, err = self.run_dovra("extract", "-o", "out", "--json", stdin=b"Subject: none\n\nhello\n")
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(json.loads(out), {"dovra_json": 1, "entries": [
            {"kind": "summary", "messages": 1, "files": 0, "incomplete": 0, "pieces_stored": 0,
             "pieces_waiting": 0, "collections_waiting": 0, "failures": 0}]})

    # --- files published on close ----------------------------------------

    def unnamed_file_written(self, p):
        """Whether process `p` holds an unnamed file in out/ with bytes in
        it (where the system has such files, nothing in out/ shows one)."""
        fds = "/proc/%d/fd" % p.pid
        if not os.path.isdir(fds):
            return False
        out = os.path.realpath(self.path("out"))
        for fd in os.listdir(fds):
            try:
                target = os.readlink(os.path.join(fds, fd))
                if target.startswith(out + "/") and os.stat(os.path.join(fds, fd)).st_size > 0:
                    return True
            except OSError:
                pass
        return False

    def start_slow_write(self, *args, name=b"big.bin", data=None):
        """Starts `dovra extract -o out ARGS` on a pipe and feeds it a large
        attachment until the file being written has bytes on disk, unnamed
        or under its temporary name; returns the process, the bytes not yet
        fed and the temporary file's name (None: an unnamed file)."""
        data = data if data is not None else os.urandom(6 << 20)
        head, body = big_attachment(name, data)
        os.makedirs(self.path("out"), exist_ok=True)
        p = subprocess.Popen([DOVRA, "extract", "-o", "out", *args], cwd=self.dir, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdin.write(head)
        fed = 0
        while fed < len(body) - 1000:  # never the whole part
            p.stdin.write(body[fed:fed + (16 << 10)])
            p.stdin.flush()
            fed += 16 << 10
            names = os.listdir(self.path("out"))
            self.assertNotIn(os.fsdecode(name), names)
            temps = [n for n in names if TEMP_NAME.match(n)]
            if temps and os.path.getsize(self.path("out", temps[0])) > 0:
                return p, body[fed:], temps[0]
            if not temps and self.unnamed_file_written(p):
                return p, body[fed:], None
            time.sleep(0.005)
        p.kill()
        p.communicate()
        self.fail("no temporary file was written while the attachment came in")

    def test_a_file_gets_its_name_only_when_complete(self):
        # Killed, or interrupted, while an attachment is written: nothing
        # stands under its name. A kill leaves a temporary file (which may
        # be removed; an unnamed file leaves nothing); a signal the command
        # catches removes it too.
        for sig, status, left in ((signal.SIGKILL, -signal.SIGKILL, 1), (signal.SIGTERM, 143, 0),
                                  (signal.SIGINT, 130, 0)):
            with self.subTest(signal=sig):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                p, _, temp = self.start_slow_write()
                if sys.platform.startswith("linux"):
                    self.assertIsNone(temp)  # unnamed: a kill leaves nothing behind
                p.send_signal(sig)
                out, err = p.communicate()
                told = b"" if left else (b"dovra: interrupted: removed the unfinished out/big.bin; "
                                         b"kept 0 files written and 0 pieces stored\n")
                self.assertEqual((p.returncode, out, err), (status, b"", told))
                self.assertEqual(os.listdir(self.path("out")), [temp] * (left if temp else 0))

    def test_a_name_taken_while_the_file_is_written_is_not_replaced(self):
        data = os.urandom(3 << 20)
        p, rest, temp = self.start_slow_write(data=data)
        self.write("out/big.bin", b"mine")
        out, err = p.communicate(rest)
        self.assertEqual((p.returncode, out, err), (0, b"out/big-1.bin\n", b""))
        self.assertEqual(digests(self.files("out")), digests({"big.bin": b"mine", "big-1.bin": data}))

    def test_large_files_written_while_decoding_are_exact_and_their_failures_told(self):
        # Files larger than a write block go out on the command's writer
        # while the next block is decoded; several open at once (an
        # attached message's parts), sizes about the block's edges. With
        # the file size capped, the large one fails midway: told, removed,
        # and the small ones are written all the same.
        sizes = {b"a.bin": (512 << 10) - 1, b"b.bin": 512 << 10, b"c.bin": (3 << 20) + 7, b"d.bin": 100,
                 b"e.bin": 0}
        data = {name: os.urandom(size) for name, size in sizes.items()}
        inner = b"".join(
            b"--IN\nContent-Type: application/octet-stream; name=\"" + name + b"\"\n"
            b"Content-Transfer-Encoding: base64\n\n" + base64.encodebytes(data[name])
            for name in (b"c.bin", b"d.bin"))
        msg = (b"From: a@example.org\nContent-Type: multipart/mixed; boundary=BB\n\n"
               + b"".join(b"--BB\nContent-Type: application/octet-stream; name=\"" + name + b"\"\n"
                          b"Content-Transfer-Encoding: base64\n\n" + base64.encodebytes(data[name])
                          for name in (b"a.bin", b"b.bin", b"e.bin"))
               + b"--BB\nContent-Type: message/rfc822\n\nContent-Type: multipart/mixed; boundary=IN\n\n"
               + inner + b"--IN--\n--BB--\n")
        self.write("m.eml", msg)
        self.extract("m.eml")
        self.assertEqual(digests(self.files("out")), digests({n.decode(): d for n, d in data.items()}))

        import resource

        def capped():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (2 << 20, 2 << 20))
        shutil.rmtree(self.path("out"))
        os.makedirs(self.path("out"))
        p = subprocess.run([DOVRA, "extract", "-q", "-o", "out", "m.eml"], cwd=self.dir, capture_output=True,
                           preexec_fn=capped)
        self.assertEqual((p.returncode, p.stderr), (1, b"out/c.bin: " + os.strerror(errno.EFBIG).encode() + b"\n"))
        self.assertEqual(digests(self.files("out")),
                         digests({n.decode(): d for n, d in data.items() if n != b"c.bin"}))

    # --- progress line -------------------------------------------------

    def test_progress_line_on_a_terminal(self):
        # stderr is a terminal and the input arrives slowly: a progress line
        # is drawn, and cleared at the end. (With stderr a pipe, every other
        # test checks that nothing is written there.)
        msg = message((b"p.txt", b"p"))
        try:
            master, slave = pty.openpty()
        except OSError as e:
            self.skipTest("no pseudo-terminal: %s" % e)
        p = subprocess.Popen([DOVRA, "extract", "-o", "out"], cwd=self.dir, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        p.stdin.write(msg[:20])
        p.stdin.flush()
        time.sleep(1.5)
        p.stdin.write(msg[20:])
        p.stdin.close()
        out = p.stdout.read()
        p.stdout.close()
        p.wait()
        screen = b""
        while True:
            ready, _, _ = select.select([master], [], [], 1)
            if not ready:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            screen += chunk
        os.close(master)
        self.assertEqual((p.returncode, out), (0, b"out/p.txt\n"))
        self.assertRegex(screen, rb"dovra: \d+ messages read, \d+ files written")
        # Cleared at the end, and the summary follows, as on every terminal.
        self.assertRegex(screen, rb"\r +\rdovra: 1 message read, 1 file written, 0 pieces waiting, 0 failures\r\n\Z")

    def test_progress_line_shows_the_share_read_and_the_time_left(self):
        # The input is a file, so its size is known. Its path lines fill the
        # pipe of standard output, which is read only after a while: the
        # run is held meanwhile, and the line drawn once it goes on shows
        # the share read and the time left; the summary ends the run.
        names = [b"%040d.txt" % i for i in range(3000)]
        self.write("many.eml", message(*[(n, b"x") for n in names]))
        try:
            master, slave = pty.openpty()
        except OSError as e:
            self.skipTest("no pseudo-terminal: %s" % e)
        p = subprocess.Popen([DOVRA, "extract", "-o", "out", "many.eml"], cwd=self.dir,
                             stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        screen = []

        def read_screen():  # the terminal is read all along
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    return
                if not chunk:
                    return
                screen.append(chunk)

        reader = threading.Thread(target=read_screen)
        reader.start()
        time.sleep(1.5)
        out = p.stdout.read()
        p.stdout.close()
        p.wait()
        reader.join(30)
        os.close(master)
        screen = b"".join(screen)
        self.assertEqual((p.returncode, len(out.splitlines())), (0, 3000))
        self.assertRegex(screen, rb"dovra: \d+ messages read, \d+ files written, [\d.]+ MB of [\d.]+ MB, \d+%, \d+:\d\d left")
        self.assertRegex(screen, rb"\rdovra: 1 message read, 3000 files written, 0 pieces waiting, 0 failures\r\n\Z")


if __name__ == "__main__":
    DOVRA = os.path.abspath(sys.argv[1])
    VERSION = sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
