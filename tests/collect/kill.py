#!/usr/bin/env python3
"""SIGKILL while a collection completes: the files still come, whole.

    kill.py --shim LIBFAILWRITE --host DOVRA_HOST --library LIBDOVRA --command DOVRA

Each case is a series (series.py): a message/partial series of two
attachments in three pieces, a split uuencoded file in three pieces, a
whole uuencoded file through the collection "unknown" (no pieces before
it), and, for the command alone, a yEnc file in three parts. All pieces but the last are delivered unhindered, one process each;
the last one completes the collection. The shim (failwrite.c, LD_PRELOAD,
DOVRA_KILL_AT=0) first counts the calls of that completing delivery that
change files under the run's directory (TMPDIR and OUTDIR both): writes,
fsync, opens that create or truncate, renames, links, unlinks, mkdir,
rmdir. Then, for every k from 1 to that count, the series is delivered
from scratch and the completing delivery sends itself SIGKILL just before
its k-th such call; the last piece is then delivered again, unhindered,
as the next delivery attempt would (what finishes an interrupted
completion: the next call that touches the collection).

What is asserted, for the command (dovra extract -q -o OUTDIR MESSAGE):

  - after the kill, and after the second delivery, no file under the name
    of an expected one (NAME, or NAME.N for a taken name) holds anything
    but that file's exact bytes: the command shows a file under its name
    only once it is complete;
  - after the second delivery every expected file is in OUTDIR byte for
    byte, and nothing is left in the collection directory (entries whose
    names begin with "!" excepted).

For the library through dovra_host, which writes each output file under
its name as it goes, the same, except that one short file may stand:

  - after the kill, a file under an expected name whose bytes are not the
    file's must be a strict prefix of them, and the kill must have come
    while that very file was being written (k after the call that created
    it and not after the last call on it, in the counted run);
  - after the second delivery that short file may remain as it was, and
    an exact copy must be there too (then under NAME.1, as the name is
    taken); every other expected file must be exact, and nothing pending.

Copies written twice (a kill after the file was complete but before the
collection knew it) and other names left in OUTDIR (temporary files of a
killed process) are counted and shown, not failed. A line per case gives
the counts; the last line is "kill: N passed, M failed".
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402


def windows_of_outputs(log, outdir):
    """{file name in OUTDIR: (first call, last call)} in a counted log."""
    windows = {}
    prefix = os.path.realpath(outdir) + "/"
    for line in log:
        n, call, path = line.split("\t", 2)
        if path.startswith(prefix) and "/" not in path[len(prefix):]:
            name = path[len(prefix):]
            first, _ = windows.get(name, (int(n), int(n)))
            windows[name] = (first, int(n))
    return windows


def kill_env(scratch, at):
    return {"DOVRA_FAIL_DIR": os.path.realpath(scratch.dir), "DOVRA_KILL_AT": str(at)}


class Counts:
    """Kill points (values of k) by what they did; `twice` and `litter`
    count files."""

    def __init__(self):
        self.points = self.failed = self.lost = self.short_after_kill = self.short_allowed = 0
        self.short_final = self.pending = self.unreached = self.twice = self.litter = 0

    def line(self, what):
        return ("kill %s: %d kill points, %d failed; a file lost at %d, a short file under its name after the kill "
                "at %d (%d allowed), after the second delivery at %d, pieces left at %d; %d copies written twice, "
                "%d other names%s" % (what, self.points, self.failed, self.lost, self.short_after_kill,
                                      self.short_allowed, self.short_final, self.pending, self.twice, self.litter,
                                      ", %d not reached" % self.unreached if self.unreached else ""))


def finish_offered(command):
    """Whether `dovra pending` can finish an interrupted completion."""
    r = common.run([command, "pending", "--help"], dict(os.environ))
    return b"--finish" in r.stdout + r.stderr


def read(path):
    with open(path, "rb") as f:
        return f.read()


def kill_point(case, target, recovery, k, windows, args, root, tally, c):
    """One kill at call k and the recovery after it; false on a failure."""
    expected = case.series.files
    messages = case.messages()
    run = common.Scratch(root, "k")
    for m in messages[:-1]:
        common.deliver(target, run, m)
    killed = common.deliver(target, run, messages[-1], args.shim, kill_env(run, k))
    label = "%s %s, %s k=%d (%s)" % (case.label, target.name, recovery, k,
                                     (killed.chosen_call() or "not reached").replace(run.dir + "/", ""))
    if killed.status != -9:
        c.unreached += 1
    ok = True

    # Right after the kill: a short file only where the host was writing it.
    after_kill = common.Outcome(expected, run.out)
    short_kept, problems = {}, []
    for name, (base, size) in sorted(after_kill.wrong.items()):
        data = read(os.path.join(run.out, name))
        first, last_call = windows.get(name, (0, 0))
        prefix = expected[base].startswith(data) and len(data) < len(expected[base])
        if not target.reports_by_status and prefix and first < k <= last_call:
            short_kept[name] = data
        else:
            problems.append("%s holds %d bytes of %d%s" % (name, size, len(expected[base]),
                                                           "" if prefix else " (not a prefix)"))
    c.short_after_kill += bool(after_kill.wrong)
    c.short_allowed += bool(after_kill.wrong) and not problems
    ok = tally.check(not problems, "%s: after the kill %s" % (label, "; ".join(problems)))

    said = []
    if recovery == "pending --finish":
        r = common.run([target.command, "pending", "--finish", "-o", run.out], target.env(run.tmp))
        said.append(r.stderr.decode("utf-8", "replace").strip())
        finished = common.Outcome(expected, run.out)
        for name in sorted(finished.wrong):
            if short_kept.get(name) != read(os.path.join(run.out, name)):
                ok = tally.check(False, "%s: after pending --finish %s holds %d bytes of %d" % (
                    label, name, finished.wrong[name][1], len(expected[finished.wrong[name][0]]))) and ok
    # The next delivery of the last piece.
    said.append(common.deliver(target, run, messages[-1]).stderr.strip())
    final = common.Outcome(expected, run.out)
    pending = common.left_pending(run.tmp)
    c.lost += bool(final.lost)
    c.short_final += bool(final.wrong)
    c.pending += bool(pending)
    c.twice += sum(len(v) - 1 for v in final.copies.values() if len(v) > 1)
    c.litter += len(final.extra)
    ok = tally.check(not final.lost, "%s: lost after the second delivery: %s (it said: %s)" % (
        label, final.lost, " | ".join(x[:200] for x in said if x))) and ok
    for name in sorted(final.wrong):
        data = read(os.path.join(run.out, name))
        ok = tally.check(short_kept.get(name) == data, "%s: after the second delivery %s holds %d bytes of %d" % (
            label, name, len(data), len(expected[final.wrong[name][0]]))) and ok
    ok = tally.check(not pending, "%s: left in the collection directory: %s" % (label, pending)) and ok
    if final.extra:
        print("  %s: other names in OUTDIR: %s" % (label, final.extra))
    return ok


def run_case(case, target, recoveries, args, root, tally, summary):
    what = "%s %s" % (case.label, target.name)
    expected = case.series.files
    messages = case.messages()
    ref = common.Scratch(root, "ref")
    for m in messages[:-1]:
        common.deliver(target, ref, m)
    counted = common.deliver(target, ref, messages[-1], args.shim, kill_env(ref, 0))
    outcome = common.Outcome(expected, ref.out)
    pending = common.left_pending(ref.tmp)
    if not tally.check(outcome.exact() and not pending and counted.status == 0,
                       "%s: the unhindered run: lost %s, wrong %s, extra %s, pending %s, status %s"
                       % (what, outcome.lost, sorted(outcome.wrong), outcome.extra, pending, counted.status)):
        return
    log = counted.counted
    windows = windows_of_outputs(log, ref.out)
    for recovery in recoveries:
        c = Counts()
        c.points = len(log)
        for k in range(1, len(log) + 1):
            c.failed += not kill_point(case, target, recovery, k, windows, args, root, tally, c)
        summary.append((what, c))
        print(c.line("%s, %s" % (what, recovery)), flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--shim", required=True, help="the failwrite shared library")
    ap.add_argument("--host", help="dovra_host")
    ap.add_argument("--library", help="libdovra.so")
    ap.add_argument("--command", help="the dovra command")
    ap.add_argument("--max-kb", type=int, default=160, help="largest file in KB (default 160)")
    ap.add_argument("--seed", type=int, default=20270104)
    ap.add_argument("--work", help="keep the work here (default: a temporary directory, removed)")
    args = ap.parse_args()
    args.shim = os.path.abspath(args.shim)

    targets = common.targets_from(args, ap)
    root = os.path.realpath(args.work or tempfile.mkdtemp(prefix="dovra-kill-"))
    os.makedirs(root, exist_ok=True)
    tally = common.Tally("kill")
    summary = []
    start = time.monotonic()
    try:
        recoveries = {t.name: ["redelivery"] for t in targets}
        if args.command:
            if finish_offered(args.command):
                recoveries["command"].append("pending --finish")
            else:
                print("kill: dovra pending offers no --finish here; the command recovers by redelivery alone")
        for case in common.make_cases(args.seed, root, args.max_kb):
            for target in [t for t in targets if case.serves(t)]:
                run_case(case, target, recoveries[target.name], args, root, tally, summary)
    finally:
        if not args.work:
            shutil.rmtree(root, ignore_errors=True)
    print("kill: %d kill points, %d failed (%.1f s)" % (
        sum(c.points for _, c in summary), sum(c.failed for _, c in summary), time.monotonic() - start))
    return tally.close()


if __name__ == "__main__":
    sys.exit(main())
