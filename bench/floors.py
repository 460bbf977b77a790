#!/usr/bin/env python3
"""Times dovra against the I/O floor of each case and a peer, in one run.

Cases (made by gen_messages.py --cases g,m,u):
  g    the 1 GB base64 attachment (g.eml, 1.35 GB) beside the one-process
       floor: reading the message in 1 MiB blocks and writing 3/4 of each
       (`dovra_floor write`). Goal: dovra at most 1.3 times the floor.
  m    the 10,000-message mbox (m.mbox: a text, a quoted-printable HTML and
       1-3 base64 attachments each) beside reading it in 1 MiB blocks and
       creating files of the sizes dovra writes (`dovra_floor create`).
       Goal: at most 1.2 times the floor.
  u20  the 50 MB uuencoded file in 20 postings (u20.mbox) beside sharutils'
       `uudecode` on the joined `uuencode` output (u.uue). Goal: at most 0.8
       times uudecode.
Every program of a case runs in each round, the order rotating, each into a
fresh output directory (dovra with a fresh TMPDIR as its working directory
too); the medians of --rounds (5) are compared. Peak RSS (/usr/bin/time)
goal: at most 8 MB for dovra. dovra's output is checked against the
generated data in the first round.

  bench/floors.py [--dir /tmp/dovra-bench] [--build build/bench] [--cases g,m,u20] [--rounds 5]
                  [--compare OTHER_BUILD] [--work DIR]

--compare times the dovra of another build (an earlier revision) in the same
rounds; its ratio to the floor is printed beside.
"""
import argparse
import filecmp
import hashlib
import json
import os
import shutil
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from run import ROOT, run_once, sha256  # noqa: E402

GOALS = {"g": 1.3, "m": 1.2, "u20": 0.8}
RSS_GOAL_KB = 8 * 1024


def check_g(scratch, out):
    got = os.path.join(out, "payload.bin")
    if not os.path.exists(got) or not filecmp.cmp(got, os.path.join(scratch, "g.payload.bin"), shallow=False):
        return "payload.bin missing or wrong"
    return None


def check_m(scratch, out):
    with open(os.path.join(scratch, "m.manifest.json")) as f:
        manifest = json.load(f)
    files = os.listdir(out)
    if len(files) != manifest["files"]:
        return "%d files, not %d" % (len(files), manifest["files"])
    for name, digest in manifest["attachments"].items():
        path = os.path.join(out, name)
        if not os.path.exists(path) or sha256(path) != digest:
            return "%s missing or wrong" % name
    return None


def check_u20(scratch, out):
    with open(os.path.join(scratch, "u.manifest.json")) as f:
        manifest = json.load(f)
    got = os.path.join(out, manifest["name"])
    if not os.path.exists(got) or sha256(got) != manifest["sha256"]:
        return "%s missing or wrong" % manifest["name"]
    return None


def programs(case, scratch, build, compare=None):
    """[(label, argv maker(out dir), is dovra, check or None)]: dovra first,
    then the floor or peer, then dovra of the build to compare with."""
    progs = case_programs(case, scratch, build)
    if compare:
        label, make, dovra, check = case_programs(case, scratch, compare)[0]
        progs.append(("dovra of --compare", make, dovra, check))
    return progs


def case_programs(case, scratch, build):
    tool = os.path.join(build, "tools", "dovra", "dovra")
    floor = os.path.join(build, "bench", "dovra_floor")
    s = lambda name: os.path.join(scratch, name)
    if case == "g":
        return [("dovra", lambda out: [tool, "extract", "-o", out, s("g.eml")], True, check_g),
                ("floor: read, write 3/4", lambda out: [floor, "write", s("g.eml"), os.path.join(out, "payload.bin")],
                 False, None)]
    if case == "m":
        return [("dovra", lambda out: [tool, "extract", "-o", out, s("m.mbox")], True, check_m),
                ("floor: read, create", lambda out: [floor, "create", s("m.mbox"), s("m.sizes"), out], False, None)]
    if case == "u20":
        return [("dovra", lambda out: [tool, "extract", "-o", out, s("u20.mbox")], True, check_u20),
                ("uudecode u.uue", lambda out: ["uudecode", "-o", os.path.join(out, "random-data.bin"), s("u.uue")],
                 False, None)]
    raise ValueError(case)


