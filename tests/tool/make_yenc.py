#!/usr/bin/python3
"""Writes the yEnc fixtures in tests/tool/yenc/ with Debian's yEnc encoder
(python3-sabyenc): the data lines and CRCs are the encoder's, the keyword
lines around them are written here as yEnc 1.3 posters write them.

/usr/bin/python3 tests/tool/make_yenc.py
"""
import os
import zlib

import sabyenc3

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "yenc")


def original(size, seed):
    """The bytes each fixture encodes: every value, runs of the escaped ones."""
    out = bytearray()
    x = seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
        if x % 7 == 0:
            out += b"\0\n\r=\t .\xd6\xe0\xe3\x13"  # bytes that are or become specials
    return bytes(out[:size])


def message(subject, body):
    return (b"From: poster@example.org\r\nSubject: " + subject.encode() + b"\r\n"
            b"Newsgroups: alt.binaries.test\r\n\r\n" + body)


def single(name, data, crc=None):
    enc, c = sabyenc3.encode(data)
    crc = c if crc is None else crc
    return (b"=ybegin line=128 size=%d name=%s\r\n" % (len(data), name.encode()) + enc
            + b"\r\n=yend size=%d crc32=%08x\r\n" % (len(data), crc))


def parts(name, data, count):
    step = -(-len(data) // count)
    out = []
    for i in range(count):
        piece = data[i * step:(i + 1) * step]
        enc, c = sabyenc3.encode(piece)
        assert c == zlib.crc32(piece)
        body = (b"=ybegin part=%d total=%d line=128 size=%d name=%s\r\n" % (i + 1, count, len(data), name.encode())
                + b"=ypart begin=%d end=%d\r\n" % (i * step + 1, i * step + len(piece)) + enc
                + b"\r\n=yend size=%d part=%d pcrc32=%08x crc32=%08x\r\n"
                % (len(piece), i + 1, c, zlib.crc32(data)))
        out.append(message("%s (%d/%d)" % (name, i + 1, count), body))
    return out


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(HERE, exist_ok=True)
    write("single.eml", message("single file", b"Some words before it.\r\n\r\n"
                                + single("photo 1.jpg", original(10000, 1)) + b"-- \r\nsig\r\n"))
    write("bad-crc.eml", message("bad crc", single("bad.bin", original(3000, 2), crc=0x12345678)))
    for i, m in enumerate(parts("multi.bin", original(20000, 3), 3)):
        write("multi-%d.eml" % (i + 1), m)
    # Parts 1 and 3 of 3 only: nothing is joined.
    for i, m in enumerate(parts("missing.bin", original(9000, 4), 3)):
        if i != 1:
            write("missing-%d.eml" % (i + 1), m)


if __name__ == "__main__":
    main()
