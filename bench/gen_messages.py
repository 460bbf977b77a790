#!/usr/bin/env python3
"""Generates the large benchmark messages, deterministically (seeded).

Cases, each written into the scratch directory (default /tmp/dovra-bench):

  a    one base64 attachment of --a-mb MB of random bytes (76-column lines) in
       a multipart/mixed after a short text part.
         a.eml, a.payload.bin (the bytes), a.payload.b64 (the base64 body
         alone, LF line ends)
  a10  the same with a 10 MB attachment (for callgrind, and to show that peak
       memory does not grow with the message).
  b    --parts small parts: base64 attachments with distinct names and
       unnamed text parts.
         b.eml, b.manifest.json (sha256 of each named attachment, part counts)
  c    one quoted-printable text part of about --c-mb MB: prose with UTF-8
       words, '=' signs, tabs and trailing blanks (=XX escapes), long
       paragraphs (soft line breaks).
         c.eml, c.text (the decoded text), c.qp (the encoded body alone)
  u    one file of --u-mb MB of random bytes, uuencoded by sharutils'
       `uuencode`, in a plain-text mail (no numbering in the subject), and
       the same data split over 20 news postings numbered in the subject
       ("NAME (01/20)"), each with its own headers, text and signature.
         u.eml, u20-01.eml ... u20-20.eml, u.payload.bin (the bytes),
         u.uue (the `uuencode` output alone, for `uudecode`),
         u.manifest.json (name, size, sha256 of the file)
       Always LF line ends: with CR LF a data line is no full-length line and
       the numbered postings would not be found.

  y    one file of --y-mb MB of random bytes, yEnc-encoded by Debian's
       python3-sabyenc (128-column lines, CR LF as the encoder writes them),
       as one news posting, and the same data as a 20-part yEnc posting
       (=ypart lines, pcrc32 and crc32 in each trailer).
         y.eml, y20-01.eml ... y20-20.eml, y.payload.bin (the bytes),
         y.yenc (the single-part article alone, for the Python decoders),
         y.manifest.json (name, size, sha256 of the file)

  g    case a with --g-mb MB (1000): the 1 GB attachment of bench/floors.py.
  m    an mbox of --mbox-messages messages (10,000), each a multipart/mixed
       of a text and a quoted-printable HTML alternative and 1-3 base64
       attachments; lines that begin with "From " (or '>' and "From ") get one
       '>' more (mboxrd quoting), some text lines are ">From " lines.
         m.mbox, m.manifest.json (sha256 of each attachment, the count of
         files, the size of each file dovra writes: the floor's files)
  u also writes u20.mbox, the 20 postings in one mbox.
  yp   yEnc postings of many parts, each an mbox of news postings (one part
       each, in order, From_ lines between them): --yp-mb MB of random bytes
       in 10 and in 200 parts, and 1,000 parts of --yp-part-kb KB (700 MB, as
       a large upload is posted).
         yp10.mbox, yp200.mbox, yp.payload.bin; yp1000.mbox,
         yp1000.payload.bin; yp.manifest.json (name, size, sha256, parts of
         each mbox)

A case whose files were made with the same parameters is not made again.
"""
import argparse
import base64
import binascii
import hashlib
import json
import os
import random
import re
import subprocess
import sys

BOUNDARY = "----=_Part_0_dovra_bench"

HEADER = (
    "From: Bench Sender <sender@example.org>\n"
    "To: Bench Receiver <receiver@example.net>\n"
    "Subject: {subject}\n"
    "Date: Mon, 02 Jan 2023 10:00:00 +0000\n"
    "Message-ID: <{subject_id}@bench.example.org>\n"
    "MIME-Version: 1.0\n"
    'Content-Type: multipart/mixed; boundary="{boundary}"\n'
    "\n"
    "This is a multi-part message in MIME format.\n"
)


def header(subject, subject_id):
    return HEADER.format(subject=subject, subject_id=subject_id, boundary=BOUNDARY)


