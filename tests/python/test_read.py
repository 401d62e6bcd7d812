# tests/python/test_read.py
#
# velkor.read against what was written and against GDAL: every dtype in
# every interleave mode, both byte orders, files written by GDAL's own NITF
# writer, slices with numpy's rules, several image segments, and info.
import numpy as np
import pytest

import velkor
from conftest import DTYPE_CASES, MODES, case_id
from nitf_writer import ImageSegment, raw_patterns, write_nitf

MULTI_BYTE_COPIED = [c for c in DTYPE_CASES if c[0] in (16, 32, 64)]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("case", DTYPE_CASES, ids=case_id)
def test_every_dtype_and_mode_gives_the_stored_samples(written_image, case, mode):
    bits, pvtype, dtype = case
    path, patterns = written_image(bits, pvtype, mode)
    array = velkor.read(path)
    assert array.dtype == np.dtype(dtype)
    assert array.shape == patterns.shape
    assert array.flags.f_contiguous
    np.testing.assert_array_equal(raw_patterns(array, bits), patterns)


@pytest.mark.parametrize("case", MULTI_BYTE_COPIED, ids=case_id)
def test_byteorder_file_keeps_the_big_endian_samples(written_image, case):
    bits, pvtype, dtype = case
    path, patterns = written_image(bits, pvtype, "P")
    stored = velkor.read(path, byteorder="file")
    native = velkor.read(path, byteorder="native")
    assert stored.dtype == np.dtype(">" + dtype)
    assert native.dtype == np.dtype("=" + dtype)
    # The same values either way; the file-order array holds the file's bytes.
    np.testing.assert_array_equal(raw_patterns(stored, bits), patterns)
    assert stored.tobytes(order="F") == native.byteswap().tobytes(order="F")
    with open(path, "rb") as f:
        f.seek(velkor.info(path)["images"][0]["data_offset"])
        first_block_row = f.read(24 * 3 * bits // 8)  # mode P: pixel after pixel, bands together
    assert stored[0, :24, :].tobytes(order="C") == first_block_row


@pytest.mark.parametrize("case", [c for c in DTYPE_CASES if c[0] not in (16, 32, 64)], ids=case_id)
def test_unpacked_and_single_byte_samples_ignore_byteorder(written_image, case):
    bits, pvtype, dtype = case
    path, patterns = written_image(bits, pvtype, "S")
    stored = velkor.read(path, byteorder="file")
    assert stored.dtype == np.dtype(dtype) and stored.dtype.byteorder in "=|"
    np.testing.assert_array_equal(raw_patterns(stored, bits), patterns)


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("case", [c for c in DTYPE_CASES if c[0] in (8, 16, 32) or c[1] == "R"], ids=case_id)
def test_gdal_reads_the_same_array(written_image, case, mode, gdal_read):
    bits, pvtype, _ = case
    path, _ = written_image(bits, pvtype, mode)
    expected = gdal_read(path)
    array = velkor.read(path)
    # GDAL gives 8-bit SI as unsigned bytes: compare the stored bits.
    np.testing.assert_array_equal(raw_patterns(array, bits), raw_patterns(expected, bits))


def test_gdal_agrees_on_12_bit_samples_up_to_its_nibble_rotation(written_image, gdal_read, undo_gdal_rotation):
    # GDAL returns a stored 0x123 as 0x312; the module unpacks most significant bit first.
    path, patterns = written_image(12, "INT", "B", shape=(40, 48, 3), block=(16, 24))
    array = velkor.read(path).astype(np.uint64)
    np.testing.assert_array_equal(array, undo_gdal_rotation(gdal_read(path)))
    np.testing.assert_array_equal(array, patterns)


def test_gdal_agrees_on_1_bit_single_block_images(written_image, gdal_read):
    # GDAL reads 1-bit images of one block only.
    path, _ = written_image(1, "B", "B", shape=(29, 45, 2), block=(0, 0))
    np.testing.assert_array_equal(velkor.read(path), gdal_read(path).astype(bool))


GDAL_TYPES = ["Byte", "UInt16", "Int16", "UInt32", "Int32", "Float32", "Float64"]


@pytest.mark.parametrize("type_name", GDAL_TYPES)
def test_files_written_by_gdal(tmp_path, type_name, gdal_read):
    from osgeo import gdal

    gdal.UseExceptions()
    data_type = gdal.GetDataTypeByName(type_name)
    rng = np.random.default_rng(7)
    dtype = np.dtype(gdal.GetDataTypeName(data_type).lower().replace("byte", "uint8"))
    values = rng.integers(0, 256, size=(3, 70, 90)).astype(dtype) * 251 - 1000 * (dtype.kind != "u")
    values = values.astype(dtype)
    path = str(tmp_path / f"gdal_{type_name}.ntf")
    dataset = gdal.GetDriverByName("NITF").Create(path, 90, 70, 3, data_type, ["BLOCKXSIZE=32", "BLOCKYSIZE=24"])
    for band in range(3):
        dataset.GetRasterBand(band + 1).WriteArray(values[band])
    dataset = None
    segment = velkor.info(path)["images"][0]
    assert (segment["block_width"], segment["block_height"], segment["imode"]) == (32, 24, "B")
    expected = np.moveaxis(values, 0, -1)
    for byteorder in ("native", "file"):
        array = velkor.read(path, byteorder=byteorder)
        np.testing.assert_array_equal(array, expected)
        np.testing.assert_array_equal(array, gdal_read(path))


SLICES = [
    ("all", slice(None), slice(None)),
    ("window across blocks", slice(5, 30), slice(20, 50)),
    ("negative start and stop", slice(-20, -3), slice(-53, -1)),
    ("steps", slice(None, None, 3), slice(1, None, 5)),
    ("negative start with step", slice(-30, None, 7), slice(None, -10, 4)),
    ("step larger than the image", slice(2, None, 1000), slice(None, None, 10**12)),
    ("stops past the end", slice(30, 10**9), slice(-10**9, 10**9, 2)),
    ("one row, one column", slice(36, 37), slice(0, 1)),
    ("numpy integers", slice(np.int64(3), np.int32(20), np.int16(2)), slice(None)),
]


@pytest.mark.parametrize("mode", "BR")
@pytest.mark.parametrize("story,rows,cols", SLICES, ids=[s[0] for s in SLICES])
def test_slices_follow_numpy(written_image, mode, story, rows, cols):
    path, _ = written_image(16, "SI", mode)
    whole = velkor.read(path)
    window = velkor.read(path, rows=rows, cols=cols)
    expected = whole[rows, cols, :]
    assert window.shape == expected.shape, story
    assert window.flags.f_contiguous
    np.testing.assert_array_equal(window, expected)


@pytest.mark.parametrize("rows,cols", [(slice(5, 5), slice(None)), (slice(None), slice(60, None)),
                                       (slice(-1, 0), slice(3, 1))])
def test_empty_selections_give_empty_arrays_of_the_right_dtype(written_image, rows, cols):
    path, _ = written_image(12, "SI", "B")
    array = velkor.read(path, rows=rows, cols=cols)
    whole = velkor.read(path)
    assert array.shape == whole[rows, cols, :].shape and array.size == 0
    assert array.dtype == whole.dtype


@pytest.mark.parametrize("rows,cols", [(slice(None, None, 0), None), (None, slice(None, None, -1)),
                                       (slice(10, 0, -2), None)])
def test_steps_below_one_raise_before_any_read(rows, cols):
    # The path does not exist: a read would raise velkor.Error, not ValueError.
    with pytest.raises(ValueError, match="step must be at least 1"):
        velkor.read("/nonexistent/file.ntf", rows=rows, cols=cols)


@pytest.mark.parametrize("rows", [3, [1, 2], slice(0.5, 3), slice("a", None)])
def test_non_slices_are_refused(written_image, rows):
    path, _ = written_image(8, "INT")
    with pytest.raises(TypeError):
        velkor.read(path, rows=rows)


def test_several_image_segments_are_read_by_number(tmp_path, gdal_read):
    rng = np.random.default_rng(3)
    first = rng.integers(0, 256, size=(20, 30, 3), dtype=np.uint64)
    second = rng.integers(0, 2**16, size=(41, 17, 1), dtype=np.uint64)
    third = rng.integers(0, 2**12, size=(9, 64, 2), dtype=np.uint64)
    path = write_nitf(str(tmp_path / "three.ntf"), [
        ImageSegment(first, 8, "INT", "P", (16, 16), iid1="FIRST"),
        ImageSegment(second, 16, "SI", "B", (32, 0), iid1="SECOND"),
        ImageSegment(third, 12, "INT", "S", (0, 24), iid1="THIRD"),
    ])
    for number, patterns, bits in ((1, first, 8), (2, second, 16), (3, third, 12)):
        np.testing.assert_array_equal(raw_patterns(velkor.read(path, image=number), bits), patterns)
    np.testing.assert_array_equal(gdal_read(path, image=2).astype(np.uint16), second[:, :, 0:1].astype(np.uint16))
    with pytest.raises(velkor.Error) as raised:
        velkor.read(path, image=4)
    assert raised.value.identifier == "nitf:imageNumber"


def test_info_lists_each_segment_with_its_layout(tmp_path):
    patterns = np.random.default_rng(5).integers(0, 2**12, size=(37, 53, 3), dtype=np.uint64)
    path = write_nitf(str(tmp_path / "info.ntf"), [
        ImageSegment(patterns, 16, "SI", "R", (16, 24), iid1="ONE"),
        ImageSegment(patterns[:, :, :1], 12, "INT", "R", (0, 5), iid1="TWO"),
    ])
    one, two = velkor.info(path)["images"]
    assert (one["number"], one["iid1"], one["rows"], one["cols"], one["bands"]) == (1, "ONE", 37, 53, 3)
    assert (one["nbpp"], one["pvtype"], one["imode"], one["ic"]) == (16, "SI", "R", "NC")
    assert (one["block_width"], one["block_height"], one["blocks_per_row"], one["blocks_per_column"]) == (24, 16, 3, 3)
    assert one["readable"] and one["refusal"] is None and one["missing_bytes"] == 0
    assert one["layout"] == {
        "filename": path, "imageWidth": 53.0, "imageHeight": 37.0, "samplesPerPixel": 3.0, "bitsPerSample": 16.0,
        "planarConfiguration": "R", "offsetStart": float(one["data_offset"]), "tileWidth": 24.0,
        "tileHeight": 16.0, "pixelType": 2.0,
    }
    # One band of 12-bit rows 5 samples wide: the whole-width block (0000) is 53 wide, and
    # a single band is read as one stream in mode B.
    assert (two["block_width"], two["block_height"]) == (5, 37)
    assert two["layout"]["planarConfiguration"] == "B" and two["layout"]["tileHeight"] == 37.0
    assert two["data_offset"] == one["data_offset"] + one["data_length"] + 439
    np.testing.assert_array_equal(velkor.read(path, image=2), patterns[:, :, :1])
