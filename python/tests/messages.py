"""Messages for the Python tests and the Dask benchmark, made with Python's
email package: attachments, a message split into message/partial pieces,
the worst-case Content-Type, and mboxes (mboxrd quoting)."""
from __future__ import annotations

import email.policy
import random
from email.message import EmailMessage
from typing import List, Sequence, Tuple

POLICY = email.policy.default.clone(linesep="\n")


def with_attachments(subject: str, text: str, files: Sequence[Tuple[str, str, bytes]]) -> bytes:
    """A multipart/mixed message: a text part and each (name, type, data)
    as a base64 attachment."""
    m = EmailMessage(policy=POLICY)
    m["From"] = "sender@example.org"
    m["To"] = "archive@example.org"
    m["Subject"] = subject
    m.set_content(text)
    for name, ctype, data in files:
        maintype, subtype = ctype.split("/")
        m.add_attachment(data, maintype=maintype, subtype=subtype, filename=name)
    return m.as_bytes()


def partial_series(message: bytes, pieces: int, ident: str) -> List[bytes]:
    """`message` as `pieces` message/partial messages (cut at line ends)."""
    head, _, body = message.partition(b"\n\n")
    whole = head + b"\n\n" + body
    lines = whole.splitlines(keepends=True)
    per = -(-len(lines) // pieces)
    out = []
    for n in range(pieces):
        chunk = b"".join(lines[n * per:(n + 1) * per])
        total = f"; total={pieces}" if n == pieces - 1 else ""
        out.append((f"From: sender@example.org\nSubject: series {ident} ({n + 1}/{pieces})\n"
                    f"MIME-Version: 1.0\nContent-Type: message/partial; id=\"{ident}\"; number={n + 1}{total}\n\n"
                    ).encode() + chunk)
    return out


def hostile_content_type(parts: int = 6) -> bytes:
    """The worst case for the header parser's memory: parts whose
    Content-Type is a header block's worth (16 MB) of empty parameters,
    about 170 MB of the core's while each is read."""
    part = b"--BB\nContent-Type: text/plain" + b";" * ((16 << 20) - 100) + b"\n\nhello\n"
    return (b"From: sender@example.org\nSubject: hostile\nContent-Type: multipart/mixed; boundary=BB\n\n"
            + part * parts + b"--BB--\n")


def mbox(messages: Sequence[bytes]) -> bytes:
    """An mboxrd file: a "From " line before each message, ">From " lines
    quoted once more, an empty line after each."""
    out = []
    for m in messages:
        lines = m.splitlines(keepends=True)
        body = b"".join(b">" + l if l.lstrip(b">").startswith(b"From ") else l for l in lines)
        if not body.endswith(b"\n"):
            body += b"\n"
        out.append(b"From sender@example.org Thu Dec 31 09:00:00 2026\n" + body + b"\n")
    return b"".join(out)


def payload(seed: int, size: int) -> bytes:
    return random.Random(seed).randbytes(size)
