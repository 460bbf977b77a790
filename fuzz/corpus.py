#!/usr/bin/env python3
"""Packs a fuzz target's kept corpus into one archive and unpacks it.

  corpus.py pack DIR ARCHIVE      every regular file directly in DIR
  corpus.py unpack ARCHIVE DIR    into DIR (made if missing)

The archive is a tar.xz whose members are the files in name order with
mtime 0, owner 0/0 and mode 0644, so packing the same files gives the same
bytes; an archive whose bytes would not change is left untouched. Members
must be plain files with names free of separators.
"""

import io
import lzma
import os
import sys
import tarfile


def pack(src, archive):
    names = sorted(n for n in os.listdir(src) if os.path.isfile(os.path.join(src, n))
                   and not os.path.islink(os.path.join(src, n)))
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name in names:
            with open(os.path.join(src, name), "rb") as fh:
                data = fh.read()
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 0
            info.mode = 0o644
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            tar.addfile(info, io.BytesIO(data))
    packed = lzma.compress(raw.getvalue(), format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64, preset=9)
    if os.path.exists(archive):
        with open(archive, "rb") as fh:
            if fh.read() == packed:
                print("%s: unchanged (%d files)" % (archive, len(names)))
                return
    tmp = archive + ".tmp"
    with open(tmp, "wb") as fh:
        fh.write(packed)
    os.replace(tmp, archive)
    print("%s: %d files, %d bytes" % (archive, len(names), len(packed)))


def unpack(archive, dst):
    os.makedirs(dst, exist_ok=True)
    count = 0
    with tarfile.open(archive, mode="r:xz") as tar:
        for info in tar:
            name = info.name
            if not info.isfile() or not name or "/" in name or "\\" in name or name in (".", ".."):
                raise SystemExit("%s: unexpected member %r" % (archive, name))
            with tar.extractfile(info) as src, open(os.path.join(dst, name), "wb") as out:
                out.write(src.read())
            count += 1
    return count


def main(argv):
    if len(argv) == 4 and argv[1] == "pack":
        pack(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "unpack":
        unpack(argv[2], argv[3])
    else:
        print("usage: corpus.py pack DIR ARCHIVE | unpack ARCHIVE DIR", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
