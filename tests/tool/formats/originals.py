"""The original files the fixtures of this folder encode: fixed patterns.

originals.py DIR writes them into DIR; the tests import ORIGINALS."""
import os
import sys

ORIGINALS = {
    # Every byte value, in an order without runs.
    "report.zip": bytes((i * 7 + i // 256) % 256 for i in range(3000)),
    "notes.bin": b"line one\r\nline two\r\n" + bytes(range(256)),
    "readme.data": b"Read me first.\r" * 40 + bytes(range(256)),
    "readme.rsrc": b"\x00\x00\x01\x00" + bytes((i * 13) % 256 for i in range(700)),
    # Long enough for three postings.
    "split.data": bytes((i * 31 + i // 97) % 256 for i in range(6000)),
    # uuenview splits at 200 lines or more a piece: three pieces, the last short.
    "big.tar.gz": bytes((i * 131 + i // 251) % 256 for i in range(19000)),
    # Runs, of 0x90 (the run-length escape itself) above all.
    "runs.data": (b"\x90" * 300 + b"\x00" * 500 + b"A\x90\x90B" * 50 + b"\xff" * 255 + b"\x90\x00" * 40
                  + b"\x90"),
}

if __name__ == "__main__":
    for name, data in ORIGINALS.items():
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(data)
