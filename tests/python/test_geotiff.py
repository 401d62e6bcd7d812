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
        image.to_geotiff(out, cog=True, overview_resampling="lanczos")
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


@pytest.mark.parametrize("bits,pvtype,shape", [(8, "INT", (128, 192, 3)), (16, "INT", (96, 160, 1)),
                                               (16, "SI", (64, 96, 2))], ids=["u1", "u2", "i2"])
def test_cog_overviews_are_gdals_for_every_resampling(bits, pvtype, shape, written_image, tmp_path):
    # gdal_translate -of COG asked for the same overviews from the same NITF file: every level holds the same
    # pixels, the edges where the filters are cut included (16-pixel tiles, so several levels; sizes that halve
    # evenly, since GDAL's COG rounds an odd level's size down and velkor, as gdaladdo, up). Two known
    # departures, each of one unit: GDAL filters 16-bit samples in single precision, so where the exact cubic
    # value lies within a hair of a half it may round the other way (velkor's integer arithmetic is exact);
    # and velkor rounds a mean's half up (-1.5 gives -1), where GDAL rounds a negative one down.
    path, _ = written_image(bits, pvtype, "B", shape=shape, block=(32, 48))
    image = velkor.open(path).images[0]
    for resampling in ("nearest", "average", "cubic"):
        ours, theirs = tmp_path / f"v-{resampling}.tif", tmp_path / f"g-{resampling}.tif"
        image.to_geotiff(ours, cog=True, tile=16, overview_resampling=resampling)
        gdal.Translate(str(theirs), path, format="COG",
                       creationOptions=["BLOCKSIZE=16", f"RESAMPLING={resampling.upper()}", "COMPRESS=DEFLATE"])
        v, g = gdal.Open(str(ours)), gdal.Open(str(theirs))
        count = v.GetRasterBand(1).GetOverviewCount()
        assert count == g.GetRasterBand(1).GetOverviewCount() >= 2, resampling
        for band in range(1, shape[2] + 1):
            for k in range(count):
                a = v.GetRasterBand(band).GetOverview(k).ReadAsArray().astype(np.int64)
                d = a - g.GetRasterBand(band).GetOverview(k).ReadAsArray()
                what = (resampling, band, k + 1, np.unique(d), np.count_nonzero(d), d.size)
                if bits == 8 or resampling == "nearest" or (resampling == "average" and pvtype == "INT"):
                    assert not d.any(), what
                elif resampling == "average":  # the levels below are made from first levels that differ so
                    assert k > 0 or (set(np.unique(d)) <= {0, 1} and (d[a >= 0] == 0).all()), what
                else:
                    assert np.abs(d).max() <= 1 and np.count_nonzero(d) <= d.size // 200, what
