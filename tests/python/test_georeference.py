# tests/python/test_georeference.py
#
# Where an image's pixels lie, and what a GeoTIFF and an xarray say of them,
# against GDAL and rioxarray as independent readers. The files are the ones
# GDAL writes (gdal_translate -of NITF from GeoTIFFs on UTM north and south,
# geographic under ICORDS G and D, rotated grids, BLOCKA corners, an RPC
# model) and every sample GDAL georeferences: velkor's geotransform (info and
# the .tif read back by GDAL) equals GDAL's, rotation terms included; xarray's
# coordinates, CRS, transform and bounds equal rioxarray's; the .tif's nodata,
# colour interpretation, band descriptions and NBITS equal gdal_translate's.
# Easy to get wrong: GDAL opens a file of several images as its first image,
# rioxarray as a list of subdatasets, so multi-image samples are compared
# through NITF_IM:0:.
import os

import numpy as np
import pytest

import velkor
from nitf_writer import ImageSegment, write_nitf

gdal = pytest.importorskip("osgeo.gdal")
osr = pytest.importorskip("osgeo.osr")
gdal.UseExceptions()

GEOGRAPHIC = (12.5, 0.001, 0.0, 41.9, 0.0, -0.001)
ROTATED = (12.5, 0.001, 0.0002, 41.9, 0.0003, -0.001)
BLOCKA = ["BLOCKA_BLOCK_COUNT=1", "BLOCKA_FRLC_LOC_01=+41.900000+012.540000",
          "BLOCKA_LRLC_LOC_01=+41.871000+012.540000", "BLOCKA_LRFC_LOC_01=+41.871000+012.500000",
          "BLOCKA_FRFC_LOC_01=+41.900000+012.500000"]
RPC = {"LINE_OFF": "15", "SAMP_OFF": "20", "LAT_OFF": "41.9", "LONG_OFF": "12.5", "HEIGHT_OFF": "100",
       "LINE_SCALE": "15", "SAMP_SCALE": "20", "LAT_SCALE": "0.01", "LONG_SCALE": "0.01", "HEIGHT_SCALE": "500",
       "LINE_NUM_COEFF": " ".join(["0", "0", "-1"] + ["0"] * 17), "LINE_DEN_COEFF": " ".join(["1"] + ["0"] * 19),
       "SAMP_NUM_COEFF": " ".join(["0", "1"] + ["0"] * 18), "SAMP_DEN_COEFF": " ".join(["1"] + ["0"] * 19),
       "ERR_BIAS": "1", "ERR_RAND": "0.5"}

# What GDAL writes: (story, EPSG, geotransform of the 40 x 30 GeoTIFF, NITF creation options, RPC model).
WRITTEN = [
    ("utm_north", 32633, (500000, 10, 0, 4500000, 0, -10), [], None),
    ("utm_south", 32733, (300000, 30, 0, 7000000, 0, -30), [], None),
    ("geographic_seconds", 4326, GEOGRAPHIC, [], None),
    ("geographic_decimal", 4326, GEOGRAPHIC, ["ICORDS=D"], None),
    ("rotated_seconds", 4326, ROTATED, [], None),
    ("rotated_decimal", 4326, ROTATED, ["ICORDS=D"], None),
    ("blocka_decimal_under_g", 4326, GEOGRAPHIC, BLOCKA + ["BLOCKA_L_LINES_01=30"], None),
    ("blocka_over_utm", 32633, (500000, 10, 0, 4500000, 0, -10), BLOCKA + ["BLOCKA_L_LINES_01=30"], None),
    ("blocka_of_other_lines_ignored", 4326, GEOGRAPHIC, BLOCKA + ["BLOCKA_L_LINES_01=29"], None),
    ("rpc_only", None, None, [], RPC),
]


def gdal_written(folder, story, epsg, transform, options, rpc, bands=1):
    tif = str(folder / f"{story}.tif")
    d = gdal.GetDriverByName("GTiff").Create(tif, 40, 30, bands, gdal.GDT_Byte)
    for b in range(bands):
        d.GetRasterBand(b + 1).WriteArray((np.arange(1200).reshape(30, 40) + 7 * b) % 251)
    if epsg:
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(epsg)
        d.SetProjection(srs.ExportToWkt())
        d.SetGeoTransform(transform)
    if rpc:
        d.SetMetadata(rpc, "RPC")
    d = None
    out = str(folder / f"{story}.ntf")
    gdal.Translate(out, tif, format="NITF", creationOptions=options)
    return out


