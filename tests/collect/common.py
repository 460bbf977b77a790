"""What the collection tests share: how one message is delivered (through
the test host and the shared library, through the command, through the
DLL under Wine), and what an output directory and a collection directory
hold afterwards, judged against the files a series must give.
"""

import os
import random
import re
import shutil
import subprocess
import tempfile

import series

USER = "collector"


def user_dir(tmpdir):
    """The per-user collection directory the library makes in TMPDIR."""
    return os.path.join(tmpdir, "m-prts-" + USER)


class Host:
    """dovra_host loading the shared library: one call per process."""
    name = "host"
    reports_by_status = False   # the host exits 1 only when dovramain fails

    def __init__(self, host, library):
        self.host, self.library = host, library

    def argv(self, outdir, message, tmpdir):
        return [self.host, "--env", "TMPDIR=" + tmpdir, "--env", "USER=" + USER, "--env", "LOGNAME=",
                self.library, outdir, message]

    def env(self, tmpdir):
        return dict(os.environ)


class Command:
    """dovra extract -q -o OUTDIR MESSAGE, TMPDIR and USER in its environment."""
    name = "command"
    reports_by_status = True    # any report makes the exit status 1

    def __init__(self, command):
        self.command = command

    def argv(self, outdir, message, tmpdir):
        return [self.command, "extract", "-q", "-o", outdir, message]

    def env(self, tmpdir):
        env = dict(os.environ, TMPDIR=tmpdir, USER=USER)
        env.pop("LOGNAME", None)
        return env


class WineHost:
    """dovra_host.exe loading the DLL under Wine, every path in Windows form.
    TMPDIR and USER are set inside the Windows process: Wine finds its
    server through the Unix TMPDIR, which stays as it is."""
    name = "wine"
    reports_by_status = False

    def __init__(self, emulator, host, dll, root):
        self.emulator, self.host = list(emulator), host
        env = self.env(None)
        out = subprocess.run(["winepath", "-w", os.path.abspath(root), os.path.abspath(dll)],
                             check=True, capture_output=True, env=env).stdout.decode()
        lines = [l.rstrip("\r") for l in out.splitlines()]
        self.root, self.root_win = os.path.abspath(root), lines[0].rstrip("\\")
        self.dll = lines[1]

    def native(self, path):
        path = os.path.abspath(path)
        assert path == self.root or path.startswith(self.root + "/"), path
        return self.root_win + path[len(self.root):].replace("/", "\\")

    def argv(self, outdir, message, tmpdir):
        return self.emulator + [self.host, "--env", "TMPDIR=" + self.native(tmpdir), "--env", "USER=" + USER,
                                "--env", "LOGNAME=", self.dll, self.native(outdir), self.native(message)]

    def env(self, tmpdir):
        env = dict(os.environ)
        env.setdefault("WINEDEBUG", "-all")
        return env


def targets_from(args, parser):
    """The deliveries the command line names: the host with its library, the
    command, or both (a usage error when neither)."""
    targets = []
    if args.host and args.library:
        targets.append(Host(args.host, args.library))
    if args.command:
        targets.append(Command(args.command))
    if not targets:
        parser.error("give --host and --library, or --command, or both")
    return targets


def has_report(stderr):
    """Whether a process told of a failure: any line on standard error."""
    return bool(stderr.strip())


def read_tree(root):
    """{relative path: bytes} of the regular files under root, and the
    relative paths of everything else (directories, links, ...)."""
    files, others = {}, []
    if not os.path.isdir(root):
        return files, others
    for base, dirs, names in os.walk(root):
        for d in dirs:
            path = os.path.join(base, d)
            if os.path.islink(path) or not os.listdir(path):
                others.append(os.path.relpath(path, root))
        for n in names:
            path = os.path.join(base, n)
            rel = os.path.relpath(path, root)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    files[rel] = f.read()
            else:
                others.append(rel)
    return files, others


def left_pending(tmpdir):
    """What is left in the per-user collection directory, less the entries
    the library keeps for its own bookkeeping (names beginning with "!")."""
    root = user_dir(tmpdir)
    left = []
    if not os.path.isdir(root):
        return left
    for base, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith("!")]
        rel = os.path.relpath(base, root)
        kept = [n for n in names if not n.startswith("!")]
        left += [os.path.join(rel, n) if rel != "." else n for n in kept]
        if rel != "." and not kept and not dirs:
            left.append(rel + "/")
    return sorted(left)


