# tests/python/test_map_coordinates.py
#
# Image.xy / Image.index and read(bounds=...) on files GDAL writes (UTM
# grids north, south and rotated, a geographic grid, an RPC00B model) and on a sample whose corners are GCPs:
# GDAL's geotransform, RPC and GCP transformers are the oracle for where a
# pixel lies, gdal_translate -projwin for the window of an area.
import os

import numpy as np
import pytest

import velkor

gdal = pytest.importorskip("osgeo.gdal")
osr = pytest.importorskip("osgeo.osr")
gdal.UseExceptions()

ROWS, COLS = 30, 40
RPC = {"LINE_OFF": "15", "SAMP_OFF": "20", "LAT_OFF": "41.9", "LONG_OFF": "12.5", "HEIGHT_OFF": "100",
       "LINE_SCALE": "15", "SAMP_SCALE": "20", "LAT_SCALE": "0.01", "LONG_SCALE": "0.01", "HEIGHT_SCALE": "500",
       # Mostly linear, with a little of every higher term, so that the inverse has to iterate.
       "LINE_NUM_COEFF": " ".join(["0.01", "0.01", "-1.0", "0.002"] + ["0.0001"] * 16),
       "LINE_DEN_COEFF": " ".join(["1"] + ["0.00005"] * 19),
       "SAMP_NUM_COEFF": " ".join(["-0.02", "1.0", "0.02", "0.001"] + ["0.0002"] * 16),
       "SAMP_DEN_COEFF": " ".join(["1"] + ["-0.00003"] * 19), "ERR_BIAS": "1", "ERR_RAND": "1"}


def _written(path, epsg=None, transform=None, rpc=None):
    """A ROWS x COLS NITF written by GDAL from a grid (ICORDS from the CRS) or an RPC model."""
    mem = gdal.GetDriverByName("MEM").Create("", COLS, ROWS, 1, gdal.GDT_Byte)
    mem.GetRasterBand(1).WriteArray((np.arange(ROWS * COLS).reshape(ROWS, COLS) % 251).astype(np.uint8))
    if transform:
        mem.SetGeoTransform(transform)
    if epsg:
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(epsg)
        mem.SetProjection(srs.ExportToWkt())
    if rpc:
        mem.SetMetadata(rpc, "RPC")
    gdal.GetDriverByName("NITF").CreateCopy(str(path), mem)
    return str(path)


@pytest.fixture(scope="module")
def grids(tmp_path_factory):
    folder = tmp_path_factory.mktemp("grids")
    return {"utm": (_written(folder / "utm.ntf", 32633, (500000, 10, 0, 4600000, 0, -10)), "EPSG:32633"),
            "rotated": (_written(folder / "rot.ntf", 32633, (500000, 8, 3, 4600000, 2, -9)), "EPSG:32633"),
            "utm_south": (_written(folder / "utm_s.ntf", 32733, (300000, 20, 0, 7000000, 0, -20)), "EPSG:32733"),
            "geographic": (_written(folder / "geo.ntf", 4326, (12.5, 0.001, 0, 41.9, 0, -0.001)), "EPSG:4326")}


@pytest.fixture(scope="module")
def rpc_file(tmp_path_factory):
    return _written(tmp_path_factory.mktemp("rpc") / "rpc.ntf", rpc=RPC)


PIXELS = [(0, 0), (3, 5), (ROWS - 1, COLS - 1), (17, 0), (0, 38)]


def test_xy_and_index_on_grids_follow_gdals_geotransform(grids):
    offsets = {"center": (0.5, 0.5), "ul": (0, 0), "ur": (1, 0), "ll": (0, 1), "lr": (1, 1)}
    for name, (path, crs) in grids.items():
        transform = gdal.Open(path).GetGeoTransform()
        image = velkor.open(path).images[0]
        assert image.xy_crs == crs, name
        for (row, col), (offset, (dc, dr)) in zip(PIXELS * 2, list(offsets.items()) * 2):
            want = gdal.ApplyGeoTransform(transform, col + dc, row + dr)
            got = image.xy(row, col, offset=offset)
            assert got == pytest.approx(want, rel=1e-12, abs=1e-9), (name, row, col, offset)
            assert image.index(*image.xy(row, col)) == (row, col), (name, row, col)
        rows, cols = zip(*PIXELS)
        xs, ys = image.xy(list(rows), np.array(cols))
        assert image.index(xs, ys) == (list(rows), list(cols)), name
        # rasterio's op rounds the fractional position: a pixel's lower right corner rounds to the next pixel.
        assert image.index(*image.xy(3, 5, offset="lr"), op=round) == (4, 6)
        assert image.index(*image.xy(3, 5, offset="ul"), op=lambda v: v) == pytest.approx((3, 5), abs=1e-6)