@pytest.fixture(params=WRITTEN, ids=[w[0] for w in WRITTEN])
def written(request, tmp_path):
    return gdal_written(tmp_path, *request.param)


def sample(samples_dir, name):
    path = os.path.join(samples_dir, name)
    if not os.path.exists(path):
        pytest.skip(f"{name} is not in the sample folder")
    return path


def same_transform(ours, gdals):
    """Equal within 1e-9 of each term, or of the pixel size for a term that is zero."""
    scale = max(abs(v) for i, v in enumerate(gdals) if i not in (0, 3))
    return all(abs(a - b) <= 1e-9 * max(abs(b), scale) for a, b in zip(ours, gdals))


def same_crs(epsg_text, gdal_srs):
    ours = osr.SpatialReference()
    ours.SetFromUserInput(epsg_text)
    # Longitude first, as GDAL's dataset gives geographic coordinates.
    return bool(ours.IsSame(gdal_srs, ["IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES",
                                       "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS"]))


def check_georeference(path):
    """velkor's georeference of image 1 equals GDAL's, in info and in the .tif GDAL reads back."""
    d = gdal.Open(path)
    gt, gcps = d.GetGeoTransform(can_return_null=True), d.GetGCPs()
    ours = velkor.info(path)["images"][0]["georeference"]
    if gt is not None:
        assert ours["kind"] == "transform", ours
        assert same_transform(ours["transform"], gt), (ours["transform"], gt)
        assert same_crs(ours["crs"], d.GetSpatialRef())
    elif gcps:
        assert ours["kind"] == "gcps", ours
        got = [(g["pixel"], g["line"], g["x"], g["y"]) for g in ours["gcps"]]
        want = [(g.GCPPixel, g.GCPLine, g.GCPX, g.GCPY) for g in gcps]
        assert np.allclose(got, want, rtol=1e-12, atol=1e-9), (got, want)
        assert same_crs(ours["crs"], d.GetGCPSpatialRef())
    else:
        assert ours["kind"] == "none" and ours["transform"] is None, ours
    return d


def test_geotransform_equals_gdals_on_what_gdal_writes(written, tmp_path):
    d = check_georeference(written)
    tif = str(tmp_path / "out.tif")
    velkor.open(written).images[0].to_geotiff(tif)
    back = gdal.Open(tif)
    gt = d.GetGeoTransform(can_return_null=True)
    if gt is None:
        assert back.GetGeoTransform(can_return_null=True) is None
        assert back.GetMetadata("RPC") and float(back.GetMetadata("RPC")["LINE_OFF"]) == 15
    else:
        assert same_transform(back.GetGeoTransform(), gt), (back.GetGeoTransform(), gt)
        assert back.GetSpatialRef().IsSame(d.GetSpatialRef())


def test_mgrs_corners_stand_on_their_zones_grid_as_gdal_puts_them(tmp_path):
    # GDAL writes no ICORDS U: its UTM file, with IGEOLO rewritten as the same corners' MGRS references.
    path = gdal_written(tmp_path, "utm", 32633, (500000, 10, 0, 4500000, 0, -10), [], None)
    data = bytearray(open(path, "rb").read())
    at = data.find(b"335000054499995")
    assert at > 0 and data[at - 1:at] == b"N"
    data[at - 1:at + 60] = b"U" + b"".join(b"33TWE%05d%05d" % c for c in
                                            ((5, 99995), (395, 99995), (395, 99705), (5, 99705)))
    open(path, "wb").write(bytes(data))
    check_georeference(path)


def georeferenced_samples(samples_dir):
    """Every sample both GDAL and velkor open, with whether GDAL georeferences it."""
    found = []
    for name in sorted(os.listdir(samples_dir)):
        path = os.path.join(samples_dir, name)
        try:
            d = gdal.Open(path)
            velkor.info(path)
        except (RuntimeError, velkor.Error):
            continue  # refused by one of the two: nothing to compare
        found.append((path, d.GetGeoTransform(can_return_null=True) is not None or bool(d.GetGCPs())))
    return found


