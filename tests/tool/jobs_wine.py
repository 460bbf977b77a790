#!/usr/bin/env python3
"""extract -j N and list -j N of the Windows command (dovra.exe, its workers
started with CreateProcess), under Wine or natively:

    jobs_wine.py [--emulator PROGRAM]... DOVRA

An mbox cut into ranges lists the same through three workers as in one
process, and a message that passes --timeout is reported while the rest are
written. (Wine does not enforce a Job object's memory limit, so
--max-memory is tested on Linux only, in test_jobs.py.) Prints one line per
case and "N passed, M failed"; exits 1 on a failure."""
import os
import subprocess
import sys
import tempfile

import test_jobs


def main():
    args = sys.argv[1:]
    emulator = []
    while args and args[0] == "--emulator":
        emulator.append(args[1])
        args = args[2:]
    dovra = emulator + [args[0]]
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        def run(*argv):
            env = dict(os.environ, TMPDIR=os.path.join(scratch, "tmp"))
            p = subprocess.run(dovra + list(argv), cwd=scratch, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=600)
            noise = [l.rstrip(b"\r") for l in p.stderr.split(b"\n") if l and not test_jobs.WINE_NOISE.match(l)]
            return p.returncode, p.stdout.replace(b"\r\n", b"\n"), b"\n".join(noise)

        os.mkdir(os.path.join(scratch, "tmp"))
        messages = [test_jobs.plain(b"ok%d.bin" % i, b"x" * (100 << 10)) for i in range(8)]
        with open(os.path.join(scratch, "a.mbox"), "wb") as f:
            f.write(test_jobs.mbox(messages))
        with open(os.path.join(scratch, "slow.eml"), "wb") as f:
            f.write(test_jobs.nested_dashes(20))
        one, three = run("list", "a.mbox"), run("list", "-j", "3", "a.mbox")
        cases = [("list -j 3 as in one process", three == one and one[0] == 0 and one[1].count(b"\n") == 16)]
        rc, out, err = run("extract", "-j", "2", "--timeout", "1", "-o", "out", "slow.eml", "a.mbox")
        written = sorted(os.listdir(os.path.join(scratch, "out")))
        cases.append(("a message past --timeout is reported, the rest written",
                      (rc, err) == (1, b"dovra: slow.eml: killed after 1 s")
                      and [n for n in written if n.startswith("ok")] == ["ok%d.bin" % i for i in range(8)]))
        for what, ok in cases:
            print("%s %s" % ("ok" if ok else "FAIL", what))
            failures += not ok
    print("%d passed, %d failed" % (len(cases) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
