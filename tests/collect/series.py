"""Split series for the collection tests (race.py, faults.py, kill.py).

A series is the messages that together carry some files, and the files
they must give, byte for byte:

  partial  a multipart/mixed message with 1 or 2 binary attachments
           (base64), sent as message/partial pieces 1..T, T from 2 to 5;
           the total is stated in every piece, or (RFC 2046's minimum) in
           the last one only
  uu       one binary file uuencoded (45-byte lines) and posted in T pieces
           with "NAME (k/T)" subjects: "begin 644 NAME" opens piece 1, the
           "`" line and "end" close piece T; every later piece starts
           with a full data line
  whole    one plain message carrying a whole uuencoded file, no numbering
           in its subject: such files all pass through the collection
           "unknown"
  yenc     one binary file yEnc-encoded (128-column lines) and posted in T
           parts of one plain message each ("=ybegin part=k total=T",
           "=ypart begin= end=", pcrc32 and crc32 in every trailer), cut at
           random offsets; the command's alone (the library keeps to its
           formats), so the collection tests give it to the command only

Every file name holds the series' number, so every expected file is known
exactly and two series never give the same name. Generation is a function
of the seed alone.
"""

import binascii
import email.policy
import os
import random
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart

KINDS = ("partial", "uu", "whole")
COMMAND_ONLY = ("yenc",)
DOMAIN = "collect.test"


class Series:
    def __init__(self, kind, number, messages, files, collection):
        self.kind = kind
        self.number = number
        self.messages = messages      # bytes of pieces 1..T, in piece order
        self.files = files            # name -> bytes the series must give
        self.collection = collection  # the collection directory's name

    @property
    def total(self):
        return len(self.messages)

    def __repr__(self):
        return "%s#%d(%d pieces, %s)" % (self.kind, self.number, self.total, ", ".join(sorted(self.files)))


def _random_block(rng, size):
    return rng.getrandbits(8 * size).to_bytes(size, "little") if size else b""


def cut_points(rng, first, last, pieces):
    """pieces - 1 sorted cut indexes in [first, last]: piece k is
    lines[cut[k-1]:cut[k]]."""
    return sorted(rng.sample(range(first, last + 1), pieces - 1))


def join_lines(lines):
    return b"".join(lines)


def header_block(fields):
    return b"".join(b"%s: %s\n" % (k.encode(), v.encode()) for k, v in fields)


def partial_series(rng, number, min_kb, max_kb, max_pieces):
    name = "s%04d" % number
    inner = MIMEMultipart("mixed")
    inner["Subject"] = "files of series %s" % name
    inner["Message-ID"] = "<inner.%s@%s>" % (name, DOMAIN)
    inner.set_boundary("=-%s-%016x" % (name, rng.getrandbits(64)))
    files = {}
    for tag in "ab"[:rng.randint(1, 2)]:
        file_name = "%s-%s.bin" % (name, tag)
        data = _random_block(rng, rng.randint(min_kb * 1024, max_kb * 1024))
        part = MIMEApplication(data, "octet-stream")
        part.add_header("Content-Disposition", "attachment", filename=file_name)
        inner.attach(part)
        files[file_name] = data
    text = inner.as_bytes(policy=email.policy.compat32.clone(linesep="\n"))
    lines = text.splitlines(keepends=True)
    header_end = lines.index(b"\n") + 1
    total = rng.randint(2, max_pieces)
    cuts = [0] + cut_points(rng, header_end, len(lines) - 1, total) + [len(lines)]
    pid = "<%s.%d@%s>" % (name, rng.getrandbits(32), DOMAIN)
    total_everywhere = rng.random() < 0.5
    messages = []
    for k in range(1, total + 1):
        params = 'id="%s"; number=%d' % (pid, k)
        if total_everywhere or k == total:
            params += "; total=%d" % total
        head = header_block([
            ("From", "poster@" + DOMAIN),
            ("To", "reader@" + DOMAIN),
            ("Subject", "series %s" % name),
            ("Message-ID", "<piece.%s.%d@%s>" % (name, k, DOMAIN)),
            ("MIME-Version", "1.0"),
            ("Content-Type", "message/partial; " + params),
        ])
        messages.append(head + b"\n" + join_lines(lines[cuts[k - 1]:cuts[k]]))
    collection = "".join(c for c in pid if c not in "<>")
    return Series("partial", number, messages, files, collection)


def uu_lines(data):
    """The data lines (45 bytes each, the last shorter), then "`"."""
    lines = [binascii.b2a_uu(data[i:i + 45], backtick=True) for i in range(0, len(data), 45)]
    return lines + [binascii.b2a_uu(b"", backtick=True)]


