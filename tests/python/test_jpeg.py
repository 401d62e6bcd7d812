# tests/python/test_jpeg.py
#
# JPEG-compressed images (IC C3, M3), decoded beside the module: the real
# samples and files GDAL writes here give GDAL's own ReadAsArray, whole, as
# windows, stepped, with band choices and in every order, and the same
# arrays as the same reads of an uncompressed copy of the decoded image;
# damaged streams fail with codec:badJpeg naming the image and the block.
# A reader would get wrong: GDAL gives a YCbCr stream as RGB, and so does
# velkor; the comparisons are exact, not within a tolerance.
import os

import numpy as np
import pytest

import velkor
from nitf_writer import ImageSegment, write_nitf

SAMPLES = [("c3_gray8.ntf", 1), ("c3_rgb8.ntf", 1), ("m3_gray8.ntf", 1), ("U_1123A.NTF", 4), ("U_1123A.NTF", 5),
           ("c3_gray12_oneblock.ntf", 1)]  # a 12-bit stream in NBPP 16: uint16

# (rows, cols, bands) selections; None for everything.
SELECTIONS = [
    (None, None, None),
    (slice(100, 371), slice(250, 701), None),
    (slice(3, None, 7), slice(1, None, 5), None),
    (slice(-40, None), slice(0, 1), [1]),
    (slice(200, 260, 3), slice(None, None, 256), "last-first"),
]


def picked(whole, rows, cols, bands):
    out = whole[rows or slice(None), cols or slice(None), :]
    return out if bands is None else out[:, :, [b - 1 for b in bands]]


def band_list(selection, count):
    return list(range(count, 0, -1)) if selection == "last-first" else selection


def check_every_read(path, image, expected, reference_path=None):
    """Every selection and order of `path` gives `expected` sliced (and the same as `reference_path`)."""
    for rows, cols, bands in SELECTIONS:
        bands = band_list(bands, expected.shape[2])
        want = picked(expected, rows, cols, bands)
        for order in ("F", "C", "bands"):
            got = velkor.read(path, image=image, rows=rows, cols=cols, bands=bands, order=order)
            got = np.moveaxis(got, 0, -1) if order == "bands" else got
            assert got.dtype == expected.dtype
            np.testing.assert_array_equal(got, want, err_msg=f"{rows} {cols} {bands} {order}")
            if reference_path:
                plain = velkor.read(reference_path, rows=rows, cols=cols, bands=bands, order=order)
                np.testing.assert_array_equal(np.moveaxis(plain, 0, -1) if order == "bands" else plain, want)


def uncompressed_copy(path, pixels, block, mode):
    write_nitf(path, [ImageSegment(pixels, 8 * pixels.dtype.itemsize, "INT", mode=mode, block=block)])
    return str(path)


def block_of(path, image):
    segment = velkor.info(path)["images"][image - 1]
    assert segment["layout"] is None  # the module would read the compressed bytes as pixels
    return segment["block_height"], segment["block_width"]


@pytest.mark.parametrize("name, image", SAMPLES)
def test_samples_give_gdals_pixels_and_those_of_an_uncompressed_copy(samples_dir, gdal_read, tmp_path, name, image):
    path = os.path.join(samples_dir, name)
    if not os.path.exists(path):
        pytest.skip(f"{name} is not in the sample folder")
    expected = gdal_read(path, image)
    copy = uncompressed_copy(tmp_path / "plain.ntf", expected, block_of(path, image), "B")
    check_every_read(path, image, expected, copy)
    with velkor.open(path) as opened:
        np.testing.assert_array_equal(opened.images[image - 1].read(), expected)


@pytest.fixture(scope="module")
def gdal():
    gdal = pytest.importorskip("osgeo.gdal")
    gdal.UseExceptions()
    return gdal


def gdal_written(gdal, path, pixels, ic, block, extra=()):
    rows, cols, bands = pixels.shape
    options = [f"IC={ic}", f"BLOCKXSIZE={block[1]}", f"BLOCKYSIZE={block[0]}", "QUALITY=75", *extra]
    source = gdal.GetDriverByName("MEM").Create("", cols, rows, bands, gdal.GDT_Byte)
    for b in range(bands):
        source.GetRasterBand(b + 1).WriteArray(pixels[:, :, b])
    gdal.GetDriverByName("NITF").CreateCopy(str(path), source, options=options)
    return str(path)


