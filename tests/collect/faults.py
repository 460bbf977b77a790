#!/usr/bin/env python3
"""Failed writes while a series is collected: reported, never silent.

    faults.py --shim LIBFAILWRITE --host DOVRA_HOST --library LIBDOVRA --command DOVRA

Each case is a series (series.py; the yEnc one for the command only)
delivered piece by piece, one process a piece, through the test host and the shared library ("host") or through
`dovra extract -q -o OUTDIR MESSAGE` ("command"). The shim (failwrite.c,
LD_PRELOAD) first counts, in an unhindered run, the write-class calls
(write, writev, pwrite, fsync, fdatasync, a link that makes a new name; in
the "close" passes also close)
that the deliveries make on files under the watched directory: the
collection directory's TMPDIR, or in the "output" passes the output
directory. Then, for every k from 1 to that count, the series is delivered
again from scratch with the k-th of those calls failing (ENOSPC; one call
in one delivery, the other deliveries unhindered). For each k:

  - the outcome (every file in OUTDIR with its bytes, and what is left in
    the collection directory) is the unhindered run's, or a report came on
    standard error; never a silently different outcome (a file missing, cut
    short, written twice, or pieces left behind, and nothing said);
  - for the command, a delivery that reports exits 1, one that exits 1
    reports, and (the command shows a file under its name only once it is
    complete) no file under the name of an expected one (NAME, NAME.N)
    holds anything but its exact bytes, report or not.

The unhindered run itself must give the expected files exactly, leave
nothing pending and report nothing.

Where a tmpfs can be mounted (root; skipped, and said so, where mount is
refused), a 16 KB one is TMPDIR for series bigger than it: a report must
come (the command: exit status 1), and no file under an expected name may
hold wrong bytes.

The last line is "faults: N passed, M failed"; a line per case gives the
number of k that were reported, gave the same outcome, or were silent.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402


def watched_dir(scope, scratch):
    return os.path.realpath(scratch.tmp if scope == "collection" else scratch.out)


def shim_env(scope, scratch, at, close, errno_name):
    env = {"DOVRA_FAIL_DIR": watched_dir(scope, scratch), "DOVRA_FAIL_AT": str(at), "DOVRA_FAIL_ERRNO": errno_name}
    if close:
        env["DOVRA_FAIL_CLOSE"] = "1"
    return env


def command_status_checks(target, deliveries, tally, what):
    """The command's exit status tells of every report, and only of one."""
    if not target.reports_by_status:
        return True
    ok = True
    for i, d in enumerate(deliveries, 1):
        if d.reported and d.status != 1:
            ok = tally.check(False, "%s: delivery %d reported but exited %d" % (what, i, d.status)) and ok
        elif not d.reported and d.status != 0:
            ok = tally.check(False, "%s: delivery %d exited %d with no report" % (what, i, d.status)) and ok
    return ok


def run_case(case, target, scope, close, args, root, tally, stats):
    what = "%s %s %s%s" % (case.label, target.name, scope, " +close" if close else "")
    expected = case.series.files
    messages = case.messages()

    # The unhindered run, counted.
    ref = common.Scratch(root, "ref")
    counts, ref_reports = [], False
    for m in messages:
        d = common.deliver(target, ref, m, args.shim, shim_env(scope, ref, 0, close, args.errno))
        counts.append(len(d.counted))
        ref_reports = ref_reports or d.reported or d.status != 0
    ref_state = ref.state()
    outcome = common.Outcome(expected, ref.out)
    if not tally.check(outcome.exact() and not ref_state[2] and not ref_reports,
                       "%s: the unhindered run: lost %s, twice %s, wrong %s, extra %s, pending %s, reports %s"
                       % (what, outcome.lost, outcome.twice, sorted(outcome.wrong), outcome.extra, ref_state[2],
                          ref_reports)):
        return
    total = sum(counts)
    if total == 0:
        tally.check(False, "%s: no write-class call counted under the watched directory" % what)
        return

    same = reported = silent = unreached = 0
    for k in range(1, total + 1):
        # The delivery that makes the k-th call, and its own count.
        index, at = 0, k
        while at > counts[index]:
            at -= counts[index]
            index += 1
        run = common.Scratch(root, "k")
        deliveries = []
        for i, m in enumerate(messages):
            if i == index:
                deliveries.append(common.deliver(target, run, m, args.shim, shim_env(scope, run, at, close, args.errno)))
            else:
                deliveries.append(common.deliver(target, run, m))
        state = run.state()
        faulted = deliveries[index]
        any_report = any(d.reported for d in deliveries)
        is_same = state == ref_state
        label = "%s k=%d (delivery %d, call %d: %s)" % (
            what, k, index + 1, at, (faulted.chosen_call() or "not reached").replace(run.dir + "/", ""))
        if not faulted.fired:
            unreached += 1
        if is_same:
            same += 1
        elif any_report:
            reported += 1
        else:
            silent += 1
        out = common.Outcome(expected, run.out)
        tally.check(is_same or any_report,
                    "%s: silently different: lost %s, twice %s, wrong %s, extra %s, pending %s"
                    % (label, out.lost, out.twice, {n: out.wrong[n][1] for n in out.wrong}, out.extra, state[2]))
        command_status_checks(target, deliveries, tally, label)
        if target.reports_by_status:
            tally.check(not out.wrong, "%s: wrong bytes under an expected name: %s" % (
                label, {n: "%d of %d bytes" % (out.wrong[n][1], len(expected[out.wrong[n][0]])) for n in out.wrong}))
    stats.append((what, total, same, reported, silent, unreached))
    print("faults %s: %d calls; %d same outcome, %d reported, %d silently different%s" % (
        what, total, same, reported, silent, ", %d not reached" % unreached if unreached else ""), flush=True)


def mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    if hasattr(os, "geteuid") and os.geteuid() != 0:
        return "not root"
    if not shutil.which("mount"):
        return "no mount command"
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0700" % size, "tmpfs", path],
                       capture_output=True, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        return (r.stderr.decode("utf-8", "replace").strip() or "mount exited %d" % r.returncode)
    return None


def run_tmpfs(cases, targets, root, tally):
    """Series bigger than a 16 KB TMPDIR: reported, and nothing wrong shown."""
    mount_point = os.path.join(root, "small")
    refused = mount_tmpfs(mount_point, "16k")
    if refused:
        print("faults tmpfs: skipped, a tmpfs cannot be mounted here (%s)" % refused, flush=True)
        return
    try:
        for case in cases:
            for target in [t for t in targets if case.serves(t)]:
                what = "tmpfs %s %s" % (case.label, target.name)
                subprocess.run(["find", mount_point, "-mindepth", "1", "-delete"], check=True)
                scratch = common.Scratch(root, "tmpfs-run")
                scratch.tmp = mount_point
                deliveries = [common.deliver(target, scratch, m) for m in case.messages()]
                out = common.Outcome(case.series.files, scratch.out)
                tally.check(any(d.reported for d in deliveries),
                            "%s: no report though TMPDIR is full; lost %s, wrong %s" % (
                                what, out.lost, sorted(out.wrong)))
                if target.reports_by_status:
                    tally.check(any(d.status == 1 for d in deliveries), "%s: the command never exited 1" % what)
                    command_status_checks(target, deliveries, tally, what)
                tally.check(not out.wrong, "%s: wrong bytes under an expected name: %s" % (
                    what, {n: "%d of %d bytes" % (out.wrong[n][1], len(case.series.files[out.wrong[n][0]]))
                           for n in out.wrong}))
                print("faults %s: reports %d of %d deliveries, lost %d, wrong %d" % (
                    what, sum(d.reported for d in deliveries), len(deliveries), len(out.lost), len(out.wrong)),
                    flush=True)
    finally:
        if subprocess.run(["umount", mount_point], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", mount_point], capture_output=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--shim", required=True, help="the failwrite shared library")
    ap.add_argument("--host", help="dovra_host")
    ap.add_argument("--library", help="libdovra.so")
    ap.add_argument("--command", help="the dovra command")
    ap.add_argument("--scopes", default="collection,output", help="watched: collection (TMPDIR), output (OUTDIR)")
    ap.add_argument("--no-close", action="store_true", help="leave out the passes where close fails too")
    ap.add_argument("--errno", default="ENOSPC")
    ap.add_argument("--max-kb", type=int, default=160, help="largest file in KB (default 160)")
    ap.add_argument("--seed", type=int, default=20270103)
    ap.add_argument("--no-tmpfs", action="store_true")
    ap.add_argument("--work", help="keep the work here (default: a temporary directory, removed)")
    args = ap.parse_args()
    args.shim = os.path.abspath(args.shim)

    targets = common.targets_from(args, ap)
    root = os.path.realpath(args.work or tempfile.mkdtemp(prefix="dovra-faults-"))
    os.makedirs(root, exist_ok=True)
    tally = common.Tally("faults")
    stats = []
    start = time.monotonic()
    try:
        cases = common.make_cases(args.seed, root, args.max_kb)
        for case in cases:
            for target in [t for t in targets if case.serves(t)]:
                for scope in args.scopes.split(","):
                    for close in (False,) if args.no_close else (False, True):
                        run_case(case, target, scope, close, args, root, tally, stats)
        if not args.no_tmpfs:
            run_tmpfs(cases, targets, root, tally)
    finally:
        if not args.work:
            shutil.rmtree(root, ignore_errors=True)
    print("faults: %d calls failed one at a time, %d silently different (%.1f s)" % (
        sum(s[1] for s in stats), sum(s[4] for s in stats), time.monotonic() - start))
    return tally.close()


if __name__ == "__main__":
    sys.exit(main())
