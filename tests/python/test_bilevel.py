# tests/python/test_bilevel.py
#
# The bi-level (IC C1) image of the real sample U_1123A.NTF (image 2),
# decoded with libtiff's CCITT decoder: GDAL's ReadAsArray whole, as
# windows, stepped and in every order, and the same arrays as the same
# reads of an uncompressed 1-bit copy, through every front end path
# (velkor.open, dask, xarray, GeoTIFF/COG, the tool's .npy, .png and .tif).
# A reader would get wrong: GDAL gives the 1-bit samples as bytes of 0 and
# 1, velkor as a logical array, as it gives every 1-bit image.
import os
import subprocess

import numpy as np
import pytest

import velkor
from nitf_writer import ImageSegment, write_nitf

IMAGE = 2

# (rows, cols) selections; None for everything.
SELECTIONS = [
    (None, None),
    (slice(5, 41), slice(17, 64)),
    (slice(1, None, 3), slice(0, None, 5)),
    (slice(-9, None), slice(8, 9)),
    (slice(2, 61, 7), slice(None, None, 64)),
]


@pytest.fixture(scope="module")
def sample(samples_dir, gdal_read, tmp_path_factory):
    """The sample's path, GDAL's array of its C1 image as bool, and an uncompressed 1-bit copy of it."""
    path = os.path.join(samples_dir, "U_1123A.NTF")
    if not os.path.exists(path):
        pytest.skip("U_1123A.NTF is not in the sample folder")
    expected = gdal_read(path, IMAGE)
    assert set(np.unique(expected)) <= {0, 1}
    expected = expected.astype(bool)
    copy = str(tmp_path_factory.mktemp("bilevel") / "plain.ntf")
    write_nitf(copy, [ImageSegment(expected, 1, "B", block=(64, 64))])
    return path, expected, copy


def test_sample_gives_gdals_pixels_and_those_of_an_uncompressed_copy(sample):
    path, expected, copy = sample
    assert expected.any() and not expected.all()
    for rows, cols in SELECTIONS:
        want = expected[rows or slice(None), cols or slice(None)]
        for order in ("F", "C", "bands"):
            got = velkor.read(path, image=IMAGE, rows=rows, cols=cols, order=order)
            plain = velkor.read(copy, rows=rows, cols=cols, order=order)
            if order == "bands":
                got, plain = np.moveaxis(got, 0, -1), np.moveaxis(plain, 0, -1)
            assert got.dtype == np.bool_
            np.testing.assert_array_equal(got, want, err_msg=f"{rows} {cols} {order}")
            np.testing.assert_array_equal(plain, want, err_msg=f"{rows} {cols} {order}")


def test_every_front_end_path_gives_the_decoded_image(sample, tmp_path):
    gdal = pytest.importorskip("osgeo.gdal")
    gdal.UseExceptions()
    path, expected, copy = sample
    with velkor.open(path) as opened:
        image = opened.images[IMAGE - 1]
        np.testing.assert_array_equal(image.read(), expected)
        np.testing.assert_array_equal(image[3:50:2, 7:], expected[3:50:2, 7:])
        np.testing.assert_array_equal(image.to_dask(chunks=(24, 40, 1)).compute(), expected)
        np.testing.assert_array_equal(np.asarray(image.to_xarray()), expected)
        with velkor.open(copy) as plain:
            for cog in (False, True):
                out, reference = tmp_path / f"c1_{cog}.tif", tmp_path / f"nc_{cog}.tif"
                image.to_geotiff(out, rows=slice(2, 61), cols=slice(9, 64), tile=16, cog=cog)
                plain.images[0].to_geotiff(reference, rows=slice(2, 61), cols=slice(9, 64), tile=16, cog=cog)
                written = gdal.Open(str(out)).ReadAsArray()
                np.testing.assert_array_equal(written, gdal.Open(str(reference)).ReadAsArray())
                np.testing.assert_array_equal(written.astype(bool), expected[2:61, 9:64, 0])


def test_the_tools_outputs_equal_those_of_the_uncompressed_copy(sample, cli, tmp_path):
    gdal = pytest.importorskip("osgeo.gdal")
    gdal.UseExceptions()
    path, expected, copy = sample
    for suffix in ("npy", "png", "tif"):
        outs = []
        for source, image in ((path, IMAGE), (copy, 1)):
            out = tmp_path / f"{len(outs)}.{suffix}"
            done = subprocess.run([cli, "read", source, "--image", str(image), "--rows", "4:60:2", "-q", "-o", out],
                                  capture_output=True, text=True, timeout=60)
            assert done.returncode == 0 and done.stderr == "", done.stderr
            outs.append(np.load(out) if suffix == "npy" else gdal.Open(str(out)).ReadAsArray())
        np.testing.assert_array_equal(outs[0], outs[1], err_msg=suffix)
        if suffix == "npy":
            np.testing.assert_array_equal(outs[0].reshape(expected[4:60:2].shape), expected[4:60:2])
