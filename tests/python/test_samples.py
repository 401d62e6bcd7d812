# tests/python/test_samples.py
#
# The real NITF samples (skipped when their folder is absent): every
# readable image segment gives GDAL's array (12-bit images up to GDAL's
# nibble rotation, undone by tests/conftest.py), whole, as a window and decimated;
# refused segments and malformed files give their nitf: identifier.
import os

import numpy as np
import pytest

import velkor

READABLE = [
    "LUinBand2.ntf", "U_1123A.NTF", "U_3002A.NTF", "U_3010A.NTF", "U_4002A.NTF", "U_4007A.NTF",
    "gdal3453.ntf", "headmono16.ntf", "i_3034c.ntf", "i_3034f.ntf", "i_3113g.ntf", "i_3201c.ntf",
    "i_3301a.ntf", "i_3301h.ntf", "i_3301k.ntf", "i_3430a.ntf", "merlionUnblocked.ntf", "ns3034d.nsf",
    "ns3301b.nsf", "ns3301e.nsf", "ns3361c.nsf", "rgb16_11ABPP.ntf", "rgb16_6ABPPLeft.ntf",
    "sicd_50x50.nitf", "v_3301f.ntf",
]
REFUSED = [("rgb_truncated.ntf", "nitf:truncated"),
           ("bug2_crash.ntf", "nitf:"), ("bug3_crash.ntf", "nitf:"), ("bug4_crash.ntf", "nitf:"),
           ("bug5_crash.ntf", "nitf:"), ("bug6_hangs.ntf", "nitf:")]


def sample(samples_dir, name):
    path = os.path.join(samples_dir, name)
    if not os.path.exists(path):
        pytest.skip(f"{name} is not in the sample folder")
    return path


def as_gdal_gives(array):
    return array.astype(np.uint8) if array.dtype == bool else array


@pytest.mark.parametrize("name", READABLE)
def test_readable_segments_give_gdals_array(samples_dir, gdal_read, undo_gdal_rotation, name):
    path = sample(samples_dir, name)
    segments = [s for s in velkor.info(path)["images"] if s["readable"]]
    assert segments
    for segment in segments:
        number, nbpp = segment["number"], segment["nbpp"]
        expected = gdal_read(path, image=number)
        if nbpp == 12:
            expected = undo_gdal_rotation(expected)
        whole = velkor.read(path, image=number)
        assert whole.shape == (segment["rows"], segment["cols"], segment["bands"])
        np.testing.assert_array_equal(as_gdal_gives(whole), expected, err_msg=f"{name} image {number}")
        rows, cols = slice(segment["rows"] // 3, -1, 3), slice(-segment["cols"] // 2, None, 2)
        window = velkor.read(path, image=number, rows=rows, cols=cols)
        np.testing.assert_array_equal(as_gdal_gives(window), expected[rows, cols, :])


@pytest.mark.parametrize("name,identifier", REFUSED, ids=[r[0] for r in REFUSED])
def test_refused_files_give_their_identifier(samples_dir, name, identifier):
    path = sample(samples_dir, name)
    with pytest.raises(velkor.Error) as raised:
        velkor.read(path)
    assert raised.value.identifier.startswith(identifier)
    assert velkor._velkor.live_host_blocks() == 0


def test_twelve_bit_sample_reads_clean_scaled_values(samples_dir):
    # Most significant bit first gives 8-bit values scaled to 12 bits (v * 4095 / 255,
    # rounded down by the writer, sometimes a hair below); a rotated nibble would not.
    values = np.unique(velkor.read(sample(samples_dir, "i_3430a.ntf"))).astype(np.float64)
    assert values.max() <= 4095 and len(values) > 200
    nearest = np.round(values * 255 / 4095) * 4095 / 255
    assert np.all(np.abs(values - nearest) <= 1)


def test_apply_lut_gives_gdals_expanded_colours(samples_dir, tmp_path):
    gdal = pytest.importorskip("osgeo.gdal")
    gdal.UseExceptions()
    path = sample(samples_dir, "i_3034c.ntf")
    expanded = tmp_path / "expanded.tif"
    gdal.Translate(str(expanded), path, format="GTiff", rgbExpand="rgb")
    want = np.moveaxis(gdal.Open(str(expanded)).ReadAsArray(), 0, -1)
    np.testing.assert_array_equal(velkor.read(path, apply_lut=True), want)
    np.testing.assert_array_equal(velkor.read(path, rows=slice(3, None, 2), cols=slice(1, 30), apply_lut=True),
                                  want[3::2, 1:30])
    assert velkor.read(path, rows=slice(0, 0), apply_lut=True).shape == (0, 35, 3)
    with pytest.raises(velkor.Error) as raised:
        velkor.read(sample(samples_dir, "i_3201c.ntf"), apply_lut=True)
    assert raised.value.identifier == "nitf:lut"


@pytest.mark.parametrize("name", READABLE)
def test_every_order_equals_gdals_read_as_array(samples_dir, undo_gdal_rotation, name):
    # GDAL's ReadAsArray is (bands, rows, cols); with interleave="pixel" it is
    # (rows, cols, bands) pixel-interleaved. Both are compared C-contiguous.
    from osgeo import gdal

    gdal.UseExceptions()
    path = sample(samples_dir, name)
    for segment in (s for s in velkor.info(path)["images"] if s["readable"]):
        number, nbpp = segment["number"], segment["nbpp"]
        dataset = gdal.Open(path if number == 1 else f"NITF_IM:{number - 1}:{path}")
        band_major = dataset.ReadAsArray()
        pixel = dataset.ReadAsArray(interleave="pixel")
        dataset = None
        if band_major.ndim == 2:
            band_major, pixel = band_major[None], pixel[:, :, None]
        if nbpp == 12:  # GDAL's values un-rotated, as the whole-array check does
            band_major, pixel = undo_gdal_rotation(band_major), undo_gdal_rotation(pixel)
        where = f"{name} image {number}"
        c = velkor.read(path, image=number, order="C")
        bands = velkor.read(path, image=number, order="bands")
        f = velkor.read(path, image=number, order="F")
        assert c.flags.c_contiguous and bands.flags.c_contiguous and f.flags.f_contiguous
        np.testing.assert_array_equal(as_gdal_gives(c), pixel, err_msg=where)
        np.testing.assert_array_equal(as_gdal_gives(bands), band_major, err_msg=where)
        np.testing.assert_array_equal(as_gdal_gives(f), pixel, err_msg=where)
        if segment["bands"] > 1:
            chosen = [segment["bands"], 1]
            picked = velkor.read(path, image=number, bands=chosen, order="bands")
            np.testing.assert_array_equal(as_gdal_gives(picked), band_major[[b - 1 for b in chosen]], err_msg=where)