def b64_lines(data):
    """Base64 of `data` in 76-column lines, each ending in a newline."""
    out = []
    step = 57 * 4096
    for i in range(0, len(data), step):
        enc = binascii.b2a_base64(data[i:i + step], newline=False)
        out.append(b"\n".join(enc[k:k + 76] for k in range(0, len(enc), 76)))
        out.append(b"\n")
    return b"".join(out)


class Writer:
    """Writes text, with every newline as CRLF when asked."""

    def __init__(self, path, crlf):
        self.f = open(path, "wb")
        self.crlf = crlf

    def write(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        if self.crlf:
            data = data.replace(b"\n", b"\r\n")
        self.f.write(data)

    def close(self):
        self.f.close()


def random_bytes(rnd, n):
    """rnd.randbytes(n), in blocks where n is past what one call takes."""
    step = 1 << 26
    return rnd.randbytes(n) if n <= step else b"".join(rnd.randbytes(min(step, n - i)) for i in range(0, n, step))


def gen_a(d, name, megabytes, rnd, crlf):
    payload = random_bytes(rnd, int(megabytes * 1_000_000))
    body = b64_lines(payload)
    with open(os.path.join(d, name + ".payload.bin"), "wb") as f:
        f.write(payload)
    # The body alone keeps LF ends even with --crlf: `base64 -d` takes no CRs.
    with open(os.path.join(d, name + ".payload.b64"), "wb") as f:
        f.write(body)
    w = Writer(os.path.join(d, name + ".eml"), crlf)
    w.write(header("One large attachment", name))
    w.write("\n--%s\n" % BOUNDARY)
    w.write("Content-Type: text/plain; charset=us-ascii\n"
            "Content-Transfer-Encoding: 7bit\n\n"
            "Hello,\n\nthe file you asked for is attached.\n\nRegards\n")
    w.write("\n--%s\n" % BOUNDARY)
    w.write('Content-Type: application/octet-stream; name="payload.bin"\n'
            "Content-Transfer-Encoding: base64\n"
            'Content-Disposition: attachment; filename="payload.bin"\n\n')
    w.write(body)
    w.write("\n--%s--\n" % BOUNDARY)
    w.close()


WORDS = ("the of and to in is that for it as was with be by on not he this are or his from at which "
         "but have an they you were her she there been one all we their has would when if so no what "
         "file message part attachment header boundary encoding printable quoted line text mail host "
         "server client report invoice meeting schedule project budget review draft version update").split()
ACCENTED = ("café naïve résumé Grüße façade Ærøskøbing Zürich São Paulo Kraków Ångström piñata "
            "déjà vu coöperate Straße Ελλάδα Москва 東京 €100 £20 ±5 “quoted” ‘single’ — –").split()
SYMBOLS = ["x=1", "a = b", "=", "50%", "(see below)", "e-mail:", "[1]", "#42", "C:\\temp", "~/bin"]


def sentence(rnd):
    n = rnd.randint(4, 18)
    words = []
    for _ in range(n):
        r = rnd.random()
        if r < 0.08:
            words.append(rnd.choice(ACCENTED))
        elif r < 0.11:
            words.append(rnd.choice(SYMBOLS))
        else:
            words.append(rnd.choice(WORDS))
    s = " ".join(words)
    return s[0].upper() + s[1:] + rnd.choice([".", ".", ".", "?", "!", ":"])


def paragraph(rnd):
    kind = rnd.random()
    if kind < 0.15:  # a quoted reply, short lines
        return "\n".join("> " + sentence(rnd) for _ in range(rnd.randint(1, 5)))
    if kind < 0.22:  # a table row with tabs and trailing blanks
        return "\t".join(rnd.choice(WORDS) for _ in range(rnd.randint(2, 6))) + "  "
    return " ".join(sentence(rnd) for _ in range(rnd.randint(1, 12)))


def gen_c(d, name, megabytes, rnd, crlf):
    # A pool of paragraphs, drawn at random until the encoded size is reached.
    pool = [paragraph(rnd).encode("utf-8") + b"\n\n" for _ in range(4000)]
    target = int(megabytes * 1_000_000)
    text_parts, qp_parts, size = [], [], 0
    while size < target:
        p = rnd.choice(pool)
        q = binascii.b2a_qp(p, quotetabs=False, istext=True, header=False)
        text_parts.append(p)
        qp_parts.append(q)
        size += len(q)
    text = b"".join(text_parts)
    qp = b"".join(qp_parts)
    if crlf:
        text = text.replace(b"\n", b"\r\n")
    with open(os.path.join(d, name + ".text"), "wb") as f:
        f.write(text)
    w = Writer(os.path.join(d, name + ".qp"), crlf)
    w.write(qp)
    w.close()
    w = Writer(os.path.join(d, name + ".eml"), crlf)
    w.write(header("A long quoted-printable text", name))
    w.write("\n--%s\n" % BOUNDARY)
    w.write("Content-Type: text/plain; charset=utf-8\n"
            "Content-Transfer-Encoding: quoted-printable\n"
            'Content-Disposition: inline; filename="long-text.txt"\n\n')
    w.write(qp)
    # The text ends in a newline; the newline before the delimiter is the delimiter's.
    w.write("\n--%s--\n" % BOUNDARY)
    w.close()


EXTENSIONS = [".bin", ".pdf", ".png", ".jpg", ".zip", ".docx", ".csv", ".dat"]
TYPES = ["application/octet-stream", "application/pdf", "image/png", "image/jpeg",
         "application/zip", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         "text/csv", "application/octet-stream"]


def gen_b(d, name, parts, rnd, crlf):
    manifest = {"attachments": {}, "text_parts": 0, "parts": parts}
    w = Writer(os.path.join(d, name + ".eml"), crlf)
    w.write(header("Many small parts", name))
    for i in range(parts):
        w.write("\n--%s\n" % BOUNDARY)
        if rnd.random() < 0.6:
            k = rnd.randrange(len(EXTENSIONS))
            fname = "att-%05d%s" % (i, EXTENSIONS[k])
            data = rnd.randbytes(rnd.randint(100, 4000))
            if TYPES[k].startswith("text/"):
                # A text type decodes with CRs dropped; keep it CR-free.
                data = data.replace(b"\r", b"")
            manifest["attachments"][fname] = hashlib.sha256(data).hexdigest()
            w.write('Content-Type: %s; name="%s"\n'
                    "Content-Transfer-Encoding: base64\n"
                    'Content-Disposition: attachment; filename="%s"\n\n' % (TYPES[k], fname, fname))
            w.write(b64_lines(data))
        else:
            manifest["text_parts"] += 1
            w.write("Content-Type: text/plain; charset=us-ascii\n"
                    "Content-Transfer-Encoding: 7bit\n\n")
            w.write("\n".join(sentence(rnd) for _ in range(rnd.randint(1, 20))) + "\n")
    w.write("\n--%s--\n" % BOUNDARY)
    w.close()
    with open(os.path.join(d, name + ".manifest.json"), "w") as f:
        json.dump(manifest, f, indent=0, sort_keys=True)


def gen_m(d, name, count, rnd):
    """An mbox of `count` messages: a text and a quoted-printable HTML
    alternative, then 1-3 base64 attachments."""
    manifest = {"attachments": {}, "files": 0, "sizes": []}
    with open(os.path.join(d, name + ".mbox"), "wb") as f:
        for i in range(count):
            mix, alt = "mix-%05d" % i, "alt-%05d" % i
            lines = [sentence(rnd) for _ in range(rnd.randint(3, 30))]
            if rnd.random() < 0.1:
                lines.insert(rnd.randrange(len(lines)), ">From the minutes of the meeting:")
            text = "\n".join(lines).encode("utf-8") + b"\n"
            html = ("<html><body>\n" + "".join("<p>%s</p>\n" % paragraph(rnd) for _ in range(rnd.randint(2, 8)))
                    + "</body></html>\n").encode("utf-8")
            qp = binascii.b2a_qp(html, quotetabs=False, istext=True, header=False)
            out = [("From sender%d@example.org Mon Jan  2 10:00:00 2023\n"
                    "From: Sender %d <sender%d@example.org>\n"
                    "To: Receiver <receiver@example.net>\n"
                    "Subject: Message %d of the mbox\n"
                    "Date: Mon, 02 Jan 2023 10:00:00 +0000\n"
                    "Message-ID: <m-%05d@bench.example.org>\n"
                    "MIME-Version: 1.0\n"
                    'Content-Type: multipart/mixed; boundary="%s"\n\n'
                    "--%s\n"
                    'Content-Type: multipart/alternative; boundary="%s"\n\n'
                    "--%s\n"
                    "Content-Type: text/plain; charset=utf-8\n"
                    "Content-Transfer-Encoding: 8bit\n\n" % (i, i, i, i, i, mix, mix, alt, alt)).encode()]
            out.append(text)
            out.append(("\n--%s\nContent-Type: text/html; charset=utf-8\n"
                        "Content-Transfer-Encoding: quoted-printable\n\n" % alt).encode())
            out.append(qp)
            out.append(("\n--%s--\n" % alt).encode())
            # The newline before a delimiter is the delimiter's; ">From " is unquoted.
            manifest["sizes"] += [len(text), len(html)]
            for k in range(rnd.randint(1, 3)):
                j = rnd.randrange(len(EXTENSIONS))
                fname = "m%05d-%d%s" % (i, k, EXTENSIONS[j])
                data = rnd.randbytes(rnd.randint(1000, 20000))
                if TYPES[j].startswith("text/"):
                    data = data.replace(b"\r", b"")
                manifest["attachments"][fname] = hashlib.sha256(data).hexdigest()
                manifest["sizes"].append(len(data))
                out.append(('\n--%s\nContent-Type: %s; name="%s"\n'
                            "Content-Transfer-Encoding: base64\n"
                            'Content-Disposition: attachment; filename="%s"\n\n' % (mix, TYPES[j], fname, fname)).encode())
                out.append(b64_lines(data))
            out.append(("\n--%s--\n" % mix).encode())
            # mboxrd: a line of '>' and "From " gets one '>' more; a blank line ends the message.
            f.write(out[0][:out[0].index(b"\n") + 1] + re.sub(rb"(?m)^(>*From )", rb">\1", b"".join(out)[out[0].index(b"\n") + 1:]) + b"\n")
    manifest["files"] = len(manifest["sizes"])
    with open(os.path.join(d, name + ".manifest.json"), "w") as f:
        json.dump(manifest, f, indent=0, sort_keys=True)


U_NAME = "random-data.bin"
U_POSTINGS = 20
U_NEWS_HEADER = (
    "Path: news.example.net!feeder.example.org!bench.example.org!not-for-mail\n"
    "From: Bench Poster <poster@example.org>\n"
    "Newsgroups: alt.binaries.test\n"
    "Subject: {subject}\n"
    "Date: Mon, 02 Jan 2023 {hour:02d}:{minute:02d}:00 +0000\n"
    "Organization: Bench Example News\n"
    "Lines: {lines}\n"
    "Message-ID: <u20-{n:02d}@bench.example.org>\n"
    "X-Newsreader: BenchPost 1.0\n"
    "\n"
)
U_SIGNATURE = "-- \nBench Poster, posting test data since 2023\n"


def uuencode(path, name):
    """sharutils' uuencode of `path` as `name`: the begin line, the data, "end"."""
    os.chmod(path, 0o644)  # the begin line carries the file's mode
    data = subprocess.run(["uuencode", path, name], check=True, stdout=subprocess.PIPE).stdout
    first = ("begin 644 %s\n" % name).encode()
    if not data.startswith(first) or not data.endswith(b"\nend\n"):
        sys.exit("gen_messages: unexpected uuencode output (begin line %r)" % data[:40])
    return data


def gen_u(d, name, megabytes, rnd):
    payload = rnd.randbytes(int(megabytes * 1_000_000))
    bin_path = os.path.join(d, name + ".payload.bin")
    with open(bin_path, "wb") as f:
        f.write(payload)
    uue = uuencode(bin_path, U_NAME)
    with open(os.path.join(d, name + ".uue"), "wb") as f:
        f.write(uue)
    with open(os.path.join(d, name + ".manifest.json"), "w") as f:
        json.dump({"name": U_NAME, "size": len(payload), "sha256": hashlib.sha256(payload).hexdigest(),
                   "postings": U_POSTINGS}, f, indent=0, sort_keys=True)

    # One mail: a few lines of text, the data, a greeting after "end".
    with open(os.path.join(d, name + ".eml"), "wb") as f:
        f.write(("From: Bench Sender <sender@example.org>\n"
                 "To: Bench Receiver <receiver@example.net>\n"
                 "Subject: The test data you asked for\n"
                 "Date: Mon, 02 Jan 2023 10:00:00 +0000\n"
                 "Message-ID: <%s@bench.example.org>\n"
                 "MIME-Version: 1.0\n"
                 "Content-Type: text/plain; charset=us-ascii\n"
                 "Content-Transfer-Encoding: 7bit\n"
                 "\n"
                 "Hello,\n\n"
                 "here is the file, uuencoded: save this mail and run it through\n"
                 "uudecode.\n\n" % name).encode())
        f.write(uue)
        f.write(b"\nRegards,\nBench Sender\n")

    # 20 postings: the uuencode lines cut into 20 runs of whole lines, as a
    # poster splits them; the begin line opens the first, "end" closes the last.
    lines = uue.splitlines(keepends=True)
    per = -(-len(lines) // U_POSTINGS)
    for k in range(U_POSTINGS):
        chunk = lines[k * per:(k + 1) * per]
        if k > 0 and not (chunk[0].startswith(b"M") and len(chunk[0]) == 62):
            sys.exit("gen_messages: posting %d does not start with a full data line" % (k + 1))
        if k == 0:
            text = ("This is %s, %d bytes of random data for a decoder benchmark,\n"
                    "uuencoded and posted in %d parts.\n\n" % (U_NAME, len(payload), U_POSTINGS))
        else:
            text = "%s, part %d of %d:\n\n" % (U_NAME, k + 1, U_POSTINGS)
        body = text.encode() + b"".join(chunk) + b"\n" + U_SIGNATURE.encode()
        head = U_NEWS_HEADER.format(subject="%s (%02d/%02d)" % (U_NAME, k + 1, U_POSTINGS),
                                    hour=10 + k // 60, minute=k % 60, lines=body.count(b"\n"), n=k + 1)
        with open(os.path.join(d, "%s20-%02d.eml" % (name, k + 1)), "wb") as f:
            f.write(head.encode() + body)
    # The same postings in one mbox, each after its "From " line and a blank line.
    with open(os.path.join(d, name + "20.mbox"), "wb") as mbox:
        for k in range(U_POSTINGS):
            with open(os.path.join(d, "%s20-%02d.eml" % (name, k + 1)), "rb") as f:
                mbox.write(b"From poster@example.org Mon Jan  2 10:00:00 2023\n" + f.read() + b"\n")


Y_NAME = "random-data.yenc.bin"
Y_PARTS = 20


def yencode(data):
    """Debian's yEnc encoder (python3-sabyenc): the data lines and the CRC-32."""
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import sabyenc3
    except ImportError:
        sys.exit("gen_messages: case y needs python3-sabyenc (apt-get install -y python3-sabyenc)")
    return sabyenc3.encode(data)


def gen_y(d, name, megabytes, rnd):
    payload = rnd.randbytes(int(megabytes * 1_000_000))
    with open(os.path.join(d, name + ".payload.bin"), "wb") as f:
        f.write(payload)
    with open(os.path.join(d, name + ".manifest.json"), "w") as f:
        json.dump({"name": Y_NAME, "size": len(payload), "sha256": hashlib.sha256(payload).hexdigest(),
                   "parts": Y_PARTS}, f, indent=0, sort_keys=True)
    lines, crc = yencode(payload)
    article = (b"=ybegin line=128 size=%d name=%s\r\n" % (len(payload), Y_NAME.encode()) + lines
               + b"\r\n=yend size=%d crc32=%08x\r\n" % (len(payload), crc))
    with open(os.path.join(d, name + ".yenc"), "wb") as f:
        f.write(article)
    head = U_NEWS_HEADER.format(subject="%s yEnc (1/1)" % Y_NAME, hour=9, minute=0, lines=0, n=0)
    with open(os.path.join(d, name + ".eml"), "wb") as f:
        f.write(head.encode() + article)
    step = -(-len(payload) // Y_PARTS)
    for k in range(Y_PARTS):
        piece = payload[k * step:(k + 1) * step]
        lines, pcrc = yencode(piece)
        body = (b"=ybegin part=%d total=%d line=128 size=%d name=%s\r\n"
                % (k + 1, Y_PARTS, len(payload), Y_NAME.encode())
                + b"=ypart begin=%d end=%d\r\n" % (k * step + 1, k * step + len(piece)) + lines
                + b"\r\n=yend size=%d part=%d pcrc32=%08x crc32=%08x\r\n" % (len(piece), k + 1, pcrc, crc))
        head = U_NEWS_HEADER.format(subject="%s yEnc (%d/%d)" % (Y_NAME, k + 1, Y_PARTS),
                                    hour=9, minute=k + 1, lines=body.count(b"\n"), n=100 + k)
        with open(os.path.join(d, "%s20-%02d.eml" % (name, k + 1)), "wb") as f:
            f.write(head.encode() + body)
    # The same postings in one mbox, each after its "From " line and a blank line.
    with open(os.path.join(d, name + "20.mbox"), "wb") as mbox:
        for k in range(U_POSTINGS):
            with open(os.path.join(d, "%s20-%02d.eml" % (name, k + 1)), "rb") as f:
                mbox.write(b"From poster@example.org Mon Jan  2 10:00:00 2023\n" + f.read() + b"\n")


YP_NAME = "upload.yenc.bin"


def gen_yparts_mbox(path, payload, parts, name):
    """`payload` as a `parts`-part yEnc posting, one article a part, in an mbox."""
    _, crc = yencode(payload)
    step = -(-len(payload) // parts)
    with open(path, "wb") as f:
        for k in range(parts):
            piece = payload[k * step:(k + 1) * step]
            lines, pcrc = yencode(piece)
            body = (b"=ybegin part=%d total=%d line=128 size=%d name=%s\r\n"
                    % (k + 1, parts, len(payload), name.encode())
                    + b"=ypart begin=%d end=%d\r\n" % (k * step + 1, k * step + len(piece)) + lines
                    + b"\r\n=yend size=%d part=%d pcrc32=%08x crc32=%08x\r\n" % (len(piece), k + 1, pcrc, crc))
            head = U_NEWS_HEADER.format(subject="%s yEnc (%d/%d)" % (name, k + 1, parts),
                                        hour=k // 60 % 24, minute=k % 60, lines=body.count(b"\n"), n=k + 1)
            f.write(b"From poster@example.org Mon Jan  2 10:00:00 2023\n" + head.encode() + body + b"\n")


def gen_yp(d, megabytes, part_kb, rnd):
    manifest = {}
    for payload_name, size, mboxes in (("yp", int(megabytes * 1_000_000), (10, 200)),
                                       ("yp1000", 1000 * int(part_kb * 1000), (1000,))):
        # randbytes takes at most 2**31 bits at a time
        payload = b"".join(rnd.randbytes(min(size - at, 1 << 26)) for at in range(0, size, 1 << 26))
        with open(os.path.join(d, payload_name + ".payload.bin"), "wb") as f:
            f.write(payload)
        for parts in mboxes:
            gen_yparts_mbox(os.path.join(d, "yp%d.mbox" % parts), payload, parts, YP_NAME)
            manifest["yp%d" % parts] = {"name": YP_NAME, "size": size, "parts": parts,
                                        "payload": payload_name + ".payload.bin",
                                        "sha256": hashlib.sha256(payload).hexdigest()}
        del payload
    with open(os.path.join(d, "yp.manifest.json"), "w") as f:
        json.dump(manifest, f, indent=0, sort_keys=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dir", default="/tmp/dovra-bench", help="scratch directory (default %(default)s)")
    ap.add_argument("--seed", type=int, default=20230102)
    ap.add_argument("--cases", default="a,a10,b,c,u,y", help="comma-separated subset of a,a10,b,c,u,y,g,m,yp")
    ap.add_argument("--a-mb", type=float, default=100.0, help="decoded size of case a (MB)")
    ap.add_argument("--parts", type=int, default=20000, help="parts of case b")
    ap.add_argument("--c-mb", type=float, default=50.0, help="encoded size of case c (MB)")
    ap.add_argument("--u-mb", type=float, default=50.0, help="size of the uuencoded file of case u (MB)")
    ap.add_argument("--y-mb", type=float, default=50.0, help="size of the yEnc file of case y (MB)")
    ap.add_argument("--g-mb", type=float, default=1000.0, help="decoded size of case g (MB)")
    ap.add_argument("--mbox-messages", type=int, default=10000, help="messages of case m")
    ap.add_argument("--yp-mb", type=float, default=200.0, help="size of the 10- and 200-part yEnc file of case yp (MB)")
    ap.add_argument("--yp-part-kb", type=float, default=700.0, help="part size of the 1,000-part file of case yp (KB)")
    ap.add_argument("--crlf", action="store_true",
                    help="CRLF line ends instead of LF in the messages of a, a10, b, c (and in c.text, c.qp)")
    ap.add_argument("--force", action="store_true", help="make the files even if they are up to date")
    args = ap.parse_args()

    os.makedirs(args.dir, exist_ok=True)
    makers = {
        "a": lambda rnd: gen_a(args.dir, "a", args.a_mb, rnd, args.crlf),
        "a10": lambda rnd: gen_a(args.dir, "a10", 10.0, rnd, args.crlf),
        "b": lambda rnd: gen_b(args.dir, "b", args.parts, rnd, args.crlf),
        "c": lambda rnd: gen_c(args.dir, "c", args.c_mb, rnd, args.crlf),
        "u": lambda rnd: gen_u(args.dir, "u", args.u_mb, rnd),
        "y": lambda rnd: gen_y(args.dir, "y", args.y_mb, rnd),
        "g": lambda rnd: gen_a(args.dir, "g", args.g_mb, rnd, args.crlf),
        "m": lambda rnd: gen_m(args.dir, "m", args.mbox_messages, rnd),
        "yp": lambda rnd: gen_yp(args.dir, args.yp_mb, args.yp_part_kb, rnd),
    }
    params = {"a": args.a_mb, "a10": 10.0, "b": args.parts, "c": args.c_mb, "u": args.u_mb, "y": args.y_mb,
              "g": args.g_mb, "m": args.mbox_messages, "yp": [args.yp_mb, args.yp_part_kb]}
    for case in args.cases.split(","):
        if case not in makers:
            sys.exit("gen_messages: unknown case %r" % case)
        stamp_path = os.path.join(args.dir, case + ".stamp")
        crlf = args.crlf and case not in ("u", "y", "m", "yp")
        stamp = json.dumps({"seed": args.seed, "param": params[case], "crlf": crlf, "v": 2})
        if not args.force and os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
            print("%s: up to date" % case)
            continue
        # One generator per case, so that each case's bytes depend only on the seed.
        makers[case](random.Random("%d/%s" % (args.seed, case)))
        with open(stamp_path, "w") as f:
            f.write(stamp)
        if case == "yp":
            for parts in (10, 200, 1000):
                path = os.path.join(args.dir, "yp%d.mbox" % parts)
                print("yp: %s, %.1f MB" % (path, os.path.getsize(path) / 1e6))
            continue
        size = os.path.getsize(os.path.join(args.dir, case + (".mbox" if case == "m" else ".eml")))
        print("%s: %s%s, %.1f MB" % (case, os.path.join(args.dir, case), ".mbox" if case == "m" else ".eml", size / 1e6))
        if case == "u":
            size = sum(os.path.getsize(os.path.join(args.dir, "u20-%02d.eml" % (k + 1))) for k in range(U_POSTINGS))
            print("u: %s20-01.eml ... -%02d.eml, %.1f MB" % (os.path.join(args.dir, case), U_POSTINGS, size / 1e6))
        if case == "y":
            size = sum(os.path.getsize(os.path.join(args.dir, "y20-%02d.eml" % (k + 1))) for k in range(Y_PARTS))
            print("y: %s20-01.eml ... -%02d.eml, %.1f MB" % (os.path.join(args.dir, case), Y_PARTS, size / 1e6))


if __name__ == "__main__":
    main()
