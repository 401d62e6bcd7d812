# tests/python/test_read_layout.py
#
# velkor.read_layout hands the module exactly the values it is given: NaN
# and infinities reach the module's own conversion (NaN and infinite
# numbers become 0, an infinite stop the last index), negative starts keep
# the module's meaning, and raw files that are not NITF are read through
# their layout alone, in either stored byte order.
import math

import numpy as np
import pytest

import velkor
from nitf_writer import ImageSegment, raw_patterns

JUNK = 37


@pytest.fixture
def raw_file(tmp_path):
    """Blocked 16-bit data at offset 37 of a file with no header, and its layout."""
    patterns = np.random.default_rng(11).integers(0, 2**16, size=(30, 41, 2), dtype=np.uint64)
    segment = ImageSegment(patterns, 16, "INT", "S", (16, 16))
    path = tmp_path / "raw.bin"
    path.write_bytes(b"\xee" * JUNK + segment.data() + b"\xee" * 29)
    layout = {"filename": str(path), "imageWidth": 41, "imageHeight": 30, "samplesPerPixel": 2,
              "bitsPerSample": 16, "planarConfiguration": "S", "offsetStart": JUNK, "tileWidth": 16,
              "tileHeight": 16, "pixelType": 1}
    return layout, patterns


def axis(start, incr, stop):
    return {"start": start, "incr": incr, "stop": stop}


def test_the_layout_alone_reads_a_headerless_file(raw_file):
    layout, patterns = raw_file
    np.testing.assert_array_equal(raw_patterns(velkor.read_layout(layout), 16), patterns)


REGIONS = [
    # (story, rows axis, cols axis, expected rows, expected cols)
    ("infinite stops are the last index", axis(0, 1, math.inf), axis(0, 1, math.inf), slice(None), slice(None)),
    ("infinite and NaN starts become 0", axis(-math.inf, 1, math.inf), axis(math.nan, 2, math.inf),
     slice(None), slice(0, None, 2)),
    ("a NaN stop becomes 0", axis(0, 1, math.nan), axis(3, 1, 7), slice(0, 1), slice(3, 8)),
    ("-1 as start clamps to the last index", axis(-1, 1, math.inf), axis(0, 1, math.inf),
     slice(29, 30), slice(None)),
    ("fractions truncate toward zero", axis(2.9, 2.5, 7.99), axis(0.5, 1, 40.2), slice(2, 8, 2), slice(0, 41)),
    ("a large stop clamps, one past 64 bits is 0", axis(5, 10, 1e9), axis(0, 7, 1e300),
     slice(5, None, 10), slice(0, 1)),
]


@pytest.mark.parametrize("story,rows,cols,want_rows,want_cols", REGIONS, ids=[r[0] for r in REGIONS])
def test_region_values_pass_through_as_they_are(raw_file, story, rows, cols, want_rows, want_cols):
    layout, patterns = raw_file
    array = velkor.read_layout(layout, [rows, cols])
    np.testing.assert_array_equal(raw_patterns(array, 16), patterns[want_rows, want_cols, :], err_msg=story)


def test_layout_nan_and_inf_reach_the_module(raw_file):
    layout, patterns = raw_file
    # A NaN or infinite offset is offset 0: the junk in front is read as samples.
    for bad in (math.nan, math.inf, -math.inf):
        shifted = velkor.read_layout(dict(layout, offsetStart=bad), byteorder="file")
        direct = velkor.read_layout(dict(layout, offsetStart=0), byteorder="file")
        assert shifted.tobytes(order="F") == direct.tobytes(order="F")
        assert shifted[0, 0, 0] == 0xEEEE
    # A NaN width is width 0: an empty array of the right dtype.
    empty = velkor.read_layout(dict(layout, imageWidth=math.nan))
    assert empty.shape == (30, 0, 2) and empty.dtype == np.uint16
    with pytest.raises(velkor.Error, match="0 bits") as raised:
        velkor.read_layout(dict(layout, bitsPerSample=math.nan))
    assert raised.value.identifier == "vekrol:unsupportedBitDepth"


def test_stored_little_endian_samples(tmp_path):
    values = np.random.default_rng(2).integers(0, 2**32, size=(9, 13), dtype=np.uint64).astype(np.uint32)
    path = tmp_path / "little.bin"
    path.write_bytes(values.astype("<u4").tobytes())  # one block, row after row
    layout = {"filename": str(path), "imageWidth": 13, "imageHeight": 9, "samplesPerPixel": 1,
              "bitsPerSample": 32, "planarConfiguration": "B", "offsetStart": 0, "tileWidth": 13,
              "tileHeight": 9, "pixelType": 1}
    as_stored = velkor.read_layout(layout, stored="little", byteorder="file")
    assert as_stored.dtype == np.dtype("<u4")
    np.testing.assert_array_equal(as_stored[:, :, 0], values)
    native = velkor.read_layout(layout, stored="little")
    assert native.dtype == np.dtype("=u4")
    np.testing.assert_array_equal(native[:, :, 0], values)
    big = velkor.read_layout(layout, byteorder="file")
    assert big.dtype == np.dtype(">u4")
    np.testing.assert_array_equal(big[:, :, 0], values.byteswap())


def test_python_values_map_to_host_arrays(raw_file):
    layout, patterns = raw_file
    numpy_scalars = {k: (np.float32(v) if i % 2 else np.int64(v)) if not isinstance(v, str) else v
                     for i, (k, v) in enumerate(layout.items())}
    np.testing.assert_array_equal(raw_patterns(velkor.read_layout(numpy_scalars), 16), patterns)
    # A tuple of dicts is a structure array too, and elements past the second are never read.
    region = (axis(1, 1, 3), axis(2, 1, 4), {"unrelated": "x"})
    np.testing.assert_array_equal(raw_patterns(velkor.read_layout(layout, region), 16), patterns[1:4, 2:5])
    # A one-element list of numbers is a 1 x 1 numeric array, which is a scalar.
    np.testing.assert_array_equal(velkor.read_layout(dict(layout, tileWidth=[16.0])), velkor.read_layout(layout))
    for value in (True, np.bool_(False)):
        with pytest.raises(velkor.Error) as raised:
            velkor.read_layout(dict(layout, pixelType=value))
        assert raised.value.identifier == "hz:notNumericScalar"
        assert "logical" in raised.value.message