def scene(rows, cols, bands, seed):
    """Smooth gradients with noise: what a JPEG encoder meets in imagery, every block different."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:cols]
    planes = [(x * (b + 1) + y * 2 + 40 * np.sin(x / 17.0 + b) * np.cos(y / 23.0)) % 256 for b in range(bands)]
    return (np.stack(planes, axis=-1) + rng.integers(0, 24, (rows, cols, bands))).clip(0, 255).astype(np.uint8)


# (rows, cols, bands, block (rows, cols)): edge blocks partly outside the image, one block, tall and wide blocks.
WRITTEN = [
    (300, 500, 1, (128, 128)),
    (257, 129, 1, (64, 256)),
    (100, 90, 1, (256, 256)),
    (260, 300, 3, (128, 64)),
    (64, 64, 3, (64, 64)),
]


@pytest.mark.parametrize("ic", ["C3", "M3"])
@pytest.mark.parametrize("rows, cols, bands, block", WRITTEN)
def test_files_gdal_writes_read_as_gdal_reads_them(gdal, gdal_read, tmp_path, ic, rows, cols, bands, block):
    path = gdal_written(gdal, tmp_path / "written.ntf", scene(rows, cols, bands, rows + cols), ic, block)
    expected = gdal_read(path)
    assert expected.shape == (rows, cols, bands)
    check_every_read(path, 1, expected)


@pytest.fixture
def threads():
    """velkor.set_threads for one test, then back to the default."""
    yield velkor.set_threads
    velkor.set_threads(0)


@pytest.mark.parametrize("count", [2, 3, 8])
def test_a_block_decoded_in_slices_between_restart_markers_reads_as_gdal(gdal, gdal_read, tmp_path, threads, count):
    """Fewer blocks than threads: each block is cut at its restart markers and decoded on several threads."""
    threads(count)
    one_block = gdal_written(gdal, tmp_path / "one.ntf", scene(300, 260, 1, 9), "C3", (512, 512))
    check_every_read(one_block, 1, gdal_read(one_block))
    two_blocks = gdal_written(gdal, tmp_path / "two.ntf", scene(200, 400, 1, 4), "M3", (200, 200))
    check_every_read(two_blocks, 1, gdal_read(two_blocks))
    colour = gdal_written(gdal, tmp_path / "rgb.ntf", scene(290, 250, 3, 6), "C3", (512, 512))  # YCbCr, chroma 2 x 2
    check_every_read(colour, 1, gdal_read(colour))


def test_a_damaged_slice_fails_as_the_whole_block_does(gdal, tmp_path, threads):
    path = gdal_written(gdal, tmp_path / "one.ntf", scene(256, 256, 1, 2), "C3", (256, 256))
    data = open(path, "rb").read()
    sos = data.find(b"\xff\xda")
    restarts = [i for i in range(sos, len(data) - 1) if data[i] == 0xFF and 0xD0 <= data[i + 1] <= 0xD7]
    assert len(restarts) == 31  # an interval per row of MCUs

    def garble(d):  # the interval after the 20th marker holds runs of 1 bits, no Huffman code
        d[restarts[19] + 2 : restarts[20]] = b"\xfe" * (restarts[20] - restarts[19] - 2)

    damaged = spoiled_copy(path, tmp_path, garble)
    for count in (1, 4):
        threads(count)
        velkor.read(damaged, rows=slice(0, 128))  # the rows before it are sound
        with pytest.raises(velkor.Error) as raised:
            velkor.read(damaged)
        assert raised.value.identifier == "codec:badJpeg" and "image 1, JPEG block 0: " in str(raised.value)


def test_twelve_bit_byte_orders_are_those_of_an_uncompressed_copy(samples_dir, gdal_read, tmp_path):
    """Decoded samples have no stored order: "file" gives NITF's big-endian, as the copy does."""
    path = os.path.join(samples_dir, "c3_gray12_oneblock.ntf")
    if not os.path.exists(path):
        pytest.skip("c3_gray12_oneblock.ntf is not in the sample folder")
    expected = gdal_read(path)
    copy = uncompressed_copy(tmp_path / "plain.ntf", expected, block_of(path, 1), "B")
    for byteorder in ("native", "file"):
        for order in ("F", "C", "bands"):
            got = velkor.read(path, rows=slice(5, 600, 2), byteorder=byteorder, order=order)
            plain = velkor.read(copy, rows=slice(5, 600, 2), byteorder=byteorder, order=order)
            assert got.dtype == plain.dtype and got.flags.f_contiguous == plain.flags.f_contiguous, (byteorder, order)
            assert got.dtype.byteorder in ("=", "|") if byteorder == "native" else got.dtype.str == ">u2"
            np.testing.assert_array_equal(got, plain, err_msg=f"{byteorder} {order}")


def spoiled_copy(path, tmp_path, change):
    data = bytearray(open(path, "rb").read())
    change(data)
    out = tmp_path / "spoiled.ntf"
    out.write_bytes(bytes(data))
    return str(out)


