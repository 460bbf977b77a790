#!/usr/bin/env python3
"""dovra extract -j N on a generated mail archive, beside xargs -P N.

  bench/jobs_bench.py [--dovra build/bench/tools/dovra/dovra] [--mb 2048]
                      [--shards 32] [--jobs 1,2,4,8] [--rounds 3] [--dir /tmp/dovra-jobs-bench]

The archive (made once, deterministic, `--seed`) is `--shards` mbox files
of typical mail: 70% text only (a plain and often an HTML body, 2-30 KB),
25% with one to three small attachments (base64, 5-300 KB), 4% with a large
one (1-8 MB) and 1% split: a message/partial series of 2 to 5 pieces,
whose pieces lie in the same shard, a few messages apart. Every run goes
into a fresh output folder and TMPDIR on the same file system as the
archive: `dovra extract -q -o OUT SHARD...` in one process, with -j N, and
`xargs -P N -n 1 dovra extract -q -o OUT` over the shards (one process per
shard, all into the same folder). Reported: wall seconds (best of
--rounds), MB/s, the speed-up over -j 1 and per worker, user+sys seconds,
the peak RSS of the largest process (GNU time), and whether every run
wrote the same files (count and total bytes) with nothing left waiting.
"""
import argparse
import base64
import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TIME = "/usr/bin/time"

WORDS = ("the of and to in is that for it as with was on be by this are from at or an have not which but "
         "report meeting budget draft project quarter review invoice schedule notes please attached find "
         "thanks regards team update release plan minutes agenda figures").split()


def prose(rng, size):
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(8, 14)))
        out.append(line)
        n += len(line) + 1
    return "\n".join(out) + "\n"


def b64(data):
    return base64.encodebytes(data).decode()


def headers(rng, n, subject, ctype):
    return ("From: person%d@example.org\nTo: list@example.org\nSubject: %s\nDate: Sat, 2 Jan 2027 03:00:00 +0000\n"
            "Message-ID: <m%d@example.org>\nMIME-Version: 1.0\nContent-Type: %s\n"
            % (rng.randint(1, 500), subject, n, ctype))


def text_message(rng, n):
    body = prose(rng, rng.randint(2000, 30000))
    if rng.random() < 0.5:
        return headers(rng, n, "note %d" % n, "text/plain; charset=utf-8") + "\n" + body
    html = "<html><body><p>" + body.replace("\n", "</p>\n<p>") + "</p></body></html>\n"
    return (headers(rng, n, "note %d" % n, "multipart/alternative; boundary=\"alt%d\"" % n)
            + "\n--alt%d\nContent-Type: text/plain\n\n%s\n--alt%d\nContent-Type: text/html\n\n%s\n--alt%d--\n"
            % (n, body, n, html, n))


def attachment_message(rng, n, sizes):
    parts = ["--mix%d\nContent-Type: text/plain\n\n%s\n" % (n, prose(rng, rng.randint(500, 4000)))]
    for i, size in enumerate(sizes):
        parts.append("--mix%d\nContent-Type: application/octet-stream; name=\"file%d-%d.bin\"\n"
                     "Content-Disposition: attachment; filename=\"file%d-%d.bin\"\n"
                     "Content-Transfer-Encoding: base64\n\n%s" % (n, n, i, n, i, b64(rng.randbytes(size))))
    return (headers(rng, n, "files %d" % n, "multipart/mixed; boundary=\"mix%d\"" % n) + "\n"
            + "".join(parts) + "--mix%d--\n" % n)


