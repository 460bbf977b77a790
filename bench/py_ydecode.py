#!/usr/bin/python3
"""A Python yEnc decoder from Debian, as the peer of dovra's yEnc benchmark:

  py_ydecode.py yenc|sabyenc3 ARTICLE OUTDIR

ARTICLE is one yEnc file as posted (=ybegin, data lines, =yend). `yenc` is
python3-yenc's C module (_yenc.decode_string over the data lines), `sabyenc3`
is python3-sabyenc's (decode_usenet_chunks over the whole article). The file
is written under its =ybegin name; a CRC-32 that does not match exits 1.
"""
import os
import re
import sys

sys.path.append("/usr/lib/python3/dist-packages")


def main():
    which, article, outdir = sys.argv[1:4]
    with open(article, "rb") as f:
        data = f.read()
    first = data[:data.index(b"\n") + 1]
    name = re.search(rb"name=(.*?)\r?\n", first).group(1).decode()
    trailer_at = data.rindex(b"\n=yend") + 1
    crc = int(re.search(rb"crc32=([0-9a-fA-F]+)", data[trailer_at:]).group(1), 16)
    if which == "sabyenc3":
        import sabyenc3
        decoded, name, ok = sabyenc3.decode_usenet_chunks([data])
    else:
        import _yenc
        decoded, got, _ = _yenc.decode_string(data[len(first):trailer_at])
        ok = ~got & 0xFFFFFFFF == crc  # its running value, not yet inverted
    with open(os.path.join(outdir, name), "wb") as f:
        f.write(decoded)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