def test_geotransform_equals_gdals_on_every_sample(samples_dir, tmp_path):
    samples = georeferenced_samples(samples_dir)
    assert any(georeferenced for _, georeferenced in samples), "no georeferenced sample to compare"
    for path, georeferenced in samples:
        check_georeference(path)
        # GDAL's own copy: ICORDS with decimal degrees, BLOCKA carried (GDAL copies no truncated file).
        if georeferenced and not velkor.info(path)["images"][0]["missing_bytes"]:
            copy = str(tmp_path / "copy.ntf")
            gdal.Translate(copy, path, format="NITF")
            check_georeference(copy)


def xarray_against_rioxarray(path):
    rioxarray = pytest.importorskip("rioxarray")
    pyproj = pytest.importorskip("pyproj")
    import xarray as xr
    from velkor._xarray import VelkorBackendEntrypoint

    ours = xr.open_dataset(path, engine=VelkorBackendEntrypoint)["image"]
    many = len(velkor.info(path)["images"]) > 1
    theirs = rioxarray.open_rasterio(f"NITF_IM:0:{path}" if many else path)
    d = gdal.Open(path)
    if d.GetGeoTransform(can_return_null=True) is None and not d.GetGCPs():
        assert "spatial_ref" not in ours.coords and "x" not in ours.coords
        return ours, d
    assert pyproj.CRS(ours.rio.crs.to_wkt()).equals(pyproj.CRS(theirs.rio.crs.to_wkt()), ignore_axis_order=True)
    if d.GetGCPs():
        got = [(g.row, g.col, g.x, g.y) for g in ours.rio.get_gcps()]
        want = [(g.row, g.col, g.x, g.y) for g in theirs.rio.get_gcps()]
        assert np.allclose(got, want, rtol=1e-12) and "x" not in ours.coords
        return ours, d
    assert same_transform(tuple(ours.rio.transform())[:6], tuple(theirs.rio.transform())[:6])
    stored = [float(v) for v in ours["spatial_ref"].attrs["GeoTransform"].split()]
    assert same_transform(stored, d.GetGeoTransform()), "the rotation terms are kept in spatial_ref"
    t = theirs.rio.transform()
    for ours_name, theirs_name, pixel in (("x", "x", abs(t.a) + abs(t.b)), ("y", "y", abs(t.d) + abs(t.e)),
                                          ("xc", "xc", abs(t.a) + abs(t.b)), ("yc", "yc", abs(t.d) + abs(t.e))):
        assert (ours_name in ours.coords) == (theirs_name in theirs.coords), ours_name
        if ours_name in ours.coords:
            assert np.max(np.abs(ours[ours_name].values - theirs[theirs_name].values)) <= 1e-6 * pixel, ours_name
    if "x" in ours.coords:
        assert np.allclose(ours.rio.bounds(), theirs.rio.bounds(), rtol=1e-12)
    return ours, d


def test_xarray_coordinates_and_crs_equal_rioxarrays(written):
    ours, d = xarray_against_rioxarray(written)
    rpc = d.GetMetadata("RPC")
    if rpc:
        assert ours.attrs["RPC_LINE_OFF"] == float(rpc["LINE_OFF"])
        assert np.array_equal(ours.attrs["RPC_SAMP_NUM_COEFF"], [float(v) for v in rpc["SAMP_NUM_COEFF"].split()])


def test_xarray_coordinates_and_crs_equal_rioxarrays_on_every_georeferenced_sample(samples_dir):
    for path, georeferenced in georeferenced_samples(samples_dir):
        if georeferenced:
            xarray_against_rioxarray(path)


def band_facts(path):
    d = gdal.Open(path)
    facts = []
    for b in range(1, d.RasterCount + 1):
        band = d.GetRasterBand(b)
        facts.append((band.GetNoDataValue(), gdal.GetColorInterpretationName(band.GetColorInterpretation()),
                      band.GetDescription(), band.GetMetadataItem("NBITS", "IMAGE_STRUCTURE"),
                      band.GetMetadataItem("NITF_ISUBCAT")))
    return facts, d.GetMetadata()


def masked_with_pad(folder, request=None):
    patterns = (np.arange(32 * 48, dtype=np.uint64) % 200).reshape(32, 48, 1)
    return write_nitf(str(folder / "masked.ntf"), ImageSegment(patterns, 8, "INT", "B", (16, 16), omitted={1},
                                                                pad_code=77))


def twelve_bits(folder, request):
    patterns = (np.arange(20 * 30, dtype=np.uint64) * 37 % 4096).reshape(20, 30)
    return write_nitf(str(folder / "twelve.ntf"), ImageSegment(patterns, 12, "INT", "B", (16, 16)))