def partial_series(rng, n):
    whole = attachment_message(rng, n, [rng.randint(200000, 1500000)])
    count = rng.randint(2, 5)
    size = -(-len(whole) // count)
    ident = "series%d@example.org" % n
    return [headers(rng, n * 10 + i, "series %d (%d/%d)" % (n, i + 1, count),
                    "message/partial; id=\"%s\"; number=%d; total=%d" % (ident, i + 1, count))
            + "\n" + whole[i * size:(i + 1) * size] for i in range(count)]


def generate(directory, megabytes, shards, seed):
    stamp = os.path.join(directory, "stamp")
    want = "%d %d %d\n" % (megabytes, shards, seed)
    if os.path.exists(stamp) and open(stamp).read() == want:
        return
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(os.path.join(directory, "archive"))
    rng = random.Random(seed)
    per_shard = (megabytes << 20) // shards
    n = 0
    for s in range(shards):
        with open(os.path.join(directory, "archive", "shard%03d.mbox" % s), "w") as f:
            written, later = 0, []
            while written < per_shard or later:
                n += 1
                r = rng.random()
                if later and (rng.random() < 0.3 or written >= per_shard):
                    msg = later.pop(0)
                elif r < 0.70:
                    msg = text_message(rng, n)
                elif r < 0.95:
                    msg = attachment_message(rng, n, [rng.randint(5000, 300000) for _ in range(rng.randint(1, 3))])
                elif r < 0.99:
                    msg = attachment_message(rng, n, [rng.randint(1 << 20, 8 << 20)])
                else:
                    pieces = partial_series(rng, n)
                    msg, later = pieces[0], later + pieces[1:]
                f.write("From person@example.org Sat Jan  2 03:00:00 2027\n" + msg + "\n")
                written += len(msg)
    with open(stamp, "w") as f:
        f.write(want)


def measure(argv, directory, label, env_extra=None, shell=False):
    out = os.path.join(directory, "out")
    tmp = os.path.join(directory, "tmp")
    for d in (out, tmp):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    env = dict(os.environ, TMPDIR=tmp)
    rss = os.path.join(directory, "rss")
    os.sync()  # the last run's files written back: no run pays for another's
    full = [TIME, "-f", "%M %U %S", "-o", rss] + (["sh", "-c", argv] if shell else argv)
    start = time.perf_counter()
    p = subprocess.run(full, env=env, cwd=directory, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    peak, user, system = open(rss).read().split()[-3:]
    files, size = 0, 0
    for root, _, names in os.walk(out):
        for name in names:
            files += 1
            size += os.path.getsize(os.path.join(root, name))
    waiting = sum(len(names) for _, _, names in os.walk(tmp))
    return {"label": label, "seconds": seconds, "status": p.returncode, "files": files, "bytes": size,
            "waiting": waiting, "rss_kb": int(peak), "cpu": float(user) + float(system),
            "stderr": p.stderr.decode()[:200]}


def maildir(directory):
    """The archive again as a maildir, a message a file (cur/), made once."""
    top = os.path.join(directory, "maildir")
    if os.path.isdir(os.path.join(top, "cur")):
        return top
    os.makedirs(os.path.join(top, "new"))
    os.makedirs(os.path.join(top, "cur"))
    archive = os.path.join(directory, "archive")
    n = 0
    for shard in sorted(os.listdir(archive)):
        data = open(os.path.join(archive, shard), "rb").read()
        for message in data.split(b"\n\nFrom ")[0:]:
            body = message.split(b"\n", 1)[1] if b"\n" in message else b""
            n += 1
            with open(os.path.join(top, "cur", "%06d.eml" % n), "wb") as f:
                f.write(body)
    return top


def without_series(directory, mails):
    """The maildir without the pieces of split series (hard links)."""
    top = os.path.join(directory, "maildir-whole")
    if os.path.isdir(os.path.join(top, "cur")):
        return top
    os.makedirs(os.path.join(top, "new"))
    os.makedirs(os.path.join(top, "cur"))
    for name in sorted(os.listdir(os.path.join(mails, "cur"))):
        path = os.path.join(mails, "cur", name)
        with open(path, "rb") as f:
            if b"message/partial" not in f.read(4096):
                os.link(path, os.path.join(top, "cur", name))
    return top


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dovra", default=os.path.join(ROOT, "build", "bench", "tools", "dovra", "dovra"))
    ap.add_argument("--dir", default="/tmp/dovra-jobs-bench")
    ap.add_argument("--mb", type=int, default=2048)
    ap.add_argument("--shards", type=int, default=32)
    ap.add_argument("--seed", type=int, default=17)
    ap.add_argument("--jobs", default="1,2,4,8")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    dovra = os.path.abspath(args.dovra)
    generate(args.dir, args.mb, args.shards, args.seed)
    archive = os.path.join(args.dir, "archive")
    mails = maildir(args.dir)
    whole = without_series(args.dir, mails)
    shards = sorted(os.path.join(archive, n) for n in os.listdir(archive))
    total = sum(os.path.getsize(s) for s in shards)
    counts = [int(j) for j in args.jobs.split(",")]
    groups = []
    def tree_size(top):
        return sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(top) for f in fs)
    group_size = {"mbox shards, extract": total, "mbox shards, list (nothing written)": total,
                  "maildir, extract": tree_size(mails), "maildir without the split series, extract": tree_size(whole)}
    for title, command, inputs, xargs in (
            ("mbox shards, extract", ["extract", "-q", "-o", "out"], shards,
             "ls %s/*.mbox | xargs -P %%d -n 1 %s extract -q -o out" % (archive, dovra)),
            ("mbox shards, list (nothing written)", ["list"], shards,
             "ls %s/*.mbox | xargs -P %%d -n 1 %s list >/dev/null" % (archive, dovra)),
            ("maildir, extract", ["extract", "-q", "-o", "out"], [mails],
             "find %s/cur -type f | sort | xargs -P %%d -n 100 %s extract -q -o out" % (mails, dovra)),
            ("maildir without the split series, extract", ["extract", "-q", "-o", "out"], [whole],
             "find %s/cur -type f | sort | xargs -P %%d -n 100 %s extract -q -o out" % (whole, dovra))):
        runs = [(title, "one process", [dovra] + command + inputs, False)]
        for j in counts:
            runs.append((title, "-j %d" % j, [dovra] + command + ["-j", str(j)] + inputs, False))
            runs.append((title, "xargs -P %d" % j, xargs % j, True))
        groups.append(runs)
    best = {}
    everything = [r for g in groups for r in g]
    for r in range(args.rounds):
        order = everything[r % len(everything):] + everything[:r % len(everything)]
        for title, label, argv, shell in order:
            m = measure(argv, args.dir, label, shell=shell)
            key = (title, label)
            if key not in best or m["seconds"] < best[key]["seconds"]:
                best[key] = m
    print("archive: %d shards, %.0f MB, %d messages as a maildir (%d without the split series), %d cores, "
          "load %.1f" % (len(shards), total / 1e6, len(os.listdir(os.path.join(mails, "cur"))),
                         len(os.listdir(os.path.join(whole, "cur"))), os.cpu_count(), os.getloadavg()[0]))
    for runs in groups:
        title = runs[0][0]
        size = group_size[title]
        print("\n%s (%.0f MB)\n" % (title, size / 1e6))
        print("| run | seconds | MB/s | speed-up over -j 1 | per worker | user+sys | peak RSS (largest process) | files, MB | same as one process |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---|")
        base = best.get((title, "-j 1"))
        reference = best[(title, "one process")]
        for _, label, _, _ in runs:
            m = best[(title, label)]
            workers = int(label.split()[-1]) if label != "one process" else 1
            speed = base["seconds"] / m["seconds"] if base else 0
            same = (m["files"], m["bytes"], m["waiting"], m["status"]) == \
                   (reference["files"], reference["bytes"], reference["waiting"], reference["status"])
            print("| %s | %.2f | %.0f | %.2f | %.2f | %.1f | %.1f MB | %d, %.0f | %s |"
                  % (label, m["seconds"], size / 1e6 / m["seconds"], speed, speed / workers, m["cpu"],
                     m["rss_kb"] / 1024, m["files"], m["bytes"] / 1e6, "yes" if same else "NO (%s)" % m["stderr"]))


if __name__ == "__main__":
    sys.exit(main())
