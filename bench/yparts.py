#!/usr/bin/env python3
"""yEnc postings of many parts: dovra beside python3-sabyenc, in one run.

  bench/gen_messages.py --cases yp     # once: yp10.mbox, yp200.mbox, yp1000.mbox
  bench/yparts.py [--rounds 5] [--dovra PATH] [--tmpdir DIR] [--json results.json]

Each case is one mbox holding a whole posting, a part a message: 200 MB in
10 and in 200 parts, 700 MB in 1,000 parts of 700 KB. The programs:

  dovra   `dovra extract -q -o OUT MBOX`, with a fresh TMPDIR (where the parts
          wait between messages) on the file system of OUT, or in --tmpdir
          (a tmpfs such as /dev/shm shows the cost without the disk: each
          part is synced before the next message, as the collection
          protocol asks of every part that waits)
  peer    bench/py_yparts.py under Debian's /usr/bin/python3: sabyenc3's C
          decoder over each article, each part written with pwrite at its
          offset, as a newsreader assembles a posting

run interleaved (the order rotates every round), each into a fresh output
directory, --rounds times; the medians are reported: wall seconds,
nanoseconds per decoded byte, peak RSS (/usr/bin/time -f %M), dovra's time
over the peer's. The output of each program is checked against the
generated file once per case. The goals are printed as PASS/MISS: dovra at
most half the peer's time on every case, no more per byte at 1,000 parts
than at 10, peak RSS at most 8 MB.
"""
import argparse
import hashlib
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TIME = "/usr/bin/time"
PYTHON3 = "/usr/bin/python3"  # Debian's, which has python3-sabyenc
CASES = ("yp10", "yp200", "yp1000")
RATIO_GOAL = 0.5
MEMORY_GOAL_KB = 8 * 1024


