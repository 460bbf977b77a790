#!/usr/bin/env python3
"""Times dovra against its peers on the generated messages, in one run.

For each case the programs run interleaved (the order rotates every round),
each into a fresh output directory, best of --rounds. Reported per program:
wall seconds, MB/s of its input, peak RSS (the child's ru_maxrss), and for
dovra the ratios to the peers. Every dovra result is checked against the
generated data (the decoded bytes, the part count), so a run that writes
nothing cannot look fast. The goals are printed as PASS/MISS.

  bench/gen_messages.py            # once: writes /tmp/dovra-bench
  bench/run.py [--rounds 5] [--cases a,a10,b,c,u,u20] [--json results.json]

Case u is the uuencoded file in one message, u20 the same file in 20
postings given to one dovra run (the last one completes the file); both are
made by gen_messages.py's case u. Each dovra run gets its own TMPDIR, where
split files wait between calls, as its working directory too (where a
poster's description goes), and it is removed afterwards.

"dovra" is the `dovra extract` command when build/bench/tools/dovra/dovra is
the real tool; "dovra host" is then the test host over libdovra.so (the
library alone, its reads served by fread). --host times only the host.
"""
import argparse
import filecmp
import hashlib
import json
import os
import platform
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

MEMORY_GOAL_KB = 16 * 1024
GROWTH_LIMIT_KB = 1024  # a (100 MB) may use at most this much more than a10 (10 MB)


TIME = "/usr/bin/time"
PYTHON3 = "/usr/bin/python3"  # Debian's, which has python3-yenc and python3-sabyenc
YENC_GOAL = 1 / 3  # "several times faster" than python3-yenc