def test_xy_and_index_through_an_rpc_model_match_gdals_rpc_transformer(rpc_file):
    image = velkor.open(rpc_file).images[0]
    assert image.xy_crs == "EPSG:4326"
    for height in (0.0, 350.0):
        # RPC_HEIGHT is added to every point's own z, which is 0 in every call below.
        transformer = gdal.Transformer(gdal.Open(rpc_file), None, ["METHOD=RPC", f"RPC_HEIGHT={height}"])
        for row, col in PIXELS:
            x, y = image.xy(row, col, z=height)
            # GDAL's model at our ground position gives the pixel's centre (GDAL's own inverse stops within
            # a tenth of a pixel, so it is the looser check).
            ok, (px, py, _) = transformer.TransformPoint(1, x, y, 0)
            assert ok and (py, px) == pytest.approx((row + 0.5, col + 0.5), abs=1e-6), (height, row, col)
            ok, (lon, lat, _) = transformer.TransformPoint(0, col + 0.5, row + 0.5, 0)
            assert ok and abs(x - lon) < 5e-5 and abs(y - lat) < 5e-5, (height, row, col, (x, y), (lon, lat))
            assert image.index(x, y, z=height) == (row, col), (height, row, col)
            ok, (px, py, _) = transformer.TransformPoint(1, lon + 1e-4, lat - 2e-4, 0)
            assert image.index(lon + 1e-4, lat - 2e-4, z=height, op=lambda v: v) == \
                pytest.approx((py, px), abs=1e-6)


def test_gcps_map_as_gdals_first_order_fit(samples_dir):
    path = os.path.join(samples_dir, "sicd_50x50.nitf")
    if not os.path.exists(path):
        pytest.skip("sicd_50x50.nitf is not in the sample folder")
    image = velkor.open(path).images[0]
    dataset = gdal.Open(path)
    assert dataset.GetGCPCount() == 4 and image.xy_crs == "EPSG:4326"
    transformer = gdal.Transformer(dataset, None, ["METHOD=GCP_POLYNOMIAL", "MAX_GCP_ORDER=1"])
    for row, col in [(0, 0), (49, 49), (20, 7)]:
        ok, (lon, lat, _) = transformer.TransformPoint(0, col + 0.5, row + 0.5, 0)
        assert ok and image.xy(row, col) == pytest.approx((lon, lat), abs=1e-9)
        assert image.index(*image.xy(row, col)) == (row, col)


def _projwin_window(path, bounds, crs):
    """The (rows, cols) ranges gdal_translate -projwin reads for (west, south, east, north) in crs."""
    west, south, east, north = bounds
    source = gdal.Open(path)
    out = gdal.Translate("", source, format="MEM", projWin=[west, north, east, south], projWinSRS=crs)
    g, t = out.GetGeoTransform(), source.GetGeoTransform()
    col, row = round((g[0] - t[0]) / t[1]), round((g[3] - t[3]) / t[5])
    return (row, row + out.RasterYSize), (col, col + out.RasterXSize)


def test_bounds_read_the_window_gdal_translate_projwin_reads(grids):
    cases = [  # (grid, bounds, crs): in the grid's own CRS, on and off pixel edges, and in longitude/latitude
        ("utm", (500100, 4599800, 500250, 4599950), "EPSG:32633"),
        ("utm", (500003, 4599712, 500377, 4599996), "EPSG:32633"),
        ("utm", (15.0012, 41.5497, 15.0031, 41.5512), "EPSG:4326"),
        ("utm_south", (300130, 6999555, 300611, 6999990), "EPSG:32733"),
        ("geographic", (12.5034, 41.8815, 12.5301, 41.8993), "EPSG:4326"),
    ]
    for name, bounds, crs in cases:
        path, _ = grids[name]
        image = velkor.open(path).images[0]
        whole = velkor.read(path)
        (r0, r1), (c0, c1) = _projwin_window(path, bounds, crs)
        got = velkor.read(path, bounds=bounds, crs=crs)
        rows, cols = image._bounds_slices(None, None, bounds, crs)
        for ours, theirs in ((rows.start, r0), (rows.stop, r1), (cols.start, c0), (cols.stop, c1)):
            assert abs(ours - theirs) <= 1, (bounds, crs, (rows, cols), (r0, r1, c0, c1))
        assert np.array_equal(got, whole[rows, cols]) and got.size > 0, bounds
        assert np.array_equal(image.read(bounds=bounds, crs=crs, bands=[1]), got)
    # An area over the edge is clipped to the image.
    path, _ = grids["utm"]
    whole = velkor.read(path)
    got = velkor.read(path, bounds=(499000, 4599900, 500020, 4601000), crs="EPSG:32633")
    assert np.array_equal(got, whole[:10, :2])