class Outcome:
    """An output directory judged against the files expected in it. A name
    the library found taken gets ".N": "NAME" and "NAME.N" are the names
    of NAME; anything else is extra."""

    def __init__(self, expected, outdir):
        self.expected = expected
        files, others = read_tree(outdir)
        self.copies = {name: [] for name in expected}   # exact copies, by name found
        self.wrong = {}       # name found -> (expected name, size found)
        self.extra = sorted(others)
        for found, data in sorted(files.items()):
            m = re.fullmatch(r"(.*)\.[0-9]+", found, re.S)
            base = found if found in expected else (m.group(1) if m and m.group(1) in expected else None)
            if base is None:
                self.extra.append(found)
            elif data == expected[base]:
                self.copies[base].append(found)
            else:
                self.wrong[found] = (base, len(data))

    @property
    def lost(self):
        return sorted(n for n, c in self.copies.items() if not c)

    @property
    def twice(self):
        return sorted(n for n, c in self.copies.items() if len(c) > 1)

    def exact(self):
        """Every expected file once, under its own name, nothing else."""
        return not self.wrong and not self.extra and all(c == [n] for n, c in self.copies.items())


class Scratch:
    """A fresh output and temporary directory under `root`."""

    def __init__(self, root, name):
        self.dir = os.path.join(root, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        self.out = os.path.join(self.dir, "out")
        self.tmp = os.path.join(self.dir, "tmp")
        os.makedirs(self.out)
        os.makedirs(self.tmp)

    def state(self):
        files, others = read_tree(self.out)
        return files, sorted(others), left_pending(self.tmp)


class Delivery:
    def __init__(self, status, stderr, log):
        self.status, self.stderr, self.log = status, stderr, log

    @property
    def reported(self):
        return has_report(self.stderr)

    @property
    def counted(self):
        return [l for l in self.log if "\tFAIL " not in l and "\tKILL " not in l]

    @property
    def fired(self):
        return any("\tFAIL " in l for l in self.log)

    def chosen_call(self):
        """"FAIL write PATH" or "KILL rename PATH": the call the shim chose."""
        return next((" ".join(l.split("\t")[1:]) for l in self.log if "\tFAIL " in l or "\tKILL " in l), None)


def deliver(target, scratch, message, shim=None, shim_env=None):
    """One delivery; with `shim`, under LD_PRELOAD with `shim_env` and a log
    of the calls it counted."""
    env = target.env(scratch.tmp)
    log_path = None
    if shim is not None:
        fd, log_path = tempfile.mkstemp(prefix="shim-", suffix=".log", dir=scratch.dir)
        os.close(fd)
        env = dict(env, LD_PRELOAD=shim, DOVRA_SHIM_LOG=log_path, **shim_env)
    r = run(target.argv(scratch.out, message, scratch.tmp), env)
    log = []
    if log_path:
        with open(log_path) as f:
            log = f.read().splitlines()
        os.unlink(log_path)
    return Delivery(r.returncode, r.stderr.decode("utf-8", "replace"), log)


class Case:
    """A series whose messages are written as files."""

    def __init__(self, label, series, paths):
        self.label, self.series, self.paths = label, series, paths

    def messages(self):
        return [self.paths[(self.series.number, k)] for k in range(1, self.series.total + 1)]

    def serves(self, target):
        """Whether the target takes this case's format (the library keeps to its own)."""
        return self.series.kind not in series.COMMAND_ONLY or target.name == "command"


def make_cases(seed, root, max_kb):
    """A message/partial series of two attachments in three pieces (total
    in the last one only, then in every one), a split uuencoded file in
    three pieces, a whole uuencoded file through "unknown", and a yEnc file
    in three parts (for the command only: Case.serves)."""
    rng = random.Random(seed)
    chosen = []
    number = 1
    for kind, label, want in (("partial", "partial", lambda s: s.total == 3 and len(s.files) == 2),
                              ("uu", "uu", lambda s: s.total == 3),
                              ("whole", "whole", lambda s: True),
                              ("yenc", "yenc", lambda s: s.total == 3)):
        while True:
            s = series.make(kind, rng, number, min_kb=max_kb // 2, max_kb=max_kb, max_pieces=3)
            number += 1
            if want(s):
                chosen.append((label, s))
                break
    paths = series.write_messages([s for _, s in chosen], os.path.join(root, "messages"))
    return [Case(label, s, paths) for label, s in chosen]


def run(argv, env, timeout=120, extra_env=None):
    if extra_env:
        env = dict(env, **extra_env)
    return subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


class Tally:
    """Checks passed and failed, and the closing line."""

    def __init__(self, name):
        self.name, self.passed, self.failed = name, 0, 0

    def check(self, ok, what=None):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            if what:
                print("FAIL %s: %s" % (self.name, what), flush=True)
        return ok

    def close(self):
        print("%s: %d passed, %d failed" % (self.name, self.passed, self.failed), flush=True)
        return 0 if self.failed == 0 and self.passed > 0 else 1