def plain_message(subject, body):
    head = header_block([("From", "poster@" + DOMAIN), ("To", "reader@" + DOMAIN), ("Subject", subject)])
    return head + b"\n" + body


def uu_series(rng, number, min_kb, max_kb, max_pieces):
    name = "s%04d-u.bin" % number
    data = _random_block(rng, rng.randint(min_kb * 1024, max_kb * 1024))
    lines = uu_lines(data)
    full = len(data) // 45           # lines[0:full] are full data lines
    total = rng.randint(2, max_pieces)
    # Every piece after the first starts with a full data line.
    cuts = [0] + cut_points(rng, 1, full - 1, total) + [len(lines)]
    messages = []
    for k in range(1, total + 1):
        body = join_lines(lines[cuts[k - 1]:cuts[k]])
        if k == 1:
            body = b"begin 644 " + name.encode() + b"\n" + body
        if k == total:
            body += b"end\n"
        messages.append(plain_message("%s (%d/%d)" % (name, k, total), body))
    return Series("uu", number, messages, {name: data}, name)


def whole_message(rng, number, min_kb, max_kb):
    name = "s%04d-w.bin" % number
    data = _random_block(rng, rng.randint(min_kb * 1024, max_kb * 1024))
    body = b"begin 644 " + name.encode() + b"\n" + join_lines(uu_lines(data)) + b"end\n"
    return Series("whole", number, [plain_message("a file for you", body)], {name: data}, "unknown")


def yencode(data):
    """yEnc data lines of 128 columns: each byte plus 42, with NUL, LF, CR
    and "=" escaped ("=" and the byte plus 64)."""
    out, line = [], bytearray()
    for b in data:
        e = (b + 42) & 0xFF
        if e in (0, 10, 13, 61):
            line += b"="
            e = (e + 64) & 0xFF
        line.append(e)
        if len(line) >= 128:
            out.append(bytes(line) + b"\n")
            line = bytearray()
    if line:
        out.append(bytes(line) + b"\n")
    return b"".join(out)


def yenc_series(rng, number, min_kb, max_kb, max_pieces):
    name = "s%04d-y.bin" % number
    data = _random_block(rng, rng.randint(min_kb * 1024, max_kb * 1024))
    total = rng.randint(2, max_pieces)
    cuts = [0] + cut_points(rng, 1, len(data) - 1, total) + [len(data)]
    crc = binascii.crc32(data)
    messages = []
    for k in range(1, total + 1):
        piece = data[cuts[k - 1]:cuts[k]]
        body = (b"=ybegin part=%d total=%d line=128 size=%d name=%s\n" % (k, total, len(data), name.encode())
                + b"=ypart begin=%d end=%d\n" % (cuts[k - 1] + 1, cuts[k]) + yencode(piece)
                + b"=yend size=%d part=%d pcrc32=%08x crc32=%08x\n" % (len(piece), k, binascii.crc32(piece), crc))
        messages.append(plain_message("%s yEnc (%d/%d)" % (name, k, total), body))
    return Series("yenc", number, messages, {name: data}, name)


def make(kind, rng, number, min_kb=1, max_kb=200, max_pieces=5):
    if kind == "partial":
        return partial_series(rng, number, min_kb, max_kb, max_pieces)
    if kind == "uu":
        return uu_series(rng, number, min_kb, max_kb, max_pieces)
    if kind == "whole":
        return whole_message(rng, number, min_kb, max_kb)
    if kind == "yenc":
        return yenc_series(rng, number, min_kb, max_kb, max_pieces)
    raise ValueError(kind)


def make_mix(seed, count, min_kb=1, max_kb=200, max_pieces=5, weights=(5, 4, 1)):
    """`count` series of the kinds mixed by `weights` (partial, uu, whole)."""
    rng = random.Random(seed)
    kinds = rng.choices(KINDS, weights=weights, k=count)
    return [make(kind, rng, n, min_kb, max_kb, max_pieces) for n, kind in enumerate(kinds, 1)]


def make_command_mix(seed, count, first_number, min_kb=1, max_kb=200, max_pieces=5):
    """`count` series of the command's own kinds, numbered from
    `first_number` (after those of make_mix)."""
    rng = random.Random("command/%d" % seed)
    return [make(rng.choice(COMMAND_ONLY), rng, n, min_kb, max_kb, max_pieces)
            for n in range(first_number, first_number + count)]


def write_messages(series, directory):
    """Writes every message as a file; returns {(series number, piece): path}."""
    os.makedirs(directory, exist_ok=True)
    paths = {}
    for s in series:
        for k, message in enumerate(s.messages, 1):
            path = os.path.join(directory, "%s-%04d-%d.eml" % (s.kind, s.number, k))
            with open(path, "wb") as f:
                f.write(message)
            paths[(s.number, k)] = path
    return paths
