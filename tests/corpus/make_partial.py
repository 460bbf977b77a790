#!/usr/bin/env python3
"""Makes the message/partial cases of the corpus: a message with one
attachment, split into numbered pieces as RFC 2046 (5.2.2) describes.

  make_partial.py [CASE...]     (default: every case in CASES)

Each case directory gets its pieces (*.eml), expected/ (the attachment),
last_path and, as the case says, processes and one_per_process. The
encapsulated message's Content-*, Subject, Message-ID, Encrypted and
MIME-Version fields open the first piece's body; its other fields go in
every piece's own header, with a Message-ID and Subject of the piece's own
and "Content-Type: message/partial; id=...; number=N", plus "total=T" on the
pieces the case names. The message is cut at line ends, so the pieces' bodies
put end to end give it back. Everything is fixed (payloads included), so the
output is the same on every run.
"""

import email.policy
import hashlib
import os
import sys
from email.message import Message, MIMEPart

HERE = os.path.dirname(os.path.abspath(__file__))
POLICY = email.policy.default.clone(linesep="\n", max_line_length=76)
# The pieces' headers as written (this policy leaves numbers unquoted).
PIECE_POLICY = email.policy.compat32.clone(linesep="\n")
INNER_FIELDS = ("subject", "message-id", "encrypted", "mime-version")
DATE = "Thu, 31 Dec 2026 09:00:00 +0000"


def stream(label, size):
    """size bytes derived from label (SHA-256 in counter mode)."""
    out = b""
    n = 0
    while len(out) < size:
        out += hashlib.sha256(b"%s %d" % (label.encode(), n)).digest()
        n += 1
    return out[:size]


def words(label, size):
    """Text of about size bytes: lines of words picked by stream(label)."""
    vocab = ["the", "release", "plan", "file", "format", "index", "old", "keeps", "adds", "and",
             "for", "an", "spring"]
    picks = stream(label, size)
    text, line = "", []
    for b in picks:
        line.append(vocab[b % len(vocab)])
        if len(" ".join(line)) > 60:
            text += " ".join(line) + "\n"
            line = []
        if len(text) >= size:
            break
    return text.encode("ascii")


def encapsulated(subject, message_id, filename, data):
    msg = MIMEPart(policy=POLICY)  # its parts get no MIME-Version of their own
    msg["From"] = "Ana Reyes <ana@example.org>"
    msg["To"] = "team@example.org"
    msg["Date"] = DATE
    msg["Subject"] = subject
    msg["Message-ID"] = message_id
    msg["MIME-Version"] = "1.0"
    msg.add_attachment(data, maintype="application", subtype="octet-stream", filename=filename)
    msg.set_boundary("=-=" + hashlib.sha256(message_id.encode()).hexdigest()[:24] + "=-=")
    return msg


def is_inner(field):
    field = field.lower()
    return field.startswith("content-") or field in INNER_FIELDS


def split(msg, count, ident, total_on):
    """The pieces of msg as bytes, in number order; total_on(number) says
    whether a piece states the total."""
    outer = [(k, v) for k, v in msg.items() if not is_inner(k)]
    for k, _ in outer:
        del msg[k]
    text = msg.as_bytes(policy=POLICY)
    header_end = text.index(b"\n\n") + 2
    lines = text.splitlines(keepends=True)
    cuts, size, at = [0], 0, 0
    for i, line in enumerate(lines):
        size += len(line)
        if size >= len(text) * len(cuts) / count and len(cuts) < count and i + 1 < len(lines):
            cuts.append(i + 1)
    cuts.append(len(lines))
    bodies = [b"".join(lines[a:b]) for a, b in zip(cuts, cuts[1:])]
    if len(bodies) != count or len(bodies[0]) < header_end or b"".join(bodies) != text:
        raise SystemExit("cannot cut %s into %d pieces" % (ident, count))
    subject = msg["Subject"]
    pieces = []
    for number, body in enumerate(bodies, 1):
        piece = Message(policy=PIECE_POLICY)
        for k, v in outer:
            piece[k] = v
        piece["Subject"] = "%s (%d/%d)" % (subject, number, count)
        piece["Message-ID"] = "<%d.%s>" % (number, ident)
        piece["MIME-Version"] = "1.0"
        piece["Content-Type"] = "message/partial"
        piece.set_param("id", ident)
        piece.set_param("number", str(number), requote=False)
        if total_on(number):
            piece.set_param("total", str(count), requote=False)
        piece.set_payload(body.decode("ascii"))
        pieces.append(piece.as_bytes(policy=PIECE_POLICY))
    return pieces


# name: subject, id, file name, payload, pieces, which state the total,
# the piece in each .eml (in name order), processes (lines), one_per_process
CASES = {
    "partial_order_1_2_3": dict(
        subject="Release notes", ident="release-notes.1@example.org", filename="notes.txt",
        data=words("notes.txt", 1450), count=3, total_on=lambda n: n == 3,
        files={"1.eml": 1, "2.eml": 2, "3.eml": 3}, processes=["1.eml 2.eml", "3.eml"],
        one_per_process=True),
    "partial_order_3_1_2": dict(
        subject="Quarterly chart", ident="quarterly-chart.1@example.org", filename="chart.bin",
        data=stream("chart.bin", 1500), count=3, total_on=lambda n: True,
        files={"1_piece3.eml": 3, "2_piece1.eml": 1, "3_piece2.eml": 2}, processes=None,
        one_per_process=True),
}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as fh:
        fh.write(data)


def make(name, case):
    root = os.path.join(HERE, name)
    msg = encapsulated(case["subject"], "<%s>" % case["ident"], case["filename"], case["data"])
    pieces = split(msg, case["count"], case["ident"], case["total_on"])
    for f in [f for f in os.listdir(root) if f.endswith(".eml")] if os.path.isdir(root) else []:
        os.remove(os.path.join(root, f))
    for f, number in case["files"].items():
        write(os.path.join(root, f), pieces[number - 1])
    expected = os.path.join(root, "expected")
    if os.path.isdir(expected):
        for f in os.listdir(expected):
            os.remove(os.path.join(expected, f))
    write(os.path.join(expected, case["filename"]), case["data"])
    write(os.path.join(root, "last_path"), case["filename"].encode() + b"\n")
    for marker, content in (("processes", case["processes"]), ("one_per_process", case["one_per_process"])):
        path = os.path.join(root, marker)
        if content:
            write(path, "".join(l + "\n" for l in content).encode() if marker == "processes" else b"")
        elif os.path.exists(path):
            os.remove(path)
    print("%s: %d pieces" % (name, len(pieces)))


def main(names):
    for name in names or sorted(CASES):
        if name not in CASES:
            raise SystemExit("no case %s (cases: %s)" % (name, ", ".join(sorted(CASES))))
        make(name, CASES[name])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
