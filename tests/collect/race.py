#!/usr/bin/env python3
"""Concurrent deliveries of split series: nothing lost, nothing twice.

    race.py --host DOVRA_HOST --library LIBDOVRA --command DOVRA [options]
    race.py --wine EMULATOR... DOVRA_HOST_EXE DOVRA_DLL [options]

The pieces of a few hundred series (series.py) are delivered in rounds, one
process per delivery: --workers processes a round, each started and held
until all are ready, then released at one instant (they wait on one pipe,
which is then closed). The series are shuffled over the rounds; a share of
them (--grouped) have all their pieces in one round, delivered at once by
different processes; and the last piece of every split series is delivered
a second time in the round of its first delivery, as an MTA retrying a
delivery would. The whole uuencoded files all pass through the one
collection "unknown", several in a round. The command gets yEnc files
posted in parts besides (--yenc series a trial), which the library does not
read.

The modes: "host" (dovra_host and the shared library, TMPDIR and USER set
inside the process with --env), "command" (dovra extract -q -o OUTDIR
MESSAGE, TMPDIR and USER in its environment), "wine" (dovra_host.exe and
the DLL under Wine, Windows paths). Each mode of each trial gets its own
output and temporary directories. Afterwards, for each:

  - every expected file is in OUTDIR exactly once (a second copy shows as
    NAME.1, NAME.2, ...), byte for byte;
  - nothing else is in OUTDIR;
  - nothing is left in the per-user collection directory (entries whose
    names begin with "!" are the library's bookkeeping and are ignored);
  - every delivery exited 0, and wrote nothing on standard error but
    where a message was delivered twice: one of the two copies may tell
    that it was dropped (a notice; which one is a matter of timing), the
    other says nothing.

A series passes when its files are right and its collection is gone; each
mode of each trial adds three checks for the rest (no extra file, nothing
pending, every process clean). The line "race MODE: ..." gives the losses
counted; the last line is "race: N passed, M failed".
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
import series as gen  # noqa: E402

# Each delivery process says it is ready (a byte on its standard output),
# then waits for the pipe on its standard input to close, then becomes the
# delivery.
HOLD = 'printf x; exec >/dev/null; read go; exec "$@" </dev/null'


def schedule(all_series, workers, grouped, rng):
    """Rounds of deliveries, (series number, piece) each."""
    units = []
    for s in all_series:
        pieces = [(s.number, k) for k in range(1, s.total + 1)]
        retry = [(s.number, s.total)] if s.total > 1 else []
        if s.total > 1 and len(pieces) + 1 <= workers and rng.random() < grouped:
            units.append(pieces + retry)
        else:
            units += [[p] + (retry if p[1] == s.total else []) for p in pieces]
    rng.shuffle(units)
    rounds = []
    for unit in units:
        for r in rounds:
            if len(r) + len(unit) <= workers:
                r += unit
                break
        else:
            rounds.append(list(unit))
    return rounds


def run_round(target, deliveries, paths, outdir, tmpdir):
    """Starts one held process per delivery, releases them together, and
    returns [(delivery, exit status, stderr)]."""
    ready_r, ready_w = os.pipe()
    go_r, go_w = os.pipe()
    procs = []
    try:
        for d in deliveries:
            err = tempfile.TemporaryFile()
            p = subprocess.Popen(["/bin/sh", "-c", HOLD, "sh"] + target.argv(outdir, paths[d], tmpdir),
                                 stdin=go_r, stdout=ready_w, stderr=err,
                                 env=target.env(tmpdir))
            procs.append((d, p, err))
    finally:
        os.close(ready_w)
        os.close(go_r)
    ready = 0
    while ready < len(procs):
        got = os.read(ready_r, len(procs) - ready)
        if not got:
            break
        ready += len(got)
    os.close(ready_r)
    os.close(go_w)   # the release
    results = []
    for d, p, err in procs:
        try:
            status = p.wait(timeout=300)
        except subprocess.TimeoutExpired:
            p.kill()
            status = p.wait()
        err.seek(0)
        results.append((d, status, err.read().decode("utf-8", "replace")))
        err.close()
    return results


class Losses:
    def __init__(self):
        self.files = self.lost = self.twice = self.wrong = self.extra = 0
        self.pending = self.failed_processes = self.reported = self.deliveries = self.notices = 0

    def line(self, mode, trials, seconds):
        return ("race %s: %d trials, %d files, %d deliveries: %d lost, %d written twice, %d wrong, %d extra, "
                "%d collections left; %d deliveries exited non-zero, %d messages reported; %d reports from one "
                "of two copies of a message (allowed) (%.1f s)"
                % (mode, trials, self.files, self.deliveries, self.lost, self.twice, self.wrong, self.extra,
                   self.pending, self.failed_processes, self.reported, self.notices, seconds))


def show(label, items, limit=5):
    for item in items[:limit]:
        print("  %s: %s" % (label, item))
    if len(items) > limit:
        print("  %s: ... %d more" % (label, len(items) - limit))


def run_mode(target, all_series, paths, rounds, work, tally, losses):
    outdir = os.path.join(work, "out")
    tmpdir = os.path.join(work, "tmp")
    os.makedirs(outdir)
    os.makedirs(tmpdir)
    failed, reported = [], []
    told = {}   # delivery -> what each of its copies wrote on standard error
    for r in rounds:
        for d, status, err in run_round(target, r, paths, outdir, tmpdir):
            losses.deliveries += 1
            if status != 0:
                failed.append("series %d piece %d: exit %s %s" % (d[0], d[1], status, err.strip()[:300]))
            told.setdefault(d, []).append(err.strip())
    for d, errs in sorted(told.items()):
        reports = [e for e in errs if e]
        if len(reports) > len(errs) - 1:
            reported.append("series %d piece %d, delivered %d times: %s" % (
                d[0], d[1], len(errs), " | ".join(e[:300] for e in reports)))
        else:
            losses.notices += len(reports)
    expected = {n: data for s in all_series for n, data in s.files.items()}
    outcome = common.Outcome(expected, outdir)
    pending = common.left_pending(tmpdir)
    pending_dirs = {p.split("/")[0] for p in pending}
    for s in all_series:
        names = sorted(s.files)
        ok_files = all(outcome.copies[n] == [n] for n in names) and not any(
            outcome.wrong[w][0] in names for w in outcome.wrong)
        ok_collection = s.kind == "whole" or s.collection not in pending_dirs
        tally.check(ok_files and ok_collection,
                    "%r: copies %s, wrong %s, collection %s" % (
                        s, {n: outcome.copies[n] for n in names},
                        sorted(w for w in outcome.wrong if outcome.wrong[w][0] in names),
                        "left" if not ok_collection else "gone"))
    tally.check(not outcome.extra, "extra files in the output directory")
    show("extra", outcome.extra)
    tally.check(not pending, "left in the collection directory")
    show("pending", pending)
    tally.check(not failed and not reported, "%d deliveries exited non-zero, %d messages reported"
                % (len(failed), len(reported)))
    show("exit", failed)
    show("report", reported)
    losses.files += len(expected)
    losses.lost += len(outcome.lost)
    losses.twice += sum(len(c) - 1 for c in outcome.copies.values() if len(c) > 1)
    losses.wrong += len(outcome.wrong)
    losses.extra += len(outcome.extra)
    losses.pending += len({p.split("/")[0] for p in pending})
    losses.failed_processes += len(failed)
    losses.reported += len(reported)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", help="dovra_host")
    ap.add_argument("--library", help="libdovra.so")
    ap.add_argument("--command", help="the dovra command")
    ap.add_argument("--wine", nargs="+", metavar="ARG",
                    help="EMULATOR... DOVRA_HOST_EXE DOVRA_DLL: only the DLL under Wine, smaller defaults")
    ap.add_argument("--modes", help="comma-separated: host,command (default: those given)")
    ap.add_argument("--workers", type=int, default=8, help="processes released at once (>= 8; default 8)")
    ap.add_argument("--series", type=int, help="series a trial (default 240; 40 under Wine)")
    ap.add_argument("--min-kb", type=int, default=1)
    ap.add_argument("--max-kb", type=int, help="largest file in KB (default 200; 48 under Wine)")
    ap.add_argument("--max-pieces", type=int, default=5)
    ap.add_argument("--yenc", type=int, default=40, help="yEnc series a trial, for the command only (default 40)")
    ap.add_argument("--grouped", type=float, default=0.25, help="share of series delivered in one round")
    ap.add_argument("--trials", type=int, default=3)
    ap.add_argument("--seed", type=int, default=20270102)
    ap.add_argument("--work", help="keep the work here (default: a temporary directory, removed)")
    args = ap.parse_args()
    if args.workers < 8:
        ap.error("--workers must be at least 8")

    wine = args.wine is not None
    if wine and len(args.wine) < 3:
        ap.error("--wine needs EMULATOR... DOVRA_HOST_EXE DOVRA_DLL")
    series_count = args.series or (40 if wine else 240)
    max_kb = args.max_kb or (48 if wine else 200)
    targets = []
    if not wine:
        modes = args.modes.split(",") if args.modes else [m for m, given in
                                                          (("host", args.host and args.library),
                                                           ("command", args.command)) if given]
        for m in modes:
            if m == "host":
                if not (args.host and args.library):
                    ap.error("mode host needs --host and --library")
                targets.append(common.Host(args.host, args.library))
            elif m == "command":
                if not args.command:
                    ap.error("mode command needs --command")
                targets.append(common.Command(args.command))
            else:
                ap.error("unknown mode " + m)
        if not targets:
            ap.error("nothing to run: give --host and --library, --command, or --wine")
    root = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="dovra-race-")
    os.makedirs(root, exist_ok=True)
    try:
        if wine:
            targets.append(common.WineHost(args.wine[:-2], args.wine[-2], args.wine[-1], root))
        return run_trials(args, targets, root, series_count, max_kb)
    finally:
        if not args.work:
            shutil.rmtree(root, ignore_errors=True)


def run_trials(args, targets, root, series_count, max_kb):
    tallies = {t.name: common.Tally("race " + t.name) for t in targets}
    losses = {t.name: Losses() for t in targets}
    seconds = {t.name: 0.0 for t in targets}
    for trial in range(args.trials):
        seed = args.seed + trial
        all_series = gen.make_mix(seed, series_count, args.min_kb, max_kb, args.max_pieces, weights=(4, 4, 2))
        command_series = all_series + gen.make_command_mix(seed, args.yenc, series_count + 1, args.min_kb, max_kb,
                                                           args.max_pieces)
        trial_dir = os.path.join(root, "trial%d" % trial)
        paths = gen.write_messages(command_series, os.path.join(trial_dir, "messages"))
        for t in targets:
            mine = command_series if t.name == "command" else all_series
            rounds = schedule(mine, args.workers, args.grouped, random.Random(seed))
            print("trial %d (seed %d), %s: %d series, %d files, %d deliveries in %d rounds of up to %d" % (
                trial, seed, t.name, len(mine), sum(len(s.files) for s in mine),
                sum(len(r) for r in rounds), len(rounds), args.workers), flush=True)
            start = time.monotonic()
            run_mode(t, mine, paths, rounds, os.path.join(trial_dir, t.name), tallies[t.name], losses[t.name])
            seconds[t.name] += time.monotonic() - start
        if not args.work:
            shutil.rmtree(trial_dir, ignore_errors=True)
    total = common.Tally("race")
    for t in targets:
        print(losses[t.name].line(t.name, args.trials, seconds[t.name]))
        tallies[t.name].close()
        total.passed += tallies[t.name].passed
        total.failed += tallies[t.name].failed
    return total.close()


if __name__ == "__main__":
    sys.exit(main())
