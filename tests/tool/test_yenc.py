#!/usr/bin/env python3
"""yEnc files through the dovra command.

test_yenc.py [--wine] COMMAND...   (COMMAND: dovra, or wine and dovra.exe)

The fixtures in yenc/ come from Debian's yEnc encoder (make_yenc.py); the
hostile messages below are written by hand. Under Wine the collection
directory stays where the Windows side keeps it, so split files are given
whole in one run there, and leftovers are not looked at.
"""
import os
import subprocess
import sys
import unittest

import tooltest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "yenc")
COMMAND = None
WINE = False


def original(size, seed):
    """make_yenc.original, repeated here: the test needs no encoder."""
    out = bytearray()
    x = seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
        if x % 7 == 0:
            out += b"\0\n\r=\t .\xd6\xe0\xe3\x13"
    return bytes(out[:size])


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def plain(body):
    return b"Subject: test\n\n" + body


def ypart(name, part, total, size, begin, end, data):
    """A hand-made part whose data is `data` bytes of 'k' (each decodes to 'A')."""
    size, begin, end = (b"%d" % v if isinstance(v, int) else v for v in (size, begin, end))
    total = b"" if total is None else b" total=%d" % total
    return plain(b"=ybegin part=%d%s line=128 size=%s name=%s\n=ypart begin=%s end=%s\n"
                 % (part, total, size, name, begin, end) + b"k" * data + b"\n=yend size=%d part=%d\n"
                 % (data, part))


