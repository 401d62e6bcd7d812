# tests/cli/test_samples.py
#
# The real NITF files of the sample folder (VELKOR_SAMPLES; skipped when
# absent): each readable image gives exactly GDAL's array, except the
# 12-bit i_3430a, where GDAL rotates nibbles; there the read must equal an
# independent most-significant-bit-first unpacking of the file's bytes (and
# GDAL's values rotated back). Each malformed or unreadable one gives its
# nitf: error and writes nothing; the 3-byte-short rgb_truncated reads with
# --allow-truncated, the missing samples as zeros. The LUT sample i_3034c's
# picture and --apply-lut give GDAL's -expand rgb colours.
import os

import numpy as np
import pytest

from conftest import raw_bits

# (file, 1-based image): read whole, compared with GDAL.
GDAL_EQUAL = [
    ("i_3034c.ntf", 1), ("i_3034f.ntf", 1), ("ns3034d.nsf", 1), ("LUinBand2.ntf", 1), ("gdal3453.ntf", 1),
    ("i_3201c.ntf", 1), ("i_3301h.ntf", 1), ("i_3301k.ntf", 1), ("ns3301b.nsf", 1), ("ns3301e.nsf", 1),
    ("U_3010A.NTF", 1), ("U_3002A.NTF", 1), ("i_3301a.ntf", 1), ("U_4002A.NTF", 1), ("U_4007A.NTF", 1),
    ("headmono16.ntf", 1), ("merlionUnblocked.ntf", 1), ("rgb16_11ABPP.ntf", 1), ("rgb16_6ABPPLeft.ntf", 1),
    ("sicd_50x50.nitf", 1),
    ("ns3361c.nsf", 1), ("ns3361c.nsf", 2), ("ns3361c.nsf", 3), ("ns3361c.nsf", 4),
    ("U_1123A.NTF", 1), ("U_1123A.NTF", 2), ("U_1123A.NTF", 3), ("i_3113g.ntf", 2), ("v_3301f.ntf", 1),
]

# (file, 1-based image or None for the whole file, identifier)
REFUSED = [
    ("i_3113g.ntf", 1, "nitf:compressed"),
    ("bug2_crash.ntf", 1, "nitf:badField"),
    ("bug3_crash.ntf", 1, "nitf:badField"),
    ("bug4_crash.ntf", 1, "nitf:badField"),
    ("bug5_crash.ntf", 1, "nitf:badField"),
    ("bug6_hangs.ntf", 1, "nitf:badField"),
    ("rgb_truncated.ntf", 1, "nitf:truncated"),
]


def test_readable_samples_equal_gdal(samples_dir, read_npy, gdal_read):
    for name, image in GDAL_EQUAL:
        path = os.path.join(samples_dir, name)
        want = gdal_read(path, image)
        got = read_npy(path, "--image", image)
        assert got.shape == want.shape, f"{name} image {image}"
        if got.dtype == np.bool_:  # GDAL gives 1-bit samples as bytes of 0 and 1
            assert np.array_equal(got.astype(np.uint8), want), f"{name} image {image}"
        else:
            assert got.dtype.itemsize == want.dtype.itemsize, f"{name}: {got.dtype} vs {want.dtype}"
            assert np.array_equal(raw_bits(got), raw_bits(want)), f"{name} image {image}"


