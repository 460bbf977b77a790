#!/bin/sh
# The Python tests as ctest runs them: `pip install .` of this repository
# into a fresh virtual environment over Debian's packages (pybind11,
# setuptools, pytest, distributed), offline, then pytest.
#   run.sh PYTHON SOURCE_DIR WORK_DIR DOVRA_COMMAND
set -eu
python=$1 root=$2 work=$3
export DOVRA_COMMAND=$4
rm -rf "$work/venv"
"$python" -m venv --system-site-packages "$work/venv"
DOVRA_PYTHON_BUILD="$work/build" "$work/venv/bin/pip" install -q --no-build-isolation --no-index \
    --disable-pip-version-check "$root"
cd "$work"
"$work/venv/bin/python" -c "import dovra, dovra.dask"
exec "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests"