class Yenc(tooltest.Scratch):
    def setUp(self):
        super().setUp()
        if not WINE:
            self.private_collections()
        else:
            # A user of its own for each test: the notes that a file was
            # completed (which drop its parts delivered again within the
            # hour) are not shared with the runs before.
            self.env.update(USER="tester-%d-%s" % (os.getpid(), os.path.basename(self.dir)))
            self.env.pop("LOGNAME", None)

    def run_dovra(self, *messages):
        names = [self.write("m%d.eml" % i, m) for i, m in enumerate(messages)]
        rc, _, err = tooltest.run(COMMAND, "extract", "-o", "out", *names, cwd=self.dir, env=self.env,
                                  timeout=120)
        return rc, tooltest.read_dir(self.path("out"), missing_ok=True), err.decode(errors="replace")

    def waiting(self):
        """The collection's files, by directory (the notes of completed ones, "!done", aside)."""
        top = os.path.join(self.tmpdir, "m-prts-tester")
        if not os.path.isdir(top):
            return {}
        return {d: sorted(os.listdir(os.path.join(top, d))) for d in os.listdir(top) if not d.startswith("!")}

    def test_encoder_fixtures(self):
        multi = [fixture("multi-%d.eml" % n) for n in (3, 1, 2)]
        cases = [
            ("single", [fixture("single.eml")], {"photo 1.jpg": original(10000, 1)}, ""),
            ("multi, parts out of order", multi, {"multi.bin": original(20000, 3)}, ""),
            ("bad crc: kept and reported", [fixture("bad-crc.eml")], {"bad.bin": original(3000, 2)},
             "bad.bin: yEnc CRC-32 2fdcf7d7 where 12345678 was announced"),
            ("missing part: nothing joined", [fixture("missing-1.eml"), fixture("missing-3.eml")], {}, ""),
        ]
        for what, messages, files, report in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                rc, found, err = self.run_dovra(*messages)
                self.assertEqual(found, files)
                if report:
                    self.assertEqual(rc, 1)
                    self.assertIn(report, err)
                else:
                    self.assertEqual((rc, err), (0, ""))
                if not WINE:
                    self.assertEqual(self.waiting(), {"missing.bin": ["ydata", "yindex"]}
                                     if what.startswith("missing") else {})

    def test_parts_across_runs(self):
        if WINE:
            self.skipTest("the collection is looked at")
        for n in (2, 3):
            rc, found, err = self.run_dovra(fixture("multi-%d.eml" % n))
            self.assertEqual((rc, found, err), (0, {}, ""))
        self.assertEqual(self.waiting(), {"multi.bin": ["ydata", "yindex"]})
        p = subprocess.run(COMMAND + ["pending"], cwd=self.dir, env=self.env, stdout=subprocess.PIPE)
        self.assertIn("multi.bin\t2,3\t3\t", p.stdout.decode())
        # Text ahead of the data of part 1, which its subject numbers, goes
        # with the collection.
        first = fixture("multi-1.eml").replace(b"\r\n\r\n=ybegin", b"\r\n\r\nHere it is.\r\n=ybegin", 1)
        rc, found, err = self.run_dovra(first)
        self.assertEqual((rc, found, err), (0, {"multi.bin": original(20000, 3)}, ""))
        self.assertEqual(self.waiting(), {})

    def test_a_joined_file_is_as_its_output_folder_makes_files(self):
        # Where the parts tile their data file, that file itself becomes the
        # output, linked under its name; it must then be what the output
        # folder makes: its group in a setgid folder, and where the folder
        # is another mount of the same file system (a bind mount, as
        # systemd's PrivateTmp makes), where no link can go, a copy.
        if WINE:
            self.skipTest("POSIX folders")
        parts = [self.write("p%d.eml" % n, fixture("multi-%d.eml" % n)) for n in (1, 2, 3)]
        want = original(20000, 3)
        os.makedirs(self.path("out"))
        os.chmod(self.path("out"), 0o2777)
        try:
            os.chown(self.path("out"), -1, 65534)
        except OSError:
            pass  # not allowed here: the folder keeps the user's group
        group = os.stat(self.path("out")).st_gid
        rc, _, err = tooltest.run(COMMAND, "extract", "-q", "-o", "out", *parts, cwd=self.dir, env=self.env)
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(tooltest.read_dir(self.path("out")), {"multi.bin": want})
        self.assertEqual(os.stat(self.path("out", "multi.bin")).st_gid, group)
        self.assertEqual(self.waiting(), {})

        # Fresh collections: the first run's note would drop these parts.
        self.tmpdir = self.path("tmp2")
        os.mkdir(self.tmpdir)
        self.env["TMPDIR"] = self.tmpdir
        os.makedirs(self.path("real"))
        os.makedirs(self.path("view"))
        script = 'mount --bind real view && exec "$@"'
        probe = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", "true"], cwd=self.dir,
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no mount namespace here: %s" % probe.stderr.decode(errors="replace").strip())
        p = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", *COMMAND, "extract", "-q", "-o", "view",
                            *parts], cwd=self.dir, env=self.env, capture_output=True)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(tooltest.read_dir(self.path("real")), {"multi.bin": want})
        self.assertEqual(self.waiting(), {})

    def test_hostile(self):
        long_line = plain(b"=ybegin line=128 size=1000000 name=long.bin\n" + b"k" * 1000000 + b"\n=yend size=1000000\n")
        cases = [
            ("a line of a megabyte", [long_line], {"long.bin": b"A" * 1000000}, None),
            ("no =yend", [plain(b"=ybegin line=128 size=3 name=cut.bin\nkkk\n")], {"cut.bin": b"AAA"},
             "cut.bin: yEnc data cut short"),
            ("size past every number", [plain(b"=ybegin size=99999999999999999999999999 name=big.bin\nkk\n=yend\n")],
             {"big.bin": b"AA"}, "big.bin: yEnc size 2 where "),
            ("a name with a path", [plain(b"=ybegin size=1 name=../../up.bin\nk\n=yend size=1\n")],
             {"up.bin": b"A"}, None),
            ("two parts claim the same range", [ypart(b"same.bin", 1, 2, 10, 1, 10, 10),
                                                ypart(b"same.bin", 2, 2, 10, 1, 10, 10)],
             {"same.bin": b"A" * 10}, None),
            ("overlapping parts", [ypart(b"lap.bin", 1, 2, 15, 1, 10, 10), ypart(b"lap.bin", 2, 2, 15, 6, 15, 10)],
             {"lap.bin": b"A" * 15}, None),
            ("no total: joined once the parts cover the size",
             [ypart(b"nt.bin", 2, None, 15, 11, 15, 5), ypart(b"nt.bin", 1, None, 15, 1, 10, 10)],
             {"nt.bin": b"A" * 15}, None),
            ("offsets that overflow", [ypart(b"of.bin", 1, 1, 10, b"1", b"184467440737095516170", 10)],
             {}, "of.bin part 1: yEnc part without a usable =ypart range"),
            ("end before begin", [ypart(b"eb.bin", 1, 1, 10, 9, 2, 10)], {}, "eb.bin part 1: yEnc part without"),
            ("part past the total", [ypart(b"pt.bin", 3, 2, 10, 1, 10, 10)], {}, "pt.bin part 3: yEnc part without"),
            ("a part longer than its range", [ypart(b"lr.bin", 1, 1, 4, 1, 4, 10)], {"lr.bin": b"AAAA"},
             "lr.bin part 1: yEnc part size does not match"),
        ]
        for what, messages, files, report in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                rc, found, err = self.run_dovra(*messages)
                self.assertEqual(found, files)
                if report:
                    self.assertIn(report, err)
                else:
                    self.assertEqual((rc, err), (0, ""))
                self.assertFalse(os.path.exists(os.path.join(self.dir, "up.bin")))


if __name__ == "__main__":
    args = sys.argv[1:]
    if args and args[0] == "--wine":
        WINE = True
        args = args[1:]
    COMMAND = args
    unittest.main(argv=sys.argv[:1], verbosity=2)
