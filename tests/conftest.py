# tests/conftest.py
#
# What the binding's tests (tests/python) and the tool's end-to-end tests
# (tests/cli) share: the sample folder, GDAL as the independent reader, the
# undo of GDAL's 12-bit nibble rotation, and the exit status of a run in
# which every test was skipped.
# GDAL is used where a test reads with it (skipped without); VELKOR_SAMPLES
# comes from ctest, which sets it from the CMake setting of the same name.
# Easy to get wrong: these are fixtures, found by pytest; `from conftest
# import ...` in a test module reaches the conftest.py of the module's own
# folder, never this one.
import os

import numpy as np
import pytest

# ctest's SKIP_RETURN_CODE of every pytest suite (CMakeLists.txt sets the same value).
ALL_SKIPPED_EXIT_CODE = 77

_outcomes = {"passed": 0, "skipped": 0}


def pytest_runtest_logreport(report):
    if report.skipped:
        _outcomes["skipped"] += 1
    elif report.passed and report.when == "call":
        _outcomes["passed"] += 1


def pytest_sessionfinish(session, exitstatus):
    # A run that skipped everything (no samples, no GDAL) is not a pass: ctest shows it as skipped.
    if exitstatus == 0 and _outcomes["skipped"] and not _outcomes["passed"]:
        session.exitstatus = ALL_SKIPPED_EXIT_CODE


@pytest.fixture(scope="session")
def samples_dir():
    """The folder of real NITF samples; the test is skipped when it is absent."""
    folder = os.environ.get("VELKOR_SAMPLES", "")
    if not folder:
        pytest.skip("VELKOR_SAMPLES is not set (run the tests through ctest)")
    if not os.path.isdir(folder):
        pytest.skip(f"the sample folder '{folder}' is absent (configure with -DVELKOR_SAMPLES=...)")
    return folder


@pytest.fixture(scope="session")
def gdal_read():
    """A function giving GDAL's array of image `image` (1-based) of a file, as (rows, cols, bands)."""
    gdal = pytest.importorskip("osgeo.gdal")
    gdal.UseExceptions()

    def read(path, image=1):
        name = str(path) if image == 1 else f"NITF_IM:{image - 1}:{path}"
        dataset = gdal.Open(name)
        array = dataset.ReadAsArray()
        dataset = None  # closes the file
        return np.moveaxis(array[None] if array.ndim == 2 else array, 0, -1)

    return read


@pytest.fixture(scope="session")
def undo_gdal_rotation():
    """A function giving the stored 12-bit values back from GDAL's: GDAL returns a stored 0x123 as 0x312."""

    def undo(values):
        v = np.asarray(values)
        return ((v & 0xFF) << 4) | (v >> 8)

    return undo
