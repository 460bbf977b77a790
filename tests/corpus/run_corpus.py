#!/usr/bin/env python3
"""End-to-end corpus runner: feeds each case's messages to the library through
the test host and compares what lands in the output directory.

  run_corpus.py --host CMD [--host-arg ARG]... --library LIB --corpus DIR
                [--windows-paths] [--case NAME] [--chunks 0,1,3] [--jobs N] [--keep]

The host is run as CMD [ARG]... LIB OUTDIR [--chunk N] MESSAGE... with a fresh
output directory and a fresh, empty current directory. With --windows-paths,
LIB, OUTDIR and the messages are given in Windows form (one winepath call for
the whole run) and the host is a Windows program, the last --host-arg, e.g.
--host wine --host-arg dovra_host.exe; the library's variables are given to
the host as --env NAME=VALUE options, which it sets in its own process only,
since Wine finds its server through the Unix TMPDIR.

A case is a directory <DIR>/<case>/ holding:
  *.eml        messages, fed in name order, one dovramain call each, in one
               process (the output-name counter is shared across them)
  processes    optional: how the messages are split over host processes, one
               line per process naming its .eml files in call order; the
               processes run one after another and every message is named
               exactly once
  one_per_process  optional marker: the case runs twice, as above and with
               each message in a process of its own (in name order, or in the
               order `processes` gives); both must give the same results
  expected/    exactly the files the output directory must hold afterwards.
               A name beginning with "@" is a placeholder, matched by content
               against an output file whose name fits a pattern:
               "@generated.N" fits a generated name ("vq" and more); any other
               placeholder takes its pattern (a Python regex, matched against
               the whole name) from the file `patterns`. ".keep" is ignored;
               an absent or empty expected/ means nothing may be written.
  collection/  optional: exactly what the per-user collection directory
               (TMPDIR/m-prts-USER) must hold afterwards: the pieces left
               waiting. ".keep" files are ignored (an empty collection
               directory holds just one); absent means the per-user
               directory is empty or was never made. Names beginning with
               "!" there are the library's bookkeeping (notes of completed
               collections, Windows' lock file) and are not compared
  setup/       optional: copied into the output directory before the run
  temp/        optional: copied into TMPDIR before the run (every directory
               made private, 0700), e.g. pieces of an earlier collection in
               temp/m-prts-USER/; afterwards TMPDIR must hold the same outside
               the per-user directory
  cwd/         optional: copied into the host's (otherwise empty) current
               directory; afterwards it must hold the same files, except
               "tempdesc.txt", which every multipart walk deletes
  tempdesc     optional: what "tempdesc.txt" must hold in the current
               directory afterwards (a split file's description, left there
               when no multipart walk followed its assembly); without the
               file the current directory must not hold it
  stderr       optional: one path per line that must be reported on standard
               error, in order, as "<path>: " followed by the runtime's
               message; a path is output-relative ("<outdir><sep><path>"), or
               begins with "@collect", which stands for the per-user
               collection directory as the library spells it
               ("<TMPDIR>/m-prts-USER", "/" separators); without the file
               stderr must be empty
  last_path    optional: the output-relative path (or a placeholder) the path
               buffer must name after the last call; an empty file stands for
               the output directory itself (the buffer as the host set it)
  patterns     optional: "PLACEHOLDER REGEX" lines
  links        optional: symbolic links, which the repository does not hold
               (a Windows checkout cannot), one "DIR/PATH TARGET" line each:
               the runner makes PATH, a link to TARGET (as written, relative
               to the link's directory or absolute), in the run's copy of
               DIR, which is setup, temp or cwd, right after copying DIR
               there; under expected or collection the link is what that
               directory must hold at PATH. Only for *.posix cases

Cases named *.posix run only without --windows-paths, *.windows only with it.
Each case runs once per chunk size (0: whole reads; N: reads of at most N
bytes), and once more per chunk size with one message per process when it is
marked so; every run must give the same results. Every process of one run
gets the same fresh TMPDIR (in Windows form with --windows-paths), USER set
to "dovra" and no LOGNAME, so collections are kept across the processes of a
run and never across runs. Besides the files, a run checks that every output
path fits the host's buffer (4096 bytes, 260 on Windows), that the hosts
print one path line per message, and that nothing is written beside the
output directory, into the current directory or into TMPDIR (on Linux also
TEMP) but the collection directory, which on Linux must be private (0700).
One line per case, "ok NAME" or "FAIL NAME: ...", then "N passed, M failed";
the exit status is 1 on any failure.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

GENERATED_PATTERN = r"vq.+"
USER_NAME = "dovra"
COLLECT_DIR = "m-prts-" + USER_NAME   # the per-user directory, inside TMPDIR
COLLECT_PREFIX = "@collect"
WINE_NOISE = re.compile(rb"^([0-9a-f]{4}:(fixme|err|warn|trace|info):|wine: )")


class Failure(Exception):
    pass


class WineHiccup(Exception):
    pass


def excerpt(data, at):
    start = max(0, at - 8)
    piece = data[start:at + 16]
    text = "".join(chr(b) if 32 <= b < 127 else "." for b in piece)
    return "@%d: %s |%s|" % (start, piece.hex(" "), text)


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def describe_content_diff(name, want, got):
    at = first_difference(want, got)
    return ("%s: content differs at byte %d (expected %d bytes, got %d)\n"
            "      expected %s\n      got      %s"
            % (name, at, len(want), len(got), excerpt(want, at), excerpt(got, at)))


def show(names):
    return ", ".join(shorten(n) for n in sorted(names)) or "(none)"


def shorten(name):
    return name if len(name) <= 60 else "%s...%s (%d bytes)" % (name[:24], name[-16:], len(os.fsencode(name)))


def read_tree(root):
    """Maps each relative path under root to ("file", bytes) or ("link", target)."""
    entries = {}
    if not os.path.isdir(root):
        return entries
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        for d in list(dirnames):
            full = os.path.join(dirpath, d)
            rel = d if rel_dir == "." else os.path.join(rel_dir, d)
            if os.path.islink(full):
                entries[rel] = ("link", os.readlink(full))
                dirnames.remove(d)
            else:
                entries[rel + "/"] = ("dir", b"")
        for f in filenames:
            full = os.path.join(dirpath, f)
            rel = f if rel_dir == "." else os.path.join(rel_dir, f)
            if os.path.islink(full):
                entries[rel] = ("link", os.readlink(full))
            else:
                with open(full, "rb") as fh:
                    entries[rel] = ("file", fh.read())
    return entries


def copy_tree(src, dst):
    if os.path.isdir(src):
        shutil.copytree(src, dst, symlinks=True, dirs_exist_ok=True)


def make_private(root):
    for dirpath, dirnames, _ in os.walk(root):
        for d in dirnames:
            full = os.path.join(dirpath, d)
            if not os.path.islink(full):
                os.chmod(full, 0o700)


def without_keep(tree):
    return {k: v for k, v in tree.items() if not (os.path.basename(k) == ".keep" and v[0] == "file")}


def split_collection(tree):
    """Splits a read_tree of TMPDIR into what lies outside the per-user
    directory and what lies inside it (relative to it)."""
    outside, inside = {}, {}
    for k, v in tree.items():
        if k.startswith(COLLECT_DIR + "/"):
            rest = k[len(COLLECT_DIR) + 1:]
            if rest and not rest.startswith("!"):
                inside[rest] = v
        else:
            outside[k] = v
    return outside, inside


def tree_difference(want, got):
    extra = set(got) - set(want)
    gone = set(want) - set(got)
    changed = {k for k in set(got) & set(want) if got[k] != want[k]}
    return "new %s; gone %s; changed %s" % (show(extra), show(gone), show(changed))


def split_lines(data):
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return [l[:-1] if l.endswith(b"\r") else l for l in lines]


LINK_AREAS = ("setup", "temp", "cwd", "expected", "collection")


def read_links(path):
    """The case's `links` file as (DIR, PATH, TARGET) triples."""
    links = []
    links_file = os.path.join(path, "links")
    if not os.path.exists(links_file):
        return links
    with open(links_file, encoding="utf-8") as fh:
        for line in fh:
            if not line.strip():
                continue
            where, _, target = line.strip().partition(" ")
            area, _, rel = where.partition("/")
            if area not in LINK_AREAS or not rel or not target or ".." in rel.split("/"):
                raise SystemExit("%s: bad `links` line: %s" % (os.path.basename(path), line.strip()))
            links.append((area, rel, target))
    return links


