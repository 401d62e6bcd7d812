# tests/cli/test_gdal_crosscheck.py
#
# `velkor read` against two oracles, whole, as a window and decimated:
#   - every file of the test set (the NITF writer around fixture-writer data,
#     every IMODE, many depths and pixel types) must give exactly the
#     fixture's own stored bit patterns, and, for the layouts GDAL reads
#     (manifest "gdal"), exactly GDAL's array too (GDAL's 12-bit values
#     nibble-rotated back first: GDAL returns a stored 0x123 as 0x312);
#   - files written by GDAL's own NITF driver (several pixel types, band
#     counts and block sizes) must give exactly GDAL's array.
import numpy as np
import pytest

from conftest import raw_bits

def regions(rows, cols):
    """(arguments, numpy slices) pairs: whole, a window across block edges,
    decimated, decimated from an offset, and one row by one column."""
    r0, r1, c0, c1 = rows // 7, rows * 2 // 3, cols // 3, cols * 4 // 5
    return [
        ((), (slice(None), slice(None))),
        (("--rows", f"{r0}:{r1 + 1}", "--cols", f"{c0}:{c1 + 1}"), (slice(r0, r1 + 1), slice(c0, c1 + 1))),
        (("--rows", "::3", "--cols", "::4"), (slice(None, None, 3), slice(None, None, 4))),
        (("--rows", "5::7", "--cols", f"1:{cols - 1}:5"), (slice(5, None, 7), slice(1, cols - 1, 5))),
        (("--rows", "-1", "--cols", f"{c0}"), (slice(-1, None), slice(c0, c0 + 1))),
    ]


def test_files_give_the_fixture_and_gdal_arrays(test_files, read_npy, gdal_read, undo_gdal_rotation):
    folder, manifest = test_files
    gdal_checked = []
    for case in manifest["images"]:
        name, bits = case["name"], case["bits"]
        mask = np.uint64((1 << bits) - 1 if bits < 64 else 2**64 - 1)
        expected = np.load(folder / case["expected"]) & mask
        oracle = None
        if case["gdal"] != "none":
            oracle = raw_bits(gdal_read(folder / case["file"], case["image"])).astype(np.uint64) & mask
            if case["gdal"] == "rotated12":
                oracle = undo_gdal_rotation(oracle)
            # GDAL and the fixture agree before either is compared with the tool.
            assert np.array_equal(oracle, expected), f"{name}: GDAL and the fixture disagree"
            gdal_checked.append(name)
        for args, (rows, cols) in regions(case["rows"], case["cols"]):
            got = read_npy(folder / case["file"], "--image", case["image"], *args)
            got_bits = raw_bits(got).astype(np.uint64)
            want = expected[rows, cols, :]
            assert got.shape == want.shape, f"{name} {args}"
            assert np.array_equal(got_bits, want), f"{name} {args}: differs from the fixture"
            if oracle is not None:
                assert np.array_equal(got_bits, oracle[rows, cols, :]), f"{name} {args}: differs from GDAL"
    # The verdicts in the manifest name real GDAL checks in every IMODE.
    assert {n[0] for n in gdal_checked if n[1] == "_"} == {"B", "P", "R", "S"}


# GDAL's NITF writer: pixel type, bands, block size (None: one block).
GDAL_WRITTEN = [
    ("Byte", 1, None),
    ("Byte", 3, (32, 16)),
    ("UInt16", 1, (64, 64)),
    ("Int16", 3, (24, 40)),
    ("UInt32", 2, (50, 30)),
    ("Int32", 1, (16, 16)),
    ("Float32", 3, (48, 32)),
    ("Float64", 2, (40, 24)),
]


@pytest.fixture(scope="module")
def gdal_written(tmp_path_factory):
    gdal = pytest.importorskip("osgeo.gdal")
    gdal.UseExceptions()
    folder = tmp_path_factory.mktemp("gdal_written")
    rng = np.random.default_rng(20240101)
    files = []
    rows, cols = 77, 101  # edge blocks in both directions for every block size above
    for type_name, bands, block in GDAL_WRITTEN:
        gdal_type = getattr(gdal, "GDT_" + type_name)
        dtype = np.dtype(gdal.GetDataTypeName(gdal_type).lower().replace("byte", "uint8"))
        options = ["IC=NC"]
        if block:
            options += [f"BLOCKXSIZE={block[0]}", f"BLOCKYSIZE={block[1]}"]
        path = folder / f"gdal_{type_name}_{bands}.ntf"
        ds = gdal.GetDriverByName("NITF").Create(str(path), cols, rows, bands, gdal_type, options=options)
        for b in range(bands):
            if dtype.kind == "f":
                data = rng.normal(0, 1000, (rows, cols)).astype(dtype)
            else:
                info = np.iinfo(dtype)
                data = rng.integers(info.min, info.max, (rows, cols), dtype=dtype, endpoint=True)
            ds.GetRasterBand(b + 1).WriteArray(data)
        ds = None
        files.append((path, dtype))
    return files


def test_files_written_by_gdal_read_as_gdal_reads_them(gdal_written, read_npy, run, gdal_read):
    for path, dtype in gdal_written:
        want = gdal_read(path)
        assert want.dtype == dtype
        info = run("info", path)
        assert "readable" in info.stdout and "not readable" not in info.stdout, info.stdout
        for args, (rows, cols) in regions(*want.shape[:2]):
            got = read_npy(path, *args, "--byte-order", "file")
            # With --byte-order file, multi-byte samples come big-endian, as the file stores them.
            expected_order = "|" if dtype.itemsize == 1 else ">"
            assert got.dtype.str == expected_order + dtype.str[1:], f"{path.name}: {got.dtype.str}"
            assert np.array_equal(raw_bits(got), raw_bits(want[rows, cols, :])), f"{path.name} {args}"


def test_gdal_write_array_of_a_default_npy_writes_the_right_geotiff(gdal_written, read_npy, gdal_read, tmp_path):
    # A consumer that takes the buffer as it is (GDAL's WriteArray) gets the
    # values, not their byte-swapped images, from the tool's default output.
    from osgeo import gdal, gdal_array as numpy_types
    for path, dtype in gdal_written:
        if dtype.itemsize == 1:
            continue
        array = read_npy(path)
        assert array.dtype.isnative, f"{path.name}: {array.dtype.str}"
        tif = tmp_path / (path.stem + ".tif")
        gdal_type = numpy_types.NumericTypeCodeToGDALTypeCode(array.dtype.newbyteorder("="))
        ds = gdal.GetDriverByName("GTiff").Create(str(tif), array.shape[1], array.shape[0], array.shape[2], gdal_type)
        for b in range(array.shape[2]):
            ds.GetRasterBand(b + 1).WriteArray(array[:, :, b])
        ds = None
        assert np.array_equal(raw_bits(gdal_read(tif)), raw_bits(gdal_read(path))), path.name