def input_path(case, scratch):
    return os.path.join(scratch, {"g": "g.eml", "m": "m.mbox", "u20": "u20.mbox"}[case])


def bench_case(case, scratch, build, rounds, compare, where):
    progs = programs(case, scratch, build, compare)
    results = {label: {"times": [], "rss": [], "problem": None} for label, _, _, _ in progs}
    work, tmpdir = os.path.join(where, "floors-out"), os.path.join(where, "floors-tmp")
    for rnd in range(rounds):
        k = rnd % len(progs)
        for label, make, dovra, check in progs[k:] + progs[:k]:
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
            env = cwd = None
            if dovra:
                shutil.rmtree(tmpdir, ignore_errors=True)
                os.makedirs(tmpdir)
                env, cwd = dict(os.environ, TMPDIR=tmpdir), tmpdir
            seconds, rss, _, rc = run_once(make(work), None, os.path.join(scratch, "floors-rss"), env, cwd)
            r = results[label]
            r["times"].append(seconds)
            r["rss"].append(rss)
            if rc != 0 and not r["problem"]:
                r["problem"] = "exit status %d" % rc
            if rnd == 0 and check and not r["problem"]:
                r["problem"] = check(scratch, work)
            if dovra:
                shutil.rmtree(tmpdir, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)
    for r in results.values():
        r["median"] = statistics.median(r["times"])
        r["peak_rss_kb"] = max(r["rss"])
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dir", default="/tmp/dovra-bench", help="scratch directory of gen_messages.py")
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "bench"), help="build directory")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cases", default="g,m,u20")
    ap.add_argument("--compare", help="the build directory of another dovra, timed in the same rounds")
    ap.add_argument("--work", help="where the outputs (and dovra's TMPDIR) go (default: --dir), e.g. a tmpfs")
    ap.add_argument("--json", help="write the results here too")
    args = ap.parse_args()
    args.dir, args.build = os.path.abspath(args.dir), os.path.abspath(args.build)
    if args.compare:
        args.compare = os.path.abspath(args.compare)
    cases = args.cases.split(",")
    for case in cases:
        if case not in GOALS:
            sys.exit("floors.py: unknown case %r" % case)
        if not os.path.exists(input_path(case, args.dir)):
            sys.exit("floors.py: %s missing; run bench/gen_messages.py --dir %s --cases g,m,u"
                     % (input_path(case, args.dir), args.dir))
    if not os.access(os.path.join(args.build, "bench", "dovra_floor"), os.X_OK):
        sys.exit("floors.py: %s/bench/dovra_floor is not built (configure with -DDOVRA_BENCH=ON)" % args.build)
    if "u20" in cases and not shutil.which("uudecode"):
        sys.exit("floors.py: uudecode not found (apt-get install -y sharutils)")
    if "m" in cases:
        # The floor's files: the sizes of the files dovra is to write.
        with open(os.path.join(args.dir, "m.manifest.json")) as f:
            sizes = json.load(f)["sizes"]
        with open(os.path.join(args.dir, "m.sizes"), "w") as f:
            f.write("".join("%d\n" % n for n in sizes))

    all_results, ok = {}, True
    print("%-5s %-24s %9s %9s %10s" % ("case", "program", "median s", "ratio", "peak RSS"))
    for case in cases:
        results = bench_case(case, args.dir, args.build, args.rounds, args.compare, args.work or args.dir)
        all_results[case] = results
        labels = list(results)
        dovra, other = results[labels[0]], results[labels[1]]
        ratio = dovra["median"] / other["median"]
        for label in labels:
            r = results[label]
            print("%-5s %-24s %9.3f %9s %8.2f MB%s" % (
                case, label, r["median"], "%.2fx" % (r["median"] / other["median"]) if label != labels[1] else "",
                r["peak_rss_kb"] / 1024, "  PROBLEM: " + r["problem"] if r["problem"] else ""))
        met = ratio <= GOALS[case] and not dovra["problem"]
        rss_met = dovra["peak_rss_kb"] <= RSS_GOAL_KB
        ok = ok and met and rss_met
        print("      goal: dovra at most %.1fx %s: %s (%.2fx); peak RSS at most 8 MB: %s" % (
            GOALS[case], labels[1], "PASS" if met else "MISS", ratio, "PASS" if rss_met else "MISS"))
        results["ratio"] = ratio
    if args.json:
        with open(args.json, "w") as f:
            json.dump(all_results, f, indent=1)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