def run_once(argv, env, work):
    """(wall seconds, peak RSS in KB, user+sys seconds); exits on a failure."""
    rss_path = os.path.join(work, "time.out")
    start = time.perf_counter()
    proc = subprocess.run([TIME, "-f", "%M %U %S", "-o", rss_path, "--"] + argv, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=work)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("yparts.py: %s exited with %d\n%s" % (" ".join(argv), proc.returncode,
                                                       proc.stderr.decode(errors="replace")))
    with open(rss_path) as f:
        rss, user, system = f.read().split()[-3:]
    return elapsed, int(rss), float(user) + float(system)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def programs(dovra, mbox, out, tmpdir):
    return {
        "dovra": ([dovra, "extract", "-q", "-o", out, mbox], dict(os.environ, TMPDIR=tmpdir)),
        "peer": ([PYTHON3, os.path.join(HERE, "py_yparts.py"), mbox, out], dict(os.environ)),
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dir", default="/tmp/dovra-bench", help="where gen_messages.py wrote (default %(default)s)")
    ap.add_argument("--dovra", default=os.path.join(ROOT, "build", "bench", "tools", "dovra", "dovra"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--tmpdir", help="where dovra's TMPDIR is made (default: beside its output)")
    ap.add_argument("--json", help="write the results here")
    args = ap.parse_args()
    args.dovra = os.path.abspath(args.dovra)  # the runs start in their own directory
    if not os.access(args.dovra, os.X_OK):
        sys.exit("yparts.py: no dovra at %s (build the bench preset, or give --dovra)" % args.dovra)
    if subprocess.run([PYTHON3, "-c", "import sys; sys.path.append('/usr/lib/python3/dist-packages'); "
                       "import sabyenc3"], capture_output=True).returncode != 0:
        sys.exit("yparts.py: python3-sabyenc is missing (apt-get install -y python3-sabyenc)")
    try:
        with open(os.path.join(args.dir, "yp.manifest.json")) as f:
            manifest = json.load(f)
    except OSError:
        sys.exit("yparts.py: run bench/gen_messages.py --cases yp first")

    work = os.path.join(args.dir, "yparts-run")
    parts_root = os.path.join(args.tmpdir, "dovra-yparts-tmp") if args.tmpdir else os.path.join(work, "tmp")
    results = {}
    for case in CASES:
        m = manifest[case]
        mbox = os.path.join(args.dir, case + ".mbox")
        times = {"dovra": [], "peer": []}
        rss = {"dovra": [], "peer": []}
        cpu = {"dovra": [], "peer": []}
        for r in range(args.rounds):
            order = ["dovra", "peer"] if r % 2 == 0 else ["peer", "dovra"]
            for name in order:
                shutil.rmtree(work, ignore_errors=True)
                shutil.rmtree(parts_root, ignore_errors=True)
                out, tmpdir = os.path.join(work, "out"), parts_root
                os.makedirs(out)
                os.makedirs(tmpdir, mode=0o700)
                argv, env = programs(args.dovra, mbox, out, tmpdir)[name]
                wall, peak, used = run_once(argv, env, work)
                if r < 2:  # each program's first run
                    made = sorted(os.listdir(out))
                    if made != [m["name"]] or sha256(os.path.join(out, m["name"])) != m["sha256"]:
                        sys.exit("yparts.py: %s on %s made %s, not the posted file" % (name, case, made))
                    if name == "dovra" and os.listdir(os.path.join(tmpdir, "m-prts-" + os.environ.get("USER", "x")))\
                            not in ([], ["!done"]):
                        sys.exit("yparts.py: dovra left parts waiting in %s" % tmpdir)
                times[name].append(wall)
                rss[name].append(peak)
                cpu[name].append(used)
        res = {"parts": m["parts"], "bytes": m["size"], "mbox_bytes": os.path.getsize(mbox)}
        for name in times:
            med = statistics.median(times[name])
            res[name] = {"median_s": med, "ns_per_byte": med / m["size"] * 1e9,
                         "rss_kb": max(rss[name]), "cpu_s": statistics.median(cpu[name]),
                         "runs_s": times[name]}
        res["ratio"] = res["dovra"]["median_s"] / res["peer"]["median_s"]
        results[case] = res
        print("%-7s %4d parts, %5.0f MB: dovra %6.3f s (%5.2f ns/B, cpu %5.2f s, %5d KB)  peer %6.3f s "
              "(%5.2f ns/B, cpu %5.2f s)  dovra/peer %.2f" % (
                  case, res["parts"], res["bytes"] / 1e6, res["dovra"]["median_s"], res["dovra"]["ns_per_byte"],
                  res["dovra"]["cpu_s"], res["dovra"]["rss_kb"], res["peer"]["median_s"],
                  res["peer"]["ns_per_byte"], res["peer"]["cpu_s"], res["ratio"]), flush=True)
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(parts_root, ignore_errors=True)

    growth = results["yp1000"]["dovra"]["ns_per_byte"] / results["yp10"]["dovra"]["ns_per_byte"]
    peer_growth = results["yp1000"]["peer"]["ns_per_byte"] / results["yp10"]["peer"]["ns_per_byte"]
    print("per byte, 1,000 parts over 10: dovra %.2f, peer %.2f" % (growth, peer_growth))
    print("goals (medians of %d, %s, %s, TMPDIR %s):" % (args.rounds, platform.node(),
                                                      platform.processor() or platform.machine(),
                                                      args.tmpdir or "beside the output"))
    for case in CASES:
        ratio = results[case]["ratio"]
        print("  %s  %s: dovra/peer %.2f <= %.2f" % ("PASS" if ratio <= RATIO_GOAL else "MISS", case, ratio, RATIO_GOAL))
    print("  %s  linear: per byte at 1,000 parts %.2f x that at 10 <= 1.00" % ("PASS" if growth <= 1.0 else "MISS",
                                                                               growth))
    peak = max(results[c]["dovra"]["rss_kb"] for c in CASES)
    print("  %s  peak RSS %d KB <= %d KB" % ("PASS" if peak <= MEMORY_GOAL_KB else "MISS", peak, MEMORY_GOAL_KB))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
