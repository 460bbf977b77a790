#!/usr/bin/python3
"""The peer of dovra's many-part yEnc benchmark, with Debian's python3-sabyenc:

  py_yparts.py MBOX OUTDIR

MBOX holds one yEnc posting, a part a message (From_ lines after an empty
line between them). Each article is decoded by sabyenc3's C module
(decode_usenet_chunks, CRC-32 of the part checked) and written with pwrite at
the offset its =ypart line gives, into the file its =ybegin line names, as a
newsreader that assembles parts does. A part whose CRC-32 does not match
exits 1.
"""
import mmap
import os
import re
import sys

sys.path.append("/usr/lib/python3/dist-packages")
import sabyenc3  # noqa: E402

PART = re.compile(rb"=ybegin [^\n]*name=([^\r\n]*)\r?\n=ypart begin=(\d+)")


def main():
    mbox, outdir = sys.argv[1:3]
    files = {}
    bad = 0
    with open(mbox, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        at = 0
        while at < len(m):
            end = m.find(b"\n\nFrom ", at)
            end = len(m) if end < 0 else end + 2
            start = m.find(b"\n=ybegin ", at, end) + 1
            article = m[start:end]
            head = PART.search(article, 0, 4096)
            decoded, name, ok = sabyenc3.decode_usenet_chunks([article])
            bad += not ok
            fd = files.get(name)
            if fd is None:
                fd = files[name] = os.open(os.path.join(outdir, head.group(1).decode()),
                                           os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.pwrite(fd, decoded, int(head.group(2)) - 1)
            at = end
    for fd in files.values():
        os.close(fd)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
