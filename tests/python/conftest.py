# tests/python/conftest.py
#
# Shared fixtures of the binding's tests: NITF files written by the test
# writer (nitf_writer.py) from random stored bit patterns, and the optional
# command-line tool. The sample folder and GDAL's reader come from
# tests/conftest.py.
# Run with PYTHONPATH pointing at the build tree's python/ folder (ctest
# does this).
import os

import numpy as np
import pytest

from nitf_writer import ImageSegment, write_nitf

try:
    import velkor  # noqa: F401
except ImportError as error:  # pragma: no cover - a setup problem, not a test result
    raise ImportError("velkor is not importable: set PYTHONPATH to the build tree's python/ folder "
                      f"(for example build/release/python): {error}") from error

# Each dtype the module can give: (bits, PVTYPE, dtype of a native read).
DTYPE_CASES = [
    (1, "B", "?"),
    (3, "INT", "u1"),
    (5, "SI", "i1"),
    (8, "INT", "u1"),
    (8, "SI", "i1"),
    (12, "INT", "u2"),
    (12, "SI", "i2"),
    (16, "INT", "u2"),
    (16, "SI", "i2"),
    (24, "SI", "i4"),
    (24, "INT", "u4"),
    (32, "INT", "u4"),
    (32, "SI", "i4"),
    (32, "R", "f4"),
    (64, "INT", "u8"),
    (64, "SI", "i8"),
    (64, "R", "f8"),
]
MODES = "BSPR"


def case_id(case):
    bits, pvtype, _ = case
    return f"{bits}{pvtype}"


def random_patterns(shape, bits, seed):
    """Stored bit patterns of every value a `bits`-bit sample can hold, NaN payloads included."""
    rng = np.random.default_rng(seed)
    words = rng.integers(0, 2**64, size=shape, dtype=np.uint64, endpoint=False)
    return words >> np.uint64(64 - bits) if bits < 64 else words


@pytest.fixture
def written_image(tmp_path):
    """Writes a random image and returns (path, patterns); edge blocks on both axes by default."""
    counter = iter(range(10**6))

    def write(bits, pvtype, mode="B", shape=(37, 53, 3), block=(16, 24), seed=None):
        number = next(counter)
        patterns = random_patterns(shape, bits, seed if seed is not None else 1000 + number)
        path = write_nitf(str(tmp_path / f"image{number}.ntf"), ImageSegment(patterns, bits, pvtype, mode, block))
        return path, patterns

    return write


@pytest.fixture(scope="session")
def cli():
    tool = os.environ.get("VELKOR_CLI")
    if not tool or not os.path.exists(tool):
        pytest.skip("the command-line tool is not built (VELKOR_CLI is not set)")
    return tool


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))