def rgb(folder, request):
    return gdal_written(folder, "rgb", 4326, GEOGRAPHIC, [], None, bands=3)


# (story, how the NITF is made, 1-based bands written or None for all)
TIFS = [
    ("RGB whole", rgb, None),
    ("blue and red keep their colours", rgb, [3, 1]),
    ("green alone", rgb, [2]),
    ("the pad value is nodata", masked_with_pad, None),
    ("12-bit NBITS read back", twelve_bits, None),
    ("SICD's I and Q", lambda folder, request: sample(request.getfixturevalue("samples_dir"), "sicd_50x50.nitf"),
     None),
    ("a masked RGB sample", lambda folder, request: sample(request.getfixturevalue("samples_dir"), "v_3301f.ntf"),
     None),
]


@pytest.mark.parametrize("story,make,bands", TIFS, ids=[t[0] for t in TIFS])
def test_geotiff_says_what_gdal_translate_writes(story, make, bands, tmp_path, request):
    source = make(tmp_path, request)
    theirs, ours = str(tmp_path / "gdal.tif"), str(tmp_path / "velkor.tif")
    gdal.Translate(theirs, source, format="GTiff", bandList=bands)
    velkor.open(source).images[0].to_geotiff(ours, bands=bands)
    (their_bands, their_items), (our_bands, our_items) = band_facts(theirs), band_facts(ours)
    assert our_bands == their_bands, story
    # Every marking GDAL carries is carried, blank or not; NITF_IREP follows the bands written.
    for key, value in their_items.items():
        if key.startswith("NITF_") and (key.endswith("CLAS") or key == "NITF_IMAGE_COMMENTS"):
            assert our_items.get(key, "").rstrip() == value.rstrip(), key
    image_bands = len(velkor.info(source)["images"][0]["band_info"])
    whole = bands is None or list(bands) == list(range(1, image_bands + 1))
    expected_irep = their_items["NITF_IREP"] if whole else "MONO" if len(bands) == 1 else "MULTI"
    assert our_items["NITF_IREP"].rstrip() == expected_irep.rstrip(), story


def test_xarray_attributes_nodata_and_chunks(tmp_path):
    xr = pytest.importorskip("xarray")
    dask = pytest.importorskip("dask")
    from velkor._xarray import VelkorBackendEntrypoint

    path = masked_with_pad(tmp_path)
    array = xr.open_dataset(path, engine=VelkorBackendEntrypoint)["image"]
    assert array.attrs["_FillValue"] == 77 and array.attrs["_FillValue"].dtype == array.dtype
    # GDAL's items, file-level markings included, beside the description's records, all netCDF attributes.
    gdal_items = {k: v for k, v in gdal.Open(path).GetMetadata().items()
                  if k.startswith("NITF_") and not k.startswith("NITF_CCS_")}
    assert {k: str(array.attrs[k]).rstrip() for k in gdal_items} == {k: v.rstrip() for k, v in gdal_items.items()}
    assert array.attrs["NITF_FSCLAS"] == "U" and array.attrs["security.classification"] == "U"
    for key, value in array.attrs.items():
        assert isinstance(value, (str, int, float, np.number, np.ndarray)), key
        assert not (isinstance(value, str) and value.startswith(("{", "["))), (key, value)
    # netCDF 3 (scipy's writer) takes the narrowest attributes; it holds no uint8 data, so int16 here.
    pytest.importorskip("scipy")
    array.astype("int16").to_netcdf(str(tmp_path / "image.nc"), engine="scipy")
    assert list(array["band_name"].values) == ["M"]
    with dask.config.set({"array.chunk-size": "600B"}):
        wanted = velkor.to_dask(path).chunks
        assert wanted[0] != (32,), "the test needs more than one chunk"
        for chunks in ({}, "auto"):
            assert xr.open_dataset(path, engine=VelkorBackendEntrypoint, chunks=chunks)["image"].chunks == wanted


def test_xarray_opens_in_a_fresh_process(tmp_path):
    # Nothing imported dask.array before the backend reads dask's chunk size.
    import subprocess
    import sys

    path = masked_with_pad(tmp_path)
    script = ("import xarray, velkor._xarray as x; "
              f"print(xarray.open_dataset({path!r}, engine=x.VelkorBackendEntrypoint)['image'].shape)")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0 and done.stdout.strip() == "(32, 48, 1)", done.stderr