def test_damaged_streams_fail_naming_image_and_block(gdal, tmp_path):
    path = gdal_written(gdal, tmp_path / "good.ntf", scene(256, 256, 1, 3), "C3", (128, 128))
    data = open(path, "rb").read()
    sos = [i for i in range(len(data) - 1) if data[i] == 0xFF and data[i + 1] == 0xDA]
    assert len(sos) == 4

    def break_frame(d):  # the third block's SOF0 claims 12-bit precision
        sof = d.find(b"\xff\xc0", sos[1])
        d[sof + 4] = 12

    damaged = spoiled_copy(path, tmp_path, break_frame)
    velkor.read(damaged, rows=slice(0, 128))  # blocks 0 and 1 are sound
    with pytest.raises(velkor.Error) as raised:
        velkor.read(damaged)
    assert raised.value.identifier == "codec:badJpeg"
    assert "image 1, JPEG block 2: " in str(raised.value), str(raised.value)

    def no_soi(d):  # the second block no longer starts with SOI
        soi = d.find(b"\xff\xd8", sos[0])
        d[soi + 1] = 0x00

    with pytest.raises(velkor.Error) as raised:
        velkor.read(spoiled_copy(path, tmp_path, no_soi))
    assert raised.value.identifier == "nitf:jpegBlocks" and "block 1 of 4" in str(raised.value)


@pytest.mark.parametrize("ic", ["C3", "M3"])  # M3: the mask records the cut block, whose stream the file cuts short
def test_a_cut_file_is_truncated_unless_allowed(gdal, gdal_read, tmp_path, ic):
    path = gdal_written(gdal, tmp_path / "whole.ntf", scene(256, 256, 1, 5), ic, (128, 128))
    whole = gdal_read(path)
    data = open(path, "rb").read()
    last_soi = data.rfind(b"\xff\xd8")
    cut = tmp_path / "cut.ntf"
    cut.write_bytes(data[:last_soi + 40])
    np.testing.assert_array_equal(velkor.read(str(cut), rows=slice(0, 128)), whole[:128])
    with pytest.raises(velkor.Error) as raised:
        velkor.read(str(cut))
    assert raised.value.identifier == "nitf:truncated" and "JPEG block 3" in str(raised.value)
    expected = whole.copy()
    expected[128:, 128:] = 0
    np.testing.assert_array_equal(velkor.read(str(cut), allow_truncated=True), expected)


def test_every_front_end_path_gives_the_decoded_image(samples_dir, gdal, gdal_read, tmp_path):
    """velkor.open, dask chunks across blocks, xarray, GeoTIFF and COG outputs (read back by GDAL)."""
    path = os.path.join(samples_dir, "c3_rgb8.ntf")
    if not os.path.exists(path):
        pytest.skip("c3_rgb8.ntf is not in the sample folder")
    expected = gdal_read(path)
    with velkor.open(path) as opened:
        image = opened.images[0]
        np.testing.assert_array_equal(image[300:500:3, 10:900], expected[300:500:3, 10:900])
        np.testing.assert_array_equal(image.to_dask(chunks=(200, 300, 3)).compute(), expected)
        np.testing.assert_array_equal(np.asarray(image.to_xarray()), expected)
        for cog in (False, True):
            out = tmp_path / f"out_{cog}.tif"
            image.to_geotiff(out, rows=slice(17, 650), cols=slice(250, 1000), tile=128, cog=cog)
            written = gdal.Open(str(out)).ReadAsArray()
            np.testing.assert_array_equal(np.moveaxis(written, 0, -1), expected[17:650, 250:1000])


def test_info_describes_the_streams(samples_dir):
    path = os.path.join(samples_dir, "U_1123A.NTF")
    if not os.path.exists(path):
        pytest.skip("U_1123A.NTF is not in the sample folder")
    images = velkor.info(path)["images"]
    assert images[0]["compression"] is None
    c1 = images[1]["compression"]
    assert c1["ic"] == "C1" and c1["decoded"] and images[1]["readable"] and c1["jpeg"] is None
    assert c1["bilevel"] == {"coding": "2D", "k": 2} and c1["blocks"] == [[images[1]["data_offset"], images[1]["data_length"]]]
    assert images[3]["compression"]["bilevel"] is None
    c3 = images[3]["compression"]
    assert c3["ic"] == "C3" and c3["decoded"] and c3["comrat"] == "00.3" and c3["error"] is None
    assert len(c3["blocks"]) == 1 and c3["blocks"][0][0] == images[3]["data_offset"]
    assert c3["jpeg"]["precision"] == 8 and c3["jpeg"]["components"] == 1 and c3["jpeg"]["sampling"] == [[1, 1]]
    assert c3["jpeg"]["restart_interval"] == 29


def test_info_of_colour_and_masked_samples(samples_dir):
    rgb, masked = (os.path.join(samples_dir, n) for n in ("c3_rgb8.ntf", "m3_gray8.ntf"))
    if not (os.path.exists(rgb) and os.path.exists(masked)):
        pytest.skip("c3_rgb8.ntf or m3_gray8.ntf is not in the sample folder")
    c = velkor.info(rgb)["images"][0]["compression"]
    assert c["jpeg"]["components"] == 3 and c["jpeg"]["sampling"] == [[2, 2], [1, 1], [1, 1]]
    assert len(c["blocks"]) == 12 and c["omitted_blocks"] == 0
    m = velkor.info(masked)["images"][0]["compression"]
    # The mask's offsets: blocks lie one after another from IMDATOFF.
    ends = [offset + length for offset, length in m["blocks"][:-1]]
    assert [offset for offset, _ in m["blocks"][1:]] == ends
