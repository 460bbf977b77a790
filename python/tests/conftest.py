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
    """Runs the dovra command (DOVRA_COMMAND) and returns its --json output."""
    path = os.environ.get("DOVRA_COMMAND")
    if not path:
        pytest.skip("DOVRA_COMMAND names no dovra command to compare with")

    def run(*args, check=True):
        p = subprocess.run([path, *args, "--json"], capture_output=True)
        if check:
            assert p.returncode == 0, p.stderr
        return json.loads(p.stdout)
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