def make_links(case, area, root):
    for a, rel, target in case.links:
        if a == area:
            full = os.path.join(root, rel)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            os.symlink(target, full)


class Case:
    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)
        self.messages = sorted(os.path.join(path, m) for m in os.listdir(path) if m.endswith(".eml"))
        self.processes = [self.messages]
        processes_file = os.path.join(path, "processes")
        if os.path.exists(processes_file):
            with open(processes_file, encoding="utf-8") as fh:
                self.processes = [[os.path.join(path, m) for m in line.split()] for line in fh if line.strip()]
            named = sorted(m for group in self.processes for m in group)
            if named != self.messages:
                raise SystemExit("%s: `processes` must name every .eml file once" % self.name)
        self.one_per_process = os.path.exists(os.path.join(path, "one_per_process"))
        self.links = read_links(path)
        if self.links and not self.name.endswith(".posix"):
            raise SystemExit("%s: `links` is only for *.posix cases" % self.name)
        self.collection = without_keep(read_tree(os.path.join(path, "collection")))
        expected = read_tree(os.path.join(path, "expected"))
        expected.pop(".keep", None)
        self.expected = expected
        for area, rel, target in self.links:
            if area in ("expected", "collection"):
                (self.expected if area == "expected" else self.collection)[rel] = ("link", target)
        self.patterns = {}
        patterns_file = os.path.join(path, "patterns")
        if os.path.exists(patterns_file):
            with open(patterns_file, encoding="utf-8") as fh:
                for line in fh:
                    line = line.rstrip("\n")
                    if line.strip():
                        key, _, regex = line.partition(" ")
                        self.patterns[key] = re.compile(regex)
        self.stderr = None
        if os.path.exists(os.path.join(path, "stderr")):
            with open(os.path.join(path, "stderr"), "rb") as fh:
                self.stderr = [os.fsdecode(l) for l in split_lines(fh.read())]
        self.tempdesc = None
        if os.path.exists(os.path.join(path, "tempdesc")):
            with open(os.path.join(path, "tempdesc"), "rb") as fh:
                self.tempdesc = fh.read()
        self.last_path = None
        if os.path.exists(os.path.join(path, "last_path")):
            with open(os.path.join(path, "last_path"), "rb") as fh:
                lines = split_lines(fh.read())
            self.last_path = os.fsdecode(lines[0]) if lines else ""
        for name in self.expected:
            if name.startswith("@") and not self.pattern(name):
                raise SystemExit("%s: placeholder %s has no pattern" % (self.name, name))

    def layouts(self):
        """(name, processes) for every way the case is run."""
        layouts = [("", self.processes)]
        if self.one_per_process:
            layouts.append(("one per process", [[m] for group in self.processes for m in group]))
        return layouts

    def pattern(self, placeholder):
        if placeholder in self.patterns:
            return self.patterns[placeholder]
        if re.fullmatch(r"@generated\.\d+", placeholder):
            return re.compile(GENERATED_PATTERN)
        return None