def test_bounds_and_map_errors_name_what_was_wrong(grids, written_image):
    path, _ = grids["geographic"]
    cases = [  # (bounds, crs, identifier, words)
        ((10, 40, 11, 41), "EPSG:4326", "geo:bounds", "miss the image"),
        ((12.6, 41.8, 12.5, 41.9), "EPSG:4326", "geo:bounds", "west < east"),
        ((12.5, 41.8, 12.6, float("nan")), "EPSG:4326", "geo:bounds", "finite"),
        ((12.5, 41.8, 12.6, 41.9), "EPSG:999999", "geo:bounds", "EPSG:999999"),
    ]
    for bounds, crs, identifier, words in cases:
        with pytest.raises(velkor.Error) as raised:
            velkor.read(path, bounds=bounds, crs=crs)
        assert raised.value.identifier == identifier and words in str(raised.value), (bounds, crs, raised.value)
    for bad, error in ((dict(bounds=(1, 2, 3)), ValueError), (dict(bounds=(1, 2, 3, "4")), TypeError),
                       (dict(bounds=(12.5, 41.8, 12.6, 41.9), rows=slice(0, 2)), ValueError),
                       (dict(bounds=(12.5, 41.8, 12.6, 41.9), crs=4326), TypeError)):
        with pytest.raises(error):
            velkor.read(path, **bad)
    plain, _ = written_image(8, "INT")  # no IGEOLO, no RPC
    image = velkor.open(plain).images[0]
    assert image.xy_crs is None
    for call in (lambda: image.xy(0, 0), lambda: image.index(1.0, 2.0),
                 lambda: image.read(bounds=(0, 0, 1, 1))):
        with pytest.raises(velkor.Error) as raised:
            call()
        assert raised.value.identifier == "geo:pixelMapping" and "no geotransform" in str(raised.value)
    image = velkor.open(path).images[0]
    for bad in (lambda: image.xy(0, 0, offset="middle"), lambda: image.xy([0, 1], [0]),
                lambda: image.xy(0, float("inf")), lambda: image.xy(0, 0, z="high")):
        with pytest.raises((ValueError, TypeError)):
            bad()


def test_the_tools_bounds_read_the_same_window(grids, cli, tmp_path):
    import subprocess
    path, _ = grids["utm"]

    def tool(*args):
        return subprocess.run([cli, "read", path, *map(str, args)], capture_output=True, text=True, timeout=60)

    out = tmp_path / "area.npy"
    for bounds, crs in (((500100, 4599800, 500250, 4599950), "EPSG:32633"),
                        ((15.0012, 41.5497, 15.0031, 41.5512), None)):
        ran = tool("--bounds", *bounds, *(["--bounds-crs", crs] if crs else []), "-o", out)
        assert ran.returncode == 0, ran.stderr
        assert np.array_equal(np.load(out), velkor.read(path, bounds=bounds, crs=crs or "EPSG:4326"))
    # The .tif of the window is placed where GDAL places that window.
    tif = tmp_path / "area.tif"
    assert tool("--bounds", 500100, 4599800, 500250, 4599950, "--bounds-crs", "EPSG:32633", "-o", tif).returncode == 0
    rows, cols = velkor.open(path).images[0]._bounds_slices(None, None, (500100, 4599800, 500250, 4599950),
                                                               "EPSG:32633")
    t = gdal.Open(path).GetGeoTransform()
    assert gdal.Open(str(tif)).GetGeoTransform() == pytest.approx(
        (t[0] + cols.start * t[1], t[1], 0, t[3] + rows.start * t[5], 0, t[5]))
    cases = [  # (arguments, exit status, words)
        (["--bounds", 500100, 4599800, 500250, "-o", out], 2, "--bounds"),
        (["--bounds", 500250, 4599800, 500100, 4599950, "-o", out], 2, "WEST < EAST"),
        (["--bounds", 500100, 4599800, 500250, 4599950, "--rows", "0:4", "-o", out], 2, "--rows"),
        (["--bounds-crs", "EPSG:32633", "-o", out], 2, "--bounds"),
        (["--bounds", 1, 2, 3, 4, "-o", out], 1, "geo:bounds: "),
        (["--bounds", 1, 2, 3, 4, "--bounds-crs", "EPSG:999999", "-o", out], 1, "geo:bounds: "),
    ]
    out.unlink()
    for args, status, words in cases:
        ran = tool(*args)
        assert ran.returncode == status and words in ran.stderr, (args, ran.returncode, ran.stderr)
        assert not out.exists()