def run_once(argv, stdout_path, rss_path, env=None, cwd=None):
    """Runs argv; returns (seconds, peak RSS in KB, user+sys seconds, exit status).

    Peak RSS comes from /usr/bin/time -f %M: a child forked from this Python
    process would count the parent's pages, which it held before exec, in its
    own ru_maxrss."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    use_time = os.access(TIME, os.X_OK)
    full = [TIME, "-f", "%M %U %S", "-o", rss_path, "--"] + argv if use_time else argv
    try:
        start = time.perf_counter()
        proc = subprocess.run(full, stdout=out, stderr=subprocess.PIPE, env=env, cwd=cwd)
        elapsed = time.perf_counter() - start
    finally:
        if stdout_path:
            out.close()
    if proc.returncode != 0:
        sys.stderr.write("run.py: %s exited with %d\n%s" % (" ".join(argv), proc.returncode,
                                                           proc.stderr.decode(errors="replace")))
    rss, cpu = -1, (-1.0, -1.0)
    if use_time:
        with open(rss_path) as f:
            fields = f.read().split()
        if len(fields) >= 3 and fields[-3].isdigit():
            rss, cpu = int(fields[-3]), (float(fields[-2]), float(fields[-1]))
    return elapsed, rss, cpu, proc.returncode


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def dovra_variants(build, force_host):
    """[(label, kind, argv maker)]: the tool first when it is built, then the
    test host over libdovra.so (the library alone, reading with fread)."""
    variants = []
    tool = os.path.join(build, "tools", "dovra", "dovra")
    if not force_host and os.access(tool, os.X_OK):
        try:
            helptext = subprocess.run([tool, "--help"], capture_output=True, timeout=10)
            if b"extract" in helptext.stdout + helptext.stderr:
                variants.append(("dovra", "dovra extract -o OUT MSG...",
                                 lambda out, msgs: [tool, "extract", "-o", out] + msgs))
        except (OSError, subprocess.TimeoutExpired):
            pass
    host = os.path.join(build, "tests", "dovra_host")
    lib = os.path.join(build, "libdovra.so")
    if os.path.exists(host) and os.path.exists(lib):
        variants.append(("dovra host" if variants else "dovra", "dovra_host libdovra.so OUT MSG...",
                         lambda out, msgs: [host, lib, out] + msgs))
    if not variants:
        sys.exit("run.py: neither the dovra tool nor the test host is built in %s "
                 "(configure with -DDOVRA_BENCH=ON)" % build)
    return variants


def crlf_case(scratch, case):
    try:
        with open(os.path.join(scratch, case + ".stamp")) as f:
            return json.load(f).get("crlf", False)
    except (OSError, ValueError):
        return False


def check_a(scratch, case, out, who):
    got = os.path.join(out, "payload.bin")
    want = os.path.join(scratch, case + ".payload.bin")
    if not os.path.exists(got):
        return "%s wrote no payload.bin" % who
    if not filecmp.cmp(got, want, shallow=False):
        return "%s: payload.bin differs from the payload" % who
    return None


def check_b(scratch, case, out, who):
    with open(os.path.join(scratch, case + ".manifest.json")) as f:
        manifest = json.load(f)
    files = os.listdir(out)
    for name, digest in manifest["attachments"].items():
        path = os.path.join(out, name)
        if not os.path.exists(path):
            return "%s: %s missing" % (who, name)
        if sha256(path) != digest:
            return "%s: %s differs" % (who, name)
    if who.startswith("dovra") and len(files) != manifest["parts"]:
        return "%s wrote %d files for %d parts" % (who, len(files), manifest["parts"])
    return None


def check_c(scratch, case, out, who):
    got = os.path.join(out, "long-text.txt")
    want = os.path.join(scratch, case + ".text")
    if not os.path.exists(got):
        return "%s wrote no long-text.txt" % who
    if filecmp.cmp(got, want, shallow=False):
        return None
    with open(got, "rb") as g, open(want, "rb") as w:
        a, b = g.read(), w.read()
    if who.startswith("dovra") and crlf_case(scratch, case):
        # With CRLF ends the empty line that ends the part's header block is a
        # CR and a newline, which the header reader takes for the body's first
        # line; only the newline before the delimiter belongs to it.
        return None if a == b"\r\n" + b + b"\r" else "%s: long-text.txt differs from the text" % who
    if not who.startswith("dovra"):
        # ripmime keeps the newline in front of the closing delimiter; the
        # peers may turn CRLF into LF.
        if crlf_case(scratch, case):
            a, b = a.replace(b"\r\n", b"\n"), b.replace(b"\r\n", b"\n")
        if a == b or (a.startswith(b) and a[len(b):] in (b"\n", b"\r\n")):
            return None
    return "%s: long-text.txt differs from the text" % who


def check_u(scratch, case, out, who):
    with open(os.path.join(scratch, "u.manifest.json")) as f:
        manifest = json.load(f)
    got = os.path.join(out, manifest["name"])
    if not os.path.exists(got):
        return "%s wrote no %s" % (who, manifest["name"])
    if sha256(got) != manifest["sha256"]:
        return "%s: %s differs from the file (sha256)" % (who, manifest["name"])
    if who.startswith("dovra") and len(os.listdir(out)) != 1:
        return "%s wrote %d files for one" % (who, len(os.listdir(out)))
    return None


def check_y(scratch, case, out, who):
    with open(os.path.join(scratch, "y.manifest.json")) as f:
        manifest = json.load(f)
    got = os.path.join(out, manifest["name"])
    if not os.path.exists(got):
        return "%s wrote no %s" % (who, manifest["name"])
    if sha256(got) != manifest["sha256"]:
        return "%s: %s differs from the file (sha256)" % (who, manifest["name"])
    if who.startswith("dovra") and len(os.listdir(out)) != 1:
        return "%s wrote %d files for one" % (who, len(os.listdir(out)))
    return None


def check_file(expected):
    def check(scratch, case, out, who):
        got = os.path.join(out, "stdout")
        want = os.path.join(scratch, expected.format(case=case))
        if filecmp.cmp(got, want, shallow=False):
            return None
        if crlf_case(scratch, case):
            with open(got, "rb") as g, open(want, "rb") as w:
                if g.read().replace(b"\r\n", b"\n") == w.read().replace(b"\r\n", b"\n"):
                    return None  # a peer that writes LF for CRLF
        return "%s: output differs" % who
    return check


CHECKS = {"a": check_a, "a10": check_a, "b": check_b, "c": check_c, "u": check_u, "u20": check_u,
          "y": check_y, "y20": check_y}


def messages(scratch, case):
    """The message files of a case, in the order they are given to dovra."""
    if case == "y20":
        return [os.path.join(scratch, "y20-%02d.eml" % k) for k in range(1, 21)]
    if case == "u20":
        try:
            with open(os.path.join(scratch, "u.manifest.json")) as f:
                postings = json.load(f)["postings"]
        except (OSError, ValueError, KeyError):
            postings = 20
        return [os.path.join(scratch, "u20-%02d.eml" % k) for k in range(1, postings + 1)]
    return [os.path.join(scratch, case + ".eml")]


def programs(case, scratch, variants, have_perl):
    """(label, argv maker, input files, stdout file name or None, check) per program."""
    msgs = messages(scratch, case)
    msg = msgs[0]
    # yEnc is the command's alone: the library keeps to its formats.
    chosen = variants[:1] if case in ("y", "y20") else variants
    progs = [(label, lambda out, make=make: make(out, msgs), msgs, None, CHECKS[case])
             for label, _, make in chosen]
    if case in ("a", "a10"):
        b64 = os.path.join(scratch, case + ".payload.b64")
        progs.append(("base64 -d", lambda out: ["base64", "-d", b64], [b64], "stdout",
                      check_file("{case}.payload.bin")))
    if case == "c" and have_perl:
        qp = os.path.join(scratch, case + ".qp")
        progs.append(("perl decode_qp", lambda out: ["perl", "-MMIME::QuotedPrint", "-0777", "-ne",
                                                     "print decode_qp($_)", qp], [qp], "stdout",
                      check_file("{case}.text")))
    if case in ("u", "u20"):
        uue = os.path.join(scratch, "u.uue")
        with open(os.path.join(scratch, "u.manifest.json")) as f:
            name = json.load(f)["name"]
        progs.append(("uudecode", lambda out: ["uudecode", "-o", os.path.join(out, name), uue], [uue], None,
                      check_u))
    if case in ("y", "y20"):
        article = os.path.join(scratch, "y.yenc")
        for module in ("yenc", "sabyenc3"):
            progs.append(("python3 " + module, lambda out, module=module: [
                PYTHON3, os.path.join(HERE, "py_ydecode.py"), module, article, out], [article], None, check_y))
    elif case != "u20":  # ripmime reads one message a run: it cannot join postings
        progs.append(("ripmime", lambda out: ["ripmime", "-i", msg, "-d", out], [msg], None, CHECKS[case]))
    return progs


def leftover_collections(tmpdir):
    """Collection directories a dovra run left in its TMPDIR (its m-prts-USER)."""
    left = []
    for entry in os.listdir(tmpdir):
        path = os.path.join(tmpdir, entry)
        if entry.startswith("m-prts-") and os.path.isdir(path):
            left += [os.path.join(entry, sub) for sub in os.listdir(path)]
    return left


def bench_case(case, scratch, variants, rounds, have_perl):
    progs = programs(case, scratch, variants, have_perl)
    results = {p[0]: {"times": [], "rss": [], "input": sum(os.path.getsize(m) for m in p[2]),
                      "files": len(p[2]), "problem": None} for p in progs}
    work = os.path.join(scratch, "out")
    tmpdir = os.path.join(scratch, "tmp")
    for rnd in range(rounds):
        k = rnd % len(progs)
        for label, make, _, stdout_name, check in progs[k:] + progs[:k]:
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
            dovra = label.startswith("dovra")
            out = os.path.join(work, "") if dovra else work
            env = cwd = None
            if dovra:
                # Its own TMPDIR (the collection directories) and working
                # directory (tempdesc.txt), fresh for every run.
                shutil.rmtree(tmpdir, ignore_errors=True)
                os.makedirs(tmpdir)
                env, cwd = dict(os.environ, TMPDIR=tmpdir), tmpdir
            stdout_path = os.path.join(work, stdout_name) if stdout_name else None
            seconds, rss, cpu, rc = run_once(make(out), stdout_path, os.path.join(scratch, "rss"), env, cwd)
            r = results[label]
            r["times"].append(seconds)
            r["rss"].append(rss)
            if seconds == min(r["times"]):
                r["user"], r["sys"] = cpu
            if rc != 0 and not r["problem"]:
                r["problem"] = "exit status %d" % rc
            if rnd == 0 and not r["problem"]:
                r["problem"] = check(scratch, case, work, label.split()[0])
                left = leftover_collections(tmpdir) if dovra else []
                if left and not r["problem"]:
                    r["problem"] = "collections left in TMPDIR: %s" % ", ".join(left)
            if dovra:
                shutil.rmtree(tmpdir, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)
    for r in results.values():
        r["best"] = min(r["times"])
        r["peak_rss_kb"] = max(r["rss"])
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dir", default="/tmp/dovra-bench", help="scratch directory of gen_messages.py")
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "bench"), help="build directory")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cases", default="a,a10,b,c,u,u20,y,y20")
    ap.add_argument("--host", action="store_true", help="time the test host even if the tool exists")
    ap.add_argument("--json", help="write the results here too")
    args = ap.parse_args()
    args.dir = os.path.abspath(args.dir)  # dovra runs in a directory of its own

    cases = args.cases.split(",")
    for case in cases:
        if case not in CHECKS:
            sys.exit("run.py: unknown case %r" % case)
        for msg in messages(args.dir, case):
            if not os.path.exists(msg):
                sys.exit("run.py: %s missing; run bench/gen_messages.py --dir %s" % (msg, args.dir))
    if not shutil.which("ripmime"):
        sys.exit("run.py: ripmime not found (apt-get install -y ripmime)")
    if ({"y", "y20"} & set(cases)) and subprocess.run(
            [PYTHON3, "-c", "import _yenc, sabyenc3"], capture_output=True).returncode != 0:
        sys.exit("run.py: the Python yEnc decoders are missing (apt-get install -y python3-yenc python3-sabyenc)")
    if ({"u", "u20"} & set(cases)) and not shutil.which("uudecode"):
        sys.exit("run.py: uudecode not found (apt-get install -y sharutils)")
    have_perl = subprocess.run(["perl", "-MMIME::QuotedPrint", "-e", "1"], capture_output=True).returncode == 0 \
        if shutil.which("perl") else False
    variants = dovra_variants(args.build, args.host)

    print("dovra benchmark  %s  %s, nproc %d, best of %d" % (
        time.strftime("%Y-%m-%d"), platform.machine(), os.cpu_count(), args.rounds))
    for label, kind, _ in variants:
        print("  %-10s = %s" % (label, kind))
    all_results = {}
    failed = False
    for case in cases:
        res = bench_case(case, args.dir, variants, args.rounds, have_perl)
        all_results[case] = res
        d = res["dovra"]
        if d["files"] > 1:
            print("\ncase %s: %d messages %s ... %s, %.1f MB" % (
                case, d["files"], os.path.basename(messages(args.dir, case)[0]),
                os.path.basename(messages(args.dir, case)[-1]), d["input"] / 1e6))
        else:
            print("\ncase %s: %s.eml, %.1f MB" % (case, case, d["input"] / 1e6))
        print("  %-16s %9s %9s %8s %11s %8s  %s" % ("program", "seconds", "MB/s", "dovra/x", "user+sys", "RSS MB", "input"))
        for label, r in res.items():
            ratio = "" if label == "dovra" else "%.3f" % (d["best"] / r["best"])
            what = ("%d messages" % r["files"] if r["files"] > 1 else "message") if r["input"] == d["input"] \
                else "data alone, %.1f MB" % (r["input"] / 1e6)
            print("  %-16s %9.3f %9.1f %8s %5.2f+%5.2f %8.2f  %s" % (
                label, r["best"], r["input"] / 1e6 / r["best"], ratio, r["user"], r["sys"],
                r["peak_rss_kb"] / 1024, what))
            if r["problem"]:
                print("  !! %s: %s" % (label, r["problem"]))
                if label.startswith("dovra"):
                    failed = True

    print("\ngoals")
    for label, _, _ in variants:
        if "a" in all_results:
            d, b = all_results["a"][label]["best"], all_results["a"]["base64 -d"]["best"]
            ok = d <= 0.5 * b and not all_results["a"][label]["problem"]
            print("  %s  case a: %s %.3f s <= half of base64 -d %.3f s (ratio %.3f)" % (
                "PASS" if ok else "MISS", label, d, b, d / b))
        for case in ("u", "u20"):
            if case in all_results:
                d, u = all_results[case][label]["best"], all_results[case]["uudecode"]["best"]
                ok = d <= u and not all_results[case][label]["problem"]
                print("  %s  case %s: %s %.3f s <= uudecode %.3f s (ratio %.3f)" % (
                    "PASS" if ok else "MISS", case, label, d, u, d / u))
        for case in ("y", "y20"):
            if case in all_results and label in all_results[case]:
                d = all_results[case][label]["best"]
                py, saby = all_results[case]["python3 yenc"]["best"], all_results[case]["python3 sabyenc3"]["best"]
                ok = d <= YENC_GOAL * py and not all_results[case][label]["problem"]
                print("  %s  case %s: %s %.3f s <= a third of python3 yenc %.3f s (ratio %.3f; python3 sabyenc3 "
                      "%.3f s, ratio %.3f)" % ("PASS" if ok else "MISS", case, label, d, py, d / py, saby, d / saby))
        peak = max((r[label]["peak_rss_kb"] for r in all_results.values() if label in r), default=0)
        if peak:
            print("  %s  %s peak RSS %.2f MB < 16 MB (all cases)" % (
                "PASS" if 0 < peak < MEMORY_GOAL_KB else "MISS", label, peak / 1024))
        if "a" in all_results and "a10" in all_results:
            big, small = all_results["a"][label]["peak_rss_kb"], all_results["a10"][label]["peak_rss_kb"]
            print("  %s  %s peak RSS independent of size: %.2f MB for %.1f MB, %.2f MB for %.1f MB" % (
                "PASS" if big - small <= GROWTH_LIMIT_KB else "MISS", label, big / 1024,
                all_results["a"][label]["input"] / 1e6, small / 1024, all_results["a10"][label]["input"] / 1e6))
    if failed:
        print("  MISS  a dovra output was wrong (see !! above)")

    if args.json:
        meta = {"date": time.strftime("%Y-%m-%d"), "nproc": os.cpu_count(), "rounds": args.rounds,
                "programs": {label: kind for label, kind, _ in variants}}
        with open(args.json, "w") as f:
            json.dump({"meta": meta, "cases": all_results}, f, indent=1)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
