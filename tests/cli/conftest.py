# tests/cli/conftest.py
#
# Shared fixtures of the tool's end-to-end tests: the built tool (VELKOR_CLI),
# the NITF test files made once per session by cli_make_test_files, and a
# runner that returns exit status, stderr and the .npy read back by numpy.
# The sample folder and GDAL's reader come from tests/conftest.py.
import json
import os
import subprocess

import numpy as np
import pytest


def _tool(variable):
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        pytest.skip(f"{variable} is not set to a built program (run the tests through ctest)")
    return path


@pytest.fixture(scope="session")
def velkor():
    return _tool("VELKOR_CLI")


class Run:
    """One run of the tool: exit status, stdout and stderr text."""

    def __init__(self, completed):
        self.status = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr

    def identifier(self):
        """The identifier of a failed read: the text before the first ': '."""
        return self.stderr.split(": ", 1)[0] if self.stderr else ""


@pytest.fixture(scope="session")
def run(velkor):
    def run_tool(*args, **kwargs):
        completed = subprocess.run([velkor, *map(str, args)], capture_output=True, text=True, timeout=60, **kwargs)
        return Run(completed)

    return run_tool


@pytest.fixture(scope="session")
def read_npy(run, tmp_path_factory):
    """Runs `velkor read ARGS -o X.npy` and returns the array; fails on a non-zero exit."""
    folder = tmp_path_factory.mktemp("reads")
    counter = iter(range(10**9))

    def read(*args):
        out = folder / f"read{next(counter)}.npy"
        result = run("read", *args, "-o", out)
        assert result.status == 0, f"velkor read {' '.join(map(str, args))}: {result.stderr}"
        array = np.load(out)
        out.unlink()
        return array

    return read


@pytest.fixture(scope="session")
def test_files(tmp_path_factory):
    """The folder of written NITF files and its manifest."""
    maker = _tool("VELKOR_MAKE_TEST_FILES")
    folder = tmp_path_factory.mktemp("nitf")
    subprocess.run([maker, str(folder)], check=True, timeout=60)
    with open(folder / "manifest.json") as f:
        manifest = json.load(f)
    return folder, manifest


def raw_bits(array):
    """The stored bit patterns of an array as native unsigned integers of its width."""
    if array.dtype == np.bool_:
        return array.astype(np.uint8)
    native = array.astype(array.dtype.newbyteorder("="))
    return native.view(f"u{array.dtype.itemsize}")
