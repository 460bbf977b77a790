import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CORPUS = os.path.join(ROOT, "tests", "corpus")
SAMPLE = os.path.join(ROOT, "samples", "sample.eml")
sys.path.insert(0, HERE)


@pytest.fixture(autouse=True)
def collections(tmp_path, monkeypatch):
    """Each test's pieces wait in a temporary directory of its own."""
    d = tmp_path / "collections"
    d.mkdir()
    monkeypatch.setenv("TMPDIR", str(d))
    return d


@pytest.fixture
def command():
    """Runs the dovra command (DOVRA_COMMAND) and returns the entries of its
    --json output (version 1) that the package tells too: files, and for
    list the pieces found, each without its "kind", a total not known as 0."""
    path = os.environ.get("DOVRA_COMMAND")
    if not path:
        pytest.skip("DOVRA_COMMAND names no dovra command to compare with")

    def run(*args, check=True):
        p = subprocess.run([path, *args, "--json"], capture_output=True)
        if check:
            assert p.returncode == 0, p.stderr
        doc = json.loads(p.stdout)
        assert doc["dovra_json"] == 1
        entries = []
        kinds = ("file", "piece") if args[0] == "list" else ("file",)
        for e in doc["entries"]:
            if e.pop("kind") not in kinds:
                continue
            if "piece" in e and e["piece"]["total"] is None:
                e["piece"]["total"] = 0
            entries.append(e)
        return entries
    return run


def contents(folder):
    """name -> bytes of every file below `folder` (journals excluded)."""
    out = {}
    for dirpath, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if not d.startswith(".dovra-dask")]
        for f in files:
            with open(os.path.join(dirpath, f), "rb") as fh:
                out[f] = fh.read()
    return out