def match_placeholders(case, placeholders, actual_names, actual):
    """Assigns every placeholder one output file of its content and pattern
    (a bipartite matching); returns the assignment or None."""
    candidates = {}
    for ph in placeholders:
        kind, data = case.expected[ph]
        pat = case.pattern(ph)
        candidates[ph] = [n for n in actual_names
                          if actual[n] == (kind, data) and "/" not in n and pat.fullmatch(n)]
    owner = {}

    def assign(ph, seen):
        for n in candidates[ph]:
            if n in seen:
                continue
            seen.add(n)
            if n not in owner or assign(owner[n], seen):
                owner[n] = ph
                return True
        return False

    for ph in placeholders:
        if not assign(ph, set()):
            return None, candidates
    return {ph: n for n, ph in owner.items()}, candidates


class Runner:
    def __init__(self, args):
        self.args = args
        self.windows = args.windows_paths
        self.capacity = 260 if self.windows else 4096
        self.sep = "\\" if self.windows else "/"
        self.root = tempfile.mkdtemp(prefix="dovra-corpus-")
        self.native_cache = {}

    def native(self, path):
        """The host's spelling of a path under a converted prefix."""
        if not self.windows:
            return path
        for prefix, converted in self.native_cache.items():
            if path == prefix or path.startswith(prefix + "/"):
                rest = path[len(prefix):].lstrip("/")
                return converted + ("\\" + rest.replace("/", "\\") if rest else "")
        raise AssertionError("no converted prefix for " + path)

    def convert_all(self, paths):
        """One winepath call for every path that needs converting."""
        if not self.windows:
            return
        paths = [os.path.abspath(p) for p in paths]
        out = subprocess.run(["winepath", "-w"] + paths, check=True, capture_output=True,
                             env=self.env(None)).stdout
        lines = [l.decode() for l in split_lines(out)]
        if len(lines) != len(paths):
            raise SystemExit("winepath gave %d lines for %d paths" % (len(lines), len(paths)))
        for p, w in zip(paths, lines):
            self.native_cache[p] = w.rstrip("\\")

    def env(self, temp):
        env = dict(os.environ)
        if self.windows:
            env.setdefault("WINEDEBUG", "-all")
        elif temp:
            env["TEMP"] = env["TMPDIR"] = temp
            env["USER"] = USER_NAME
            env.pop("LOGNAME", None)
        return env

    def command(self, work, index, args, temp):
        """The host's command line for one process. A Windows program gets
        the library's variables as --env options, set in its own process:
        Wine itself finds its server through the Unix TMPDIR, which must stay
        as it is."""
        if not self.windows:
            return [self.args.host] + self.args.host_arg + args
        env = ["--env", "TMPDIR=" + self.native(temp), "--env", "USER=" + USER_NAME, "--env", "LOGNAME="]
        return [self.args.host] + self.args.host_arg + env + args

    def run_case(self, case, chunk, layout, processes):
        work = os.path.join(self.root, "%s.%d%s" % (case.name, chunk, "." + layout.replace(" ", "_") if layout else ""))
        parent = os.path.join(work, "parent")
        outdir = os.path.join(parent, "out")
        scratch = os.path.join(work, "cwd")
        temp = os.path.join(work, "temp")
        shutil.rmtree(work, ignore_errors=True)  # left by an attempt that Wine cut short
        for d in (outdir, scratch, temp):
            os.makedirs(d, exist_ok=True)
        copy_tree(os.path.join(case.path, "setup"), outdir)
        make_links(case, "setup", outdir)
        copy_tree(os.path.join(case.path, "cwd"), scratch)
        make_links(case, "cwd", scratch)
        cwd_before = read_tree(scratch)
        copy_tree(os.path.join(case.path, "temp"), temp)
        make_links(case, "temp", temp)
        make_private(temp)
        os.chmod(temp, 0o700)  # whatever the umask and the fixture: a TMPDIR others may write is refused
        temp_before = split_collection(without_keep(read_tree(temp)))[0]

        lib = self.native(os.path.abspath(self.args.library))
        out_native = self.native(outdir)
        stdout = stderr = b""
        for index, group in enumerate(processes):
            args = [lib, out_native] + (["--chunk", str(chunk)] if chunk else [])
            args += [self.native(os.path.abspath(m)) for m in group]
            cmd = self.command(work, index, args, temp)
            try:
                proc = subprocess.run(cmd, cwd=scratch, capture_output=True, env=self.env(temp),
                                      timeout=self.args.timeout)
            except subprocess.TimeoutExpired:
                raise Failure("host timed out after %ds" % self.args.timeout)
            if proc.returncode != 0:
                how = ("killed by signal %d" % -proc.returncode if proc.returncode < 0
                       else "exited with status %d" % proc.returncode)
                if self.windows and proc.returncode == 1 and not proc.stderr:
                    # The host says why it fails; a silent status 1 is Wine's
                    # own start-up failing under load. The case runs again.
                    raise WineHiccup(how)
                raise Failure("host %s on %s; stderr: %s"
                              % (how, " ".join(os.path.basename(m) for m in group),
                                 proc.stderr[-400:].decode(errors="replace")))
            stdout += proc.stdout
            stderr += proc.stderr
        problems = []

        actual = read_tree(outdir)
        found, assignment = self.compare_files(case, actual, out_native)
        problems += found
        problems += self.compare_stderr(case, stderr, out_native, temp)
        problems += self.compare_stdout(case, stdout, assignment, out_native)
        problems += self.compare_temp(case, temp, temp_before)

        # Nothing outside the output directory.
        after = read_tree(scratch)
        want_cwd = {k: v for k, v in cwd_before.items() if k != "tempdesc.txt"}
        if case.tempdesc is not None:
            want_cwd["tempdesc.txt"] = ("file", case.tempdesc)
        if after != want_cwd:
            if case.tempdesc is None and "tempdesc.txt" in after:
                problems.append("current directory still holds tempdesc.txt")
            elif case.tempdesc is not None and after.get("tempdesc.txt") != want_cwd["tempdesc.txt"]:
                kind, data = after.get("tempdesc.txt", ("nothing", b""))
                problems.append(describe_content_diff("tempdesc.txt", case.tempdesc, data) if kind == "file"
                                else "current directory: tempdesc.txt expected, got %s" % kind)
            extra = set(after) - set(want_cwd) - {"tempdesc.txt"}
            gone = set(want_cwd) - set(after) - {"tempdesc.txt"}
            changed = {k for k in set(after) & set(want_cwd) - {"tempdesc.txt"} if after[k] != want_cwd[k]}
            if extra or gone or changed:
                problems.append("current directory: new %s; gone %s; changed %s"
                                % (show(extra), show(gone), show(changed)))
        siblings = sorted(os.listdir(parent))
        if siblings != ["out"]:
            problems.append("written beside the output directory: %s" % show(set(siblings) - {"out"}))
        if problems:
            raise Failure("\n    ".join(problems))
        if not self.args.keep:
            shutil.rmtree(work, ignore_errors=True)

    def compare_files(self, case, actual, out_native):
        problems = []
        for rel, (kind, _) in actual.items():
            if kind == "dir" and rel not in case.expected:
                problems.append("directory created in the output directory: %s" % rel)
            full = out_native + self.sep + rel.replace("/", self.sep)
            if len(os.fsencode(full)) + 1 > self.capacity:
                problems.append("path longer than the buffer's %d bytes: %s" % (self.capacity, shorten(rel)))
        exact = {n for n in case.expected if not n.startswith("@")}
        placeholders = sorted(n for n in case.expected if n.startswith("@"))
        missing = sorted(n for n in exact if n not in actual)
        for n in sorted(exact & set(actual)):
            if actual[n] != case.expected[n]:
                (wk, want), (gk, got) = case.expected[n], actual[n]
                if wk != gk or wk == "link":
                    problems.append("%s: expected %s %r, got %s %r" % (n, wk, want, gk, got))
                else:
                    problems.append(describe_content_diff(n, want, got))
        rest = sorted(n for n in actual if n not in exact)
        assignment, candidates = match_placeholders(case, placeholders, rest, actual)
        if missing:
            problems.append("missing: %s" % show(missing))
        if assignment is None:
            for ph in placeholders:
                want = case.expected[ph][1]
                problems.append("%s (%d bytes %s) fits %s"
                                % (ph, len(want), excerpt(want, 0),
                                   show(candidates[ph]) if candidates[ph] else "no output file"))
            unexpected, assignment = rest, {}
        else:
            unexpected = [n for n in rest if n not in assignment.values()]
        if unexpected:
            problems.append("unexpected: %s" % show(unexpected))
            for n in unexpected[:4]:
                if actual[n][0] == "file":
                    problems.append("  %s holds %d bytes %s"
                                    % (shorten(n), len(actual[n][1]), excerpt(actual[n][1], 0)))
        return problems, assignment

    def compare_temp(self, case, temp, temp_before):
        """TMPDIR holds what it held, but for the per-user collection
        directory, which holds the pieces the case leaves waiting."""
        problems = []
        outside, inside = split_collection(without_keep(read_tree(temp)))
        if outside != temp_before:
            problems.append("written into TMPDIR: %s" % tree_difference(temp_before, outside))
        if inside != case.collection:
            problems.append("collection directory: %s" % tree_difference(case.collection, inside))
            for n in sorted(set(inside) & set(case.collection)):
                if inside[n] != case.collection[n] and inside[n][0] == case.collection[n][0] == "file":
                    problems.append(describe_content_diff("@collect/" + n, case.collection[n][1], inside[n][1]))
        user_dir = os.path.join(temp, COLLECT_DIR)
        if not self.windows and os.path.isdir(user_dir) and not os.path.islink(user_dir):
            for dirpath, dirnames, _ in os.walk(user_dir):
                for d in [dirpath] + [os.path.join(dirpath, n) for n in dirnames]:
                    mode = stat.S_IMODE(os.lstat(d).st_mode)
                    if mode & 0o077:
                        problems.append("collection directory open to others (%o): %s"
                                        % (mode, os.path.relpath(d, temp)))
        return problems

    def collect_native(self, temp):
        """The per-user directory as the library spells it: TMPDIR, then "/"."""
        return self.native(temp) + "/" + COLLECT_DIR

    def relative(self, text, out_native, temp=None):
        """Shows the output directory as <out> (and TMPDIR as <tmpdir>) in messages."""
        text = text.replace(out_native, "<out>")
        return text.replace(self.native(temp), "<tmpdir>") if temp else text

    def compare_stderr(self, case, err, out_native, temp):
        lines = split_lines(err)
        if self.windows:
            lines = [l for l in lines if not WINE_NOISE.match(l)]
        want = case.stderr or []
        got_prefixes = []
        problems = []
        for i, line in enumerate(lines):
            if i < len(want):
                if want[i].startswith(COLLECT_PREFIX):
                    path = self.collect_native(temp) + want[i][len(COLLECT_PREFIX):]
                else:
                    path = out_native + self.sep + want[i].replace("/", self.sep)
                prefix = os.fsencode(path) + b": "
                if line.startswith(prefix) and len(line) > len(prefix):
                    continue
            got_prefixes.append(i)
        if len(lines) != len(want) or got_prefixes:
            shown = [shorten(self.relative(os.fsdecode(l), out_native, temp)) for l in lines[:6]]
            problems.append("stderr: expected %d report(s) for %s; got %d line(s): %s"
                            % (len(want), show(want) if want else "nothing", len(lines),
                               " | ".join(shown) or "(none)"))
        return problems

    def compare_stdout(self, case, out, assignment, out_native):
        lines = split_lines(out)
        problems = []
        if len(lines) != len(case.messages):
            problems.append("hosts printed %d path line(s) for %d message(s)" % (len(lines), len(case.messages)))
        if case.last_path is None:
            return problems
        rel = case.last_path
        if rel.startswith("@"):
            names = {assignment.get(rel)} - {None}
            if not names:
                problems.append("last_path %s: placeholder not matched" % rel)
                return problems
        else:
            names = {rel}
        wanted = {os.fsencode(out_native + self.sep + n.replace("/", self.sep) if n else out_native + self.sep)
                  for n in names}
        got = lines[-1] if lines else b"(nothing)"
        if got not in wanted:
            problems.append("path buffer after the last call: expected %s, got %s"
                            % (" or ".join(shorten(self.relative(os.fsdecode(w), out_native)) for w in sorted(wanted)),
                               shorten(self.relative(os.fsdecode(got), out_native))))
        return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", required=True)
    ap.add_argument("--host-arg", action="append", default=[])
    ap.add_argument("--library", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--windows-paths", action="store_true")
    ap.add_argument("--case")
    ap.add_argument("--chunks", default="0,1,3")
    ap.add_argument("--timeout", type=int, default=120)
    ap.add_argument("--jobs", type=int, default=1, help="runs at a time (each run is one host process)")
    ap.add_argument("--keep", action="store_true", help="keep the output directories of every run")
    args = ap.parse_args()

    # The host runs in a scratch directory: make every path absolute first.
    if os.path.isfile(args.host):
        args.host = os.path.abspath(args.host)
    args.host_arg = [os.path.abspath(a) if os.path.isfile(a) else a for a in args.host_arg]
    args.library = os.path.abspath(args.library)
    chunks = [int(c) for c in args.chunks.split(",") if c.strip()]

    names = sorted(n for n in os.listdir(args.corpus)
                   if os.path.isdir(os.path.join(args.corpus, n))
                   and any(f.endswith(".eml") for f in os.listdir(os.path.join(args.corpus, n))))
    if args.case:
        if args.case not in names:
            raise SystemExit("no case %s in %s" % (args.case, args.corpus))
        names = [args.case]
    cases = []
    skipped = 0
    for n in names:
        if args.windows_paths and n.endswith(".posix") or not args.windows_paths and n.endswith(".windows"):
            print("skip %s" % n)
            skipped += 1
            continue
        cases.append(Case(os.path.abspath(os.path.join(args.corpus, n))))

    runner = Runner(args)
    if args.windows_paths and not args.host_arg:
        raise SystemExit("--windows-paths needs the Windows program as the last --host-arg")
    runner.convert_all([args.library, runner.root] + args.host_arg[-1:] + [m for c in cases for m in c.messages])
    def run(case, chunk, layout, processes):
        for attempt in range(3):
            try:
                runner.run_case(case, chunk, layout, processes)
                return None
            except Failure as e:
                return str(e)
            except WineHiccup as e:
                last = "host %s with nothing on stderr, three times" % e
        return last

    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = [[((layout, chunk), pool.submit(run, case, chunk, layout, processes))
                    for layout, processes in case.layouts() for chunk in chunks] for case in cases]
        for case, futures in zip(cases, results):
            failures = {}
            for run_id, future in futures:
                text = future.result()
                if text is not None:
                    failures.setdefault(text, []).append(run_id)
            report(case, failures)
            if failures:
                failed += 1
            else:
                passed += 1
    if args.keep:
        print("output kept in %s" % runner.root)
    else:
        shutil.rmtree(runner.root, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not (cases or skipped) else 0


def runs(run_ids):
    """"chunk 0,1,3" for the default layout, "one per process, chunk 0" for another."""
    by_layout = {}
    for layout, chunk in run_ids:
        by_layout.setdefault(layout, []).append(str(chunk))
    return "; ".join(("%s, " % layout if layout else "") + "chunk " + ",".join(c)
                     for layout, c in by_layout.items())


def report(case, failures):
    if not failures:
        print("ok %s" % case.name)
    else:
        parts = ["%s: %s" % (runs(on), text) for text, on in failures.items()]
        print("FAIL %s: %s" % (case.name, "\n  ".join(parts)))
    sys.stdout.flush()


if __name__ == "__main__":
    sys.exit(main())
