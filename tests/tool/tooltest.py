"""What the tests of the dovra command share: running it, a scratch
directory for each test (with collections of its own when asked), and the
files of an output folder.
"""
import json
import os
import stat
import subprocess
import tempfile
import unittest


def run(command, *args, stdin=b"", cwd=None, env=None, timeout=None):
    """Runs `command` (a list: the program, or wine and the program) with
    `args`; (exit status, standard output, standard error), as bytes."""
    p = subprocess.run(list(command) + list(args), input=stdin, cwd=cwd, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def read_dir(path, missing_ok=False):
    """{name: bytes} of the files directly in `path` (names as bytes for a
    bytes path); {} for a missing directory when `missing_ok`."""
    if missing_ok and not os.path.isdir(path):
        return {}
    found = {}
    for name in os.listdir(path):
        with open(os.path.join(path, name), "rb") as f:
            found[name] = f.read()
    return found


def _make_removable(top):
    """Gives every directory under `top` (links not followed) back to its
    owner, so that a test that took permissions away leaves nothing."""
    def owner_rwx(path):
        try:
            os.chmod(path, stat.S_IMODE(os.lstat(path).st_mode) | stat.S_IRWXU)
        except OSError:
            pass
    owner_rwx(top)
    for root, dirs, _ in os.walk(top):
        for d in dirs:
            if not os.path.islink(os.path.join(root, d)):
                owner_rwx(os.path.join(root, d))


class Scratch(unittest.TestCase):
    """Each test in a fresh directory, `self.dir`, removed after it;
    `self.env` is the environment the command is run with."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name
        self.env = dict(os.environ)

    def tearDown(self):
        _make_removable(self.dir)
        self._tmp.cleanup()

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, name, data):
        """Writes `data` to `name` in the scratch directory (making its
        folders); returns the name."""
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return name

    def private_collections(self):
        """Collections wait in the scratch directory's tmp/ (`self.tmpdir`),
        as the user "tester": TMPDIR and USER set in `self.env`, LOGNAME
        unset."""
        self.tmpdir = self.path("tmp")
        os.mkdir(self.tmpdir)
        self.env.update(TMPDIR=self.tmpdir, USER="tester")
        self.env.pop("LOGNAME", None)


def manifest(out, kinds=("file", "piece", "input", "report")):
    """The entries of a `--json` document (bytes), version 1, of the given
    kinds, each without its "kind"; the summary is left out unless asked."""
    doc = json.loads(out)
    assert doc["dovra_json"] == 1, doc
    return [{k: v for k, v in e.items() if k != "kind"} for e in doc["entries"] if e["kind"] in kinds]
