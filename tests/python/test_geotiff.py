# tests/python/test_geotiff.py
#
# Image.to_geotiff: GDAL reads the file back with the pixels of read(order="C")
# for every dtype the module gives, over slices, bands, both interleaves,
# the compressions and COG; the tool writes the same pixels and tags for the
# same choices; bad arguments are refused and leave nothing behind.
import os
import subprocess

import numpy as np
import pytest

import velkor
from conftest import DTYPE_CASES, case_id

gdal = pytest.importorskip("osgeo.gdal")
gdal.UseExceptions()


def gdal_pixels(path):
    d = gdal.Open(str(path))
    a = d.ReadAsArray()
    return np.moveaxis(a[None] if a.ndim == 2 else a, 0, -1)


def same(got, expected):
    if expected.dtype == np.bool_:
        expected = expected.astype(np.uint8)
    assert got.shape == expected.shape and got.dtype == expected.dtype.newbyteorder("=")
    if expected.dtype.kind == "f":
        np.testing.assert_array_equal(got, expected)
    else:
        assert np.array_equal(got, expected)


@pytest.mark.parametrize("case", DTYPE_CASES, ids=case_id)
def test_every_dtype_reads_back(case, written_image, tmp_path):
    bits, pvtype, _ = case
    path, _ = written_image(bits, pvtype, "S", shape=(37, 53, 3), block=(16, 24))
    image = velkor.open(path).images[0]
    choices = [
        dict(),
        dict(rows=slice(3, 30, 2), cols=slice(None, None, 3), bands=[3, 1], compress="zstd", planar=True),
        dict(rows=slice(5, None), cog=True, compress="lzw", tile=16),
        dict(cols=slice(1, 50), compress="none", planar=True, cog=True, tile=16, overview_resampling="average"),
    ]
    for k, c in enumerate(choices):
        out = tmp_path / f"out{k}.tif"
        image.to_geotiff(out, **c)
        region = {key: c[key] for key in ("rows", "cols", "bands") if key in c}
        same(gdal_pixels(out), image.read(order="C", **region))
        d = gdal.Open(str(out))
        assert (d.GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE") == "COG") == c.get("cog", False)


def test_the_tool_writes_the_same_file(written_image, cli, tmp_path):
    path, _ = written_image(12, "INT", "B", shape=(70, 90, 2), block=(32, 32))
    image = velkor.open(path).images[0]
    image.to_geotiff(tmp_path / "py.tif", rows=slice(2, 60, 3), bands=[2], tile=32, cog=True)
    subprocess.run([cli, "read", path, "--rows", "2:60:3", "--bands", "2", "--tile", "32", "--cog",
                    "-o", tmp_path / "cli.tif"], check=True)
    assert open(tmp_path / "py.tif", "rb").read() == open(tmp_path / "cli.tif", "rb").read()


def test_bad_arguments_leave_nothing(written_image, tmp_path):
    path, _ = written_image(8, "INT")
    image = velkor.open(path).images[0]
    folder = tmp_path / "out"
    folder.mkdir()
    out = folder / "x.tif"
    with pytest.raises(velkor.Error, match="compression 'jpeg'"):
        image.to_geotiff(out, compress="jpeg")
    with pytest.raises(velkor.Error, match="multiple of 16"):
        image.to_geotiff(out, tile=100)
    with pytest.raises(velkor.Error, match="overview resampling"):
        image.to_geotiff(out, cog=True, overview_resampling="cubic")
    with pytest.raises(ValueError, match="band 4 does not exist"):
        image.to_geotiff(out, bands=[4])
    with pytest.raises(ValueError, match="no pixel"):
        image.to_geotiff(out, rows=slice(5, 5))
    with pytest.raises(ValueError, match="the file being read"):
        image.to_geotiff(path)
    assert os.listdir(folder) == []
    # A file that changed since the open fails its strips' checks, and nothing is written.
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) - 100)
    with pytest.raises(velkor.Error):
        image.to_geotiff(out)
    assert os.listdir(folder) == []
