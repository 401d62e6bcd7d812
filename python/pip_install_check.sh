#!/bin/sh
# python/pip_install_check.sh SOURCE_DIR WORK_DIR CMAKE_BUILD_DIR
#
# What CI does for the Python package: copies the tracked files of the
# source tree (a fresh clone's content, with the working changes; in a
# source archive without git, every file but build trees) to
# WORK_DIR/src, makes a virtual environment that sees Debian's numpy, dask
# and xarray, runs `pip install --no-build-isolation` there offline, and
# imports the package from outside the source tree: its own module and
# runtime, its version, its licence, its xarray engine, its `velkor` command
# and `python -m velkor`; then runs the open()/xarray
# tests against that installation. CMAKE_BUILD_DIR is kept between runs so
# that a second install only rebuilds what changed.
set -eu
source_dir=$1 work=$2 cmake_build=$3
rm -rf "$work/src" "$work/venv"
mkdir -p "$work/src"
if [ "$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$source_dir" && pwd -P)" ]; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp -p --parents -t "$work/src" 2>/dev/null || true)
else
    # A source archive (no git): every file but build trees (a folder holding CMakeCache.txt, WORK_DIR's among
    # them) and caches.
    (cd "$source_dir" && find . \( -type d \( -name .git -o -name __pycache__ -o -name '*.egg-info' \) -prune \) \
        -o \( -type d -exec test -e '{}/CMakeCache.txt' \; -prune \) -o \( -type f -print0 \) |
        xargs -0 cp -p --parents -t "$work/src")
fi
test -f "$work/src/pyproject.toml"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
VELKOR_PIP_BUILD_DIR="$cmake_build" "$work/venv/bin/pip" install -q --no-build-isolation --no-index --no-deps \
    "$work/src" >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; exit 1; }
cd "$work"
env -u PYTHONPATH "$work/venv/bin/python" - "$source_dir/python/install_check.py" <<'PY'
import importlib.metadata, os, subprocess, sys
import velkor
folder = os.path.dirname(velkor.__file__)
assert folder.startswith(sys.prefix), (folder, sys.prefix)
assert velkor.__version__ == importlib.metadata.version("velkor"), velkor.__version__
assert importlib.metadata.metadata("velkor")["License"] == "MIT", importlib.metadata.metadata("velkor")["License"]
engines = {e.name: e.value for e in importlib.metadata.entry_points(group="xarray.backends")}
assert engines.get("velkor") == "velkor._xarray:VelkorBackendEntrypoint", engines
assert os.path.exists(os.path.join(folder, "py.typed"))
cli = os.environ.get("VELKOR_CLI")
if cli:
    tool = subprocess.run([cli, "--version"], capture_output=True, text=True).stdout.strip()
    assert tool == velkor.__version__, (tool, velkor.__version__)
# The velkor command pip put on the venv's PATH and python -m velkor: the package's own tool.
for command in ([os.path.join(sys.prefix, "bin", "velkor")], [sys.executable, "-m", "velkor"]):
    tool = subprocess.run([*command, "--version"], capture_output=True, text=True)
    assert tool.returncode == 0 and tool.stdout.strip() == velkor.__version__, (command, tool.stdout, tool.stderr)
try:
    velkor.read(os.path.join(os.getcwd(), "absent.ntf"))
except FileNotFoundError as e:
    assert isinstance(e, velkor.Error) and e.identifier == "nitf:fileOpen"
exec(open(sys.argv[1]).read())
PY
env -u PYTHONPATH "$work/venv/bin/python" -m pytest -q -p no:cacheprovider \
    "$source_dir/tests/python/test_open.py" "$source_dir/tests/python/test_errors.py"
