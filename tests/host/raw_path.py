#!/usr/bin/env python3
"""An output path buffer that holds no separator names no directory: its text
is the start of each file's name, and the file lands in the current directory
("out" and a.txt make outa.txt there, even with a folder "out" present; the
buffer is not cut, so the next file of the call is appended to it). Runs the
test host with --raw-path in a scratch directory, natively or under Wine:

    raw_path.py [--emulator PROGRAM]... HOST LIBRARY

Prints one line per case and "N passed, M failed"; exits 1 on a failure."""
import os
import subprocess
import sys
import tempfile

TWO_FILES = (b"Content-Type: multipart/mixed; boundary=B\n\n"
             b"--B\nContent-Type: text/plain; name=a.txt\n\nA\n"
             b"--B\nContent-Type: text/plain; name=b.txt\n\nB\n--B--\n")
DOTDOT_THEN_NAME = (b"Content-Type: multipart/mixed; boundary=B\n\n"
                    b"--B\nContent-Type: text/plain; name=\"..\"\n\nup\n"
                    b"--B\nContent-Type: text/plain; name=notes.txt\n\nN\n--B--\n")

# (what, buffer, message, folders made first, files expected in the current
# directory, the path buffer afterwards, whether a report is expected)
CASES = [
    ("a folder named as the buffer is not entered", "out", TWO_FILES, ["out"],
     {"outa.txt": b"A", "outa.txtb.txt": b"B"}, "outa.txtb.txt", False),
    ("without a folder of that name", "out", TWO_FILES, [],
     {"outa.txt": b"A", "outa.txtb.txt": b"B"}, "outa.txtb.txt", False),
    ("an empty buffer, a part named '..' and then a named part", "", DOTDOT_THEN_NAME, [],
     {"..notes.txt": b"N"}, "..notes.txt", True),
]


def tree(root):
    found = {}
    for base, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def main(argv):
    emulator = []
    while len(argv) > 1 and argv[0] == "--emulator":
        emulator.append(argv[1])
        argv = argv[2:]
    host, library = (os.path.abspath(a) if os.path.exists(a) else a for a in argv)
    passed = failed = 0
    for what, buffer, message, folders, expected, last, reported in CASES:
        with tempfile.TemporaryDirectory() as scratch:
            work = os.path.join(scratch, "work")
            os.mkdir(work)
            for folder in folders:
                os.mkdir(os.path.join(work, folder))
            with open(os.path.join(scratch, "m.eml"), "wb") as f:
                f.write(message)
            p = subprocess.run(emulator + [host, "--raw-path", library, buffer, "../m.eml"], cwd=work,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            problems = []
            got = tree(work)
            if got != expected:
                problems.append("files %r, expected %r" % (sorted(got), sorted(expected)))
            outside = sorted(n for n in os.listdir(scratch) if n not in ("work", "m.eml"))
            if outside:
                problems.append("written beside the current directory: %r" % outside)
            lines = p.stdout.decode(errors="replace").splitlines()
            if p.returncode != 0 or not lines or lines[-1] != last:
                problems.append("exit %d, path buffer %r, expected %r" % (p.returncode, lines[-1:] or "", last))
            if bool(p.stderr.strip()) != reported:
                problems.append("stderr %r" % p.stderr.decode(errors="replace"))
            if problems:
                failed += 1
                print("FAIL %s: %s" % (what, "; ".join(problems)))
            else:
                passed += 1
                print("ok %s" % what)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