def unpack12_msb_first(data, count):
    """Samples of 12 bits packed most significant bit first: ab c|d ef -> abc, def."""
    triples = np.frombuffer(data, np.uint8)[: (count + 1) // 2 * 3].astype(np.uint16).reshape(-1, 3)
    first = (triples[:, 0] << 4) | (triples[:, 1] >> 4)
    second = ((triples[:, 1] & 0x0F) << 8) | triples[:, 2]
    return np.column_stack([first, second]).ravel()[:count]


def test_12_bit_sample_is_most_significant_bit_first(samples_dir, read_npy, gdal_read, undo_gdal_rotation):
    path = os.path.join(samples_dir, "i_3430a.ntf")
    # 1024 x 1024, one band, 12 bits in 2 x 2 blocks of 512 x 512 from offset 843.
    block_bytes = 512 * 512 * 12 // 8
    with open(path, "rb") as f:
        f.seek(843)
        data = f.read(4 * block_bytes)
    want = np.zeros((1024, 1024), np.uint16)
    for k in range(4):
        block = unpack12_msb_first(data[k * block_bytes:(k + 1) * block_bytes], 512 * 512).reshape(512, 512)
        r, c = divmod(k, 2)
        want[r * 512:(r + 1) * 512, c * 512:(c + 1) * 512] = block
    got = read_npy(path)
    assert got.dtype.str == "<u2"  # unpacked: native order
    assert np.array_equal(got[:, :, 0], want)
    # GDAL rotates each value's nibbles (stored 0x123 comes back 0x312).
    rotated = gdal_read(path)[:, :, 0].astype(np.uint32)
    assert not np.array_equal(rotated, want)
    assert np.array_equal(undo_gdal_rotation(rotated), want)


def test_refused_samples_give_their_nitf_error(samples_dir, run, tmp_path):
    out = tmp_path / "out.npy"
    for name, image, identifier in REFUSED:
        result = run("read", os.path.join(samples_dir, name), "--image", image, "-o", out)
        assert result.status == 1, f"{name} image {image}: {result.stderr}"
        assert result.identifier() == identifier, f"{name} image {image}: {result.stderr}"
        assert not out.exists()
    assert os.listdir(tmp_path) == []


def test_truncated_sample_reads_missing_samples_as_zeros(samples_dir, run, read_npy, tmp_path):
    path = os.path.join(samples_dir, "rgb_truncated.ntf")
    refused = run("read", path, "-o", tmp_path / "x.npy")
    assert "3 bytes are missing" in refused.stderr
    got = read_npy(path, "--allow-truncated")
    assert got.shape == (50, 50, 3)
    gdal = pytest.importorskip("osgeo.gdal")
    gdal.UseExceptions()
    ds = gdal.Open(path)
    for band in (1, 2):
        assert np.array_equal(got[:, :, band - 1], ds.GetRasterBand(band).ReadAsArray())
    # GDAL cannot read band 3's last row; the rows above it it can.
    assert np.array_equal(got[:49, :, 2], ds.GetRasterBand(3).ReadAsArray(0, 0, 50, 49))
    with open(path, "rb") as f:
        f.seek(932 + 2 * 2500 + 49 * 50)
        last_row = np.frombuffer(f.read(), np.uint8)
    assert len(last_row) == 47
    assert np.array_equal(got[49, :47, 2], last_row)
    assert np.array_equal(got[49, 47:, 2], [0, 0, 0])


def test_info_lists_every_segment_with_its_verdict(samples_dir, run):
    result = run("info", os.path.join(samples_dir, "U_1123A.NTF"))
    assert result.status == 0, result.stderr
    lines = result.stdout.splitlines()
    assert "NITF 2.0" in lines[0] and "5 image segments" in lines[0]
    # The verdict is the line after each image's first line (detail lines follow it).
    verdicts = [lines[i + 1].strip() for i, line in enumerate(lines) if line.startswith("image ") and ": " in line
                and line.split(":")[0].split()[-1].isdigit()]
    assert verdicts == ["readable"] * 5
    assert "image 3: 64 rows x 64 columns x 1 band, 8 bits INT" in result.stdout


def test_lut_sample_shows_and_gives_gdals_expanded_colours(samples_dir, run, read_npy, gdal_read, tmp_path):
    # i_3034c: one 1-bit band, IREP=RGB/LUT with three tables of two entries.
    gdal = pytest.importorskip("osgeo.gdal")
    gdal.UseExceptions()
    path = os.path.join(samples_dir, "i_3034c.ntf")
    expanded = tmp_path / "expanded.tif"
    gdal.Translate(str(expanded), path, format="GTiff", rgbExpand="rgb")
    want = gdal_read(expanded)
    assert want.shape == (18, 35, 3) and len(np.unique(want.reshape(-1, 3), axis=0)) == 2

    got = read_npy(path, "--apply-lut")
    assert got.dtype == np.uint8
    np.testing.assert_array_equal(got, want)

    picture = tmp_path / "colours.png"
    result = run("read", path, "-o", picture)
    assert result.status == 0, result.stderr
    np.testing.assert_array_equal(gdal_read(picture), want)

    samples = read_npy(path)  # without --apply-lut: the samples as before
    assert samples.dtype == np.bool_ and samples.shape == (18, 35, 1)


def test_apply_lut_needs_an_image_with_tables(samples_dir, run, tmp_path):
    result = run("read", os.path.join(samples_dir, "i_3201c.ntf"), "--apply-lut", "-o", tmp_path / "x.npy")
    assert (result.status, result.identifier()) == (1, "nitf:lut"), result.stderr
    assert os.listdir(tmp_path) == []


def test_compressed_images_read_and_are_described(samples_dir, run, tmp_path, gdal_read):
    """The tool reads C3 images to .npy as GDAL decodes them, and info names the streams."""
    path = os.path.join(samples_dir, "U_1123A.NTF")
    if not os.path.exists(path):
        pytest.skip("U_1123A.NTF is not in the sample folder")
    out = tmp_path / "five.npy"
    result = run("read", path, "--image", "5", "-q", "-o", out)
    assert result.status == 0 and result.stderr == "", result.stderr
    np.testing.assert_array_equal(np.load(out)[:, :, None] if np.load(out).ndim == 2 else np.load(out),
                                  gdal_read(path, 5))
    lines = run("info", path).stdout.splitlines()
    assert "  compression: IC C3, COMRAT '00.3', 1 JPEG streams; JPEG 8-bit, 1 component, sampling 1x1, " \
           "restart interval 23" in lines
    assert "  compression: IC C1, COMRAT '2DS', 1 bi-level streams; T.4 2D coding, K = 2" in lines
