# tests/cli/test_geotiff.py
#
# `velkor read FILE -o OUT.tif`, read back by GDAL:
#   - pixels equal velkor's own .npy of the same read (C order) for every
#     depth of the test set and the readable samples, over windows, steps,
#     bands, both interleaves, every compression and COG or not;
#   - the georeferencing of GDAL-written NITF files (ICORDS G, D, N, S, and
#     corners that are not an affine grid) equals GDAL's reading of the NITF,
#     moved to the chip's pixels for a window or a step; RPC00B gives the
#     same RPC metadata;
#   - the header facts appear under GDAL's NITF_ names, LAYOUT=COG for --cog,
#     overviews down to one tile;
#   - a one-band image with LUTs becomes a palette image with GDAL's colour
#     table of the NITF;
#   - a failed or interrupted write leaves nothing in the output's folder.
import os
import signal
import subprocess
import time

import numpy as np
import pytest

gdal = pytest.importorskip("osgeo.gdal")
osr = pytest.importorskip("osgeo.osr")
gdal.UseExceptions()

COMPRESSIONS = ["none", "deflate", "zstd", "lzw"]


def gdal_pixels(path):
    """GDAL's array of a GeoTIFF as (rows, cols, bands)."""
    d = gdal.Open(str(path))
    a = d.ReadAsArray()
    return np.moveaxis(a[None] if a.ndim == 2 else a, 0, -1)


@pytest.fixture
def write_tif(run, tmp_path):
    counter = iter(range(10**9))

    def write(*args):
        out = tmp_path / f"out{next(counter)}.tif"
        result = run("read", *args, "-o", out)
        assert result.status == 0, f"velkor read {' '.join(map(str, args))}: {result.stderr}"
        return out

    return write


def gdal_metadata_xml(path):
    """The text of the first directory's GDAL metadata tag (42112), read from the file's bytes: GDAL's
    own reader derives IMAGE_STRUCTURE itself and does not show the tag's items of that domain."""
    import struct
    data = open(path, "rb").read()
    order = "<" if data[:2] == b"II" else ">"
    big = struct.unpack(order + "H", data[2:4])[0] == 43
    if big:
        offset = struct.unpack(order + "Q", data[8:16])[0]
        count = struct.unpack(order + "Q", data[offset:offset + 8])[0]
        entries, size, fmt = offset + 8, 20, "HHQQ"
    else:
        offset = struct.unpack(order + "I", data[4:8])[0]
        count = struct.unpack(order + "H", data[offset:offset + 2])[0]
        entries, size, fmt = offset + 2, 12, "HHII"
    for k in range(count):
        tag, _, n, value = struct.unpack(order + fmt, data[entries + k * size:entries + (k + 1) * size])
        if tag == 42112:
            return data[value:value + n].rstrip(b"\0").decode()
    return None


def expected_npy(read_npy, *args):
    a = read_npy(*args, "--order", "C")
    return a.astype(np.uint8) if a.dtype == np.bool_ else a


def check_same(tif, expected):
    got = gdal_pixels(tif)
    assert got.shape == expected.shape
    assert got.dtype == expected.dtype.newbyteorder("=")
    if expected.dtype.kind == "f":
        np.testing.assert_array_equal(got, expected)  # NaNs compare equal here
    else:
        assert np.array_equal(got, expected)


REGIONS = [(), ("--rows", "5:61", "--cols", "3::3"), ("--rows", "::2", "--cols", "7:90"), ("--rows", "1::5",)]


def test_every_depth_of_the_test_set(test_files, read_npy, write_tif):
    folder, manifest = test_files
    for i, case in enumerate(manifest["images"]):
        path = folder / case["file"]
        region = REGIONS[i % len(REGIONS)]
        options = ("--tile", "32", "--compress", COMPRESSIONS[i % 4]) + (("--planar",) if i % 2 else ()) + (
            ("--cog",) if i % 3 == 0 else ())
        tif = write_tif(path, *region, *options)
        check_same(tif, expected_npy(read_npy, path, *region))
        d = gdal.Open(str(tif))
        bits = case["bits"]
        xml = gdal_metadata_xml(tif)
        nbits = f'<Item name="NBITS" sample="0" role="" domain="IMAGE_STRUCTURE">{bits}</Item>'
        # Unsigned depths below 32 are stored packed, where GDAL reads NBITS back (1, 4, 12...);
        # signed ones widened, with the depth in GDAL's metadata.
        packed = bits == 1 or (case["pvtype"] == "INT" and bits not in (8, 16, 32, 64) and bits < 32)
        if packed:
            assert d.GetRasterBand(1).GetMetadataItem("NBITS", "IMAGE_STRUCTURE") == str(bits), case["name"]
        assert (nbits in xml) == (not packed and bits not in (8, 16, 32, 64)), (case["name"], xml)
        if i % 3 == 0:
            assert d.GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE") == "COG", case["name"]


def test_every_option_on_one_image(test_files, read_npy, write_tif):
    folder, _ = test_files
    for name in ("B_INT16.ntf", "S_R32.ntf"):
        path = folder / name
        for compress in COMPRESSIONS:
            for planar in ((), ("--planar",)):
                for cog in ((), ("--cog",)):
                    for region in [(), ("--rows", "3:50:2", "--cols", "::3"), ("--bands", "3,1")]:
                        tif = write_tif(path, *region, "--tile", "16", "--compress", compress, *planar, *cog)
                        check_same(tif, expected_npy(read_npy, path, *region))
                        s = gdal.Open(str(tif)).GetMetadata("IMAGE_STRUCTURE")
                        assert s.get("COMPRESSION", "NONE") == {"none": "NONE"}.get(compress, compress.upper())
                        assert s["INTERLEAVE"] == ("BAND" if planar else "PIXEL")
                        if compress != "none":
                            assert s["PREDICTOR"] == ("3" if "R32" in name else "2")


def test_the_file_does_not_depend_on_the_threads(test_files, write_tif):
    folder, _ = test_files
    for name, tile in (("B_INT16.ntf", "16"), ("P_INT8_xbands_11.ntf", "32")):
        for cog in ((), ("--cog",)):
            outputs = [open(write_tif(folder / name, "--tile", tile, "--threads", str(n), *cog), "rb").read()
                       for n in (1, 3, 8)]
            assert outputs[0] == outputs[1] == outputs[2], (name, cog)


def test_readable_samples(samples_dir, read_npy, write_tif):
    checked = 0
    for name in sorted(os.listdir(samples_dir)):
        path = os.path.join(samples_dir, name)
        try:
            expected = expected_npy(read_npy, path)
        except AssertionError:
            continue  # a sample velkor refuses
        tif = write_tif(path, "--cog", "--tile", "128")
        check_same(tif, expected)
        d = gdal.Open(str(tif))
        assert d.GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE") == "COG"
        nitf = gdal.Open(path)
        theirs = nitf.GetMetadata()
        ours = {k: v for k, v in d.GetMetadata().items() if k.startswith("NITF_")}
        for key in ("NITF_FSCLAS", "NITF_ISCLAS"):  # the classification is never dropped
            assert ours.get(key, "") == theirs[key], (name, key)  # empty only where the file has it empty
        for key in ("NITF_FTITLE", "NITF_IID1", "NITF_FHDR", "NITF_IDATIM"):
            assert key in ours or not theirs.get(key, "").strip(), (name, key)  # GDAL drops empty items
        for key, value in ours.items():
            if key in theirs and key not in ("NITF_FDT", "NITF_IDATIM"):  # GDAL reformats dates of NITF 2.0
                assert value.strip() == theirs[key].strip(), (name, key)
        checked += 1
    assert checked >= 10


def test_cog_overviews_down_to_one_tile(test_files, read_npy, write_tif):
    folder, _ = test_files
    path = folder / "B_INT16.ntf"  # 70 x 100
    full = expected_npy(read_npy, path)
    tif = write_tif(path, "--cog", "--tile", "16")
    dataset = gdal.Open(str(tif))
    band = dataset.GetRasterBand(2)
    sizes = [(band.GetOverview(k).YSize, band.GetOverview(k).XSize) for k in range(band.GetOverviewCount())]
    assert sizes == [(35, 50), (18, 25), (9, 13)]
    level = full[:, :, 1]
    for k in range(band.GetOverviewCount()):
        level = level[::2, ::2]
        assert np.array_equal(band.GetOverview(k).ReadAsArray(), level)
    # average: the mean of the 2 x 2 pixels present, rounded half up
    tif = write_tif(path, "--cog", "--tile", "16", "--overview-resampling", "average")
    dataset = gdal.Open(str(tif))
    first = dataset.GetRasterBand(2).GetOverview(0).ReadAsArray()
    f = full[:, :, 1].astype(np.float64)
    mean = (f[0::2, 0::2] + f[1::2, 0::2] + f[0::2, 1::2] + f[1::2, 1::2]) / 4
    assert np.array_equal(first, np.floor(mean + 0.5).astype(first.dtype))
    # every level of every band, each reduced from the stored values of the level above; odd sizes average
    # the pixels present at the last row and column (18 x 25 to 9 x 13)
    for b in range(full.shape[2]):
        band = dataset.GetRasterBand(b + 1)
        level = full[:, :, b]
        for k in range(band.GetOverviewCount()):
            rows, cols = level.shape
            padded = np.full((rows + rows % 2, cols + cols % 2), np.nan)
            padded[:rows, :cols] = level
            mean = np.nanmean(padded.reshape(padded.shape[0] // 2, 2, padded.shape[1] // 2, 2), axis=(1, 3))
            level = np.floor(mean + 0.5).astype(full.dtype)
            assert np.array_equal(band.GetOverview(k).ReadAsArray(), level), (b, k)


def test_bigtiff_above_the_size_threshold(test_files, read_npy, run, tmp_path):
    """A real output past the threshold (3 GiB of uncompressed tiles) is too costly for a test, so the threshold
    is lowered through VELKOR_BIGTIFF_ABOVE: plain and COG outputs are then BigTIFF files that GDAL reads whole,
    with the COG's layout intact; below it, classic TIFF."""
    folder, _ = test_files
    path = folder / "B_INT16.ntf"
    expected = expected_npy(read_npy, path)
    for threshold, magic in (("0", 43), (None, 42)):
        env = dict(os.environ)
        env.pop("VELKOR_BIGTIFF_ABOVE", None)
        if threshold is not None:
            env["VELKOR_BIGTIFF_ABOVE"] = threshold
        for cog in ((), ("--cog",)):
            for options in (("--compress", "deflate"), ("--compress", "none", "--planar")):
                out = tmp_path / f"big{threshold}{len(cog)}{len(options)}.tif"
                result = run("read", path, "--tile", "16", *options, *cog, "-o", out, env=env)
                assert result.status == 0, result.stderr
                assert open(out, "rb").read(4) == b"II" + bytes([magic, 0]), (threshold, cog, options)
                check_same(out, expected)
                d = gdal.Open(str(out))
                assert "NITF_FHDR" in d.GetMetadata()  # the metadata tag read from a BigTIFF directory too
                if cog:
                    assert d.GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE") == "COG"
                    band = d.GetRasterBand(1)
                    level = expected[:, :, 0]
                    for k in range(band.GetOverviewCount()):
                        level = level[::2, ::2]
                        assert np.array_equal(band.GetOverview(k).ReadAsArray(), level)
    env = dict(os.environ, VELKOR_BIGTIFF_ABOVE="3G")
    out = tmp_path / "bad" / "x.tif"
    out.parent.mkdir()
    bad = run("read", path, "-o", out, env=env)
    assert bad.status != 0 and "VELKOR_BIGTIFF_ABOVE" in bad.stderr and os.listdir(out.parent) == []


# ---------------------------------------------------------------- georeferencing


def _palette_entries(band, count):
    table = band.GetColorTable()
    assert table is not None and band.GetColorInterpretation() == gdal.GCI_PaletteIndex
    return [table.GetColorEntry(i)[:3] for i in range(count)]


@pytest.mark.parametrize("extra", [(), ("--cog", "--tile", "16")])
def test_luts_become_the_colour_map(tmp_path, read_npy, write_tif, samples_dir, extra):
    # A GDAL-written NITF of an 8-bit band with a colour table (IREP RGB/LUT, 7 entries) and, when the samples
    # are there, i_3034c's 1-bit band with three tables of two entries.
    source = gdal.GetDriverByName("MEM").Create("", 40, 30, 1, gdal.GDT_Byte)
    source.GetRasterBand(1).WriteArray((np.arange(1200).reshape(30, 40) % 7).astype(np.uint8))
    colours = gdal.ColorTable()
    for i in range(7):
        colours.SetColorEntry(i, (i * 30, 255 - i * 20, i * 5, 255))
    source.GetRasterBand(1).SetColorTable(colours)
    written = gdal.Translate(str(tmp_path / "palette.ntf"), source, format="NITF")
    del written  # closed: the file complete on disk
    files = [(gdal.Open(str(tmp_path / "palette.ntf")), tmp_path / "palette.ntf", 7)]
    if samples_dir and os.path.exists(os.path.join(samples_dir, "i_3034c.ntf")):
        path = os.path.join(samples_dir, "i_3034c.ntf")
        files.append((gdal.Open(path), path, 2))
    for nitf, path, entries in files:
        tif = write_tif(path, *extra)
        check_same(tif, expected_npy(read_npy, path))
        written = gdal.Open(str(tif))
        band = written.GetRasterBand(1)
        assert _palette_entries(band, entries) == _palette_entries(nitf.GetRasterBand(1), entries), path
        table = band.GetColorTable()
        assert table.GetCount() == 2 ** (1 if entries == 2 else 8)  # 1-bit stays 1-bit
        if table.GetCount() > entries:
            assert table.GetColorEntry(entries)[:3] == (0, 0, 0)  # past the tables: black
        for k in range(band.GetOverviewCount()):
            assert band.GetOverview(k).DataType == band.DataType


def _mem(width=64, height=48):
    d = gdal.GetDriverByName("MEM").Create("", width, height, 1, gdal.GDT_Byte)
    d.GetRasterBand(1).WriteArray(np.arange(width * height, dtype=np.uint8).reshape(height, width))
    return d


def _srs(epsg):
    s = osr.SpatialReference()
    s.ImportFromEPSG(epsg)
    return s.ExportToWkt()


@pytest.fixture(scope="module")
def georeferenced(tmp_path_factory, test_files):
    """GDAL-written NITF files, and the test set's NITF 2.0 geocentric ones
    (ICORDS C, which GDAL reads but does not write): (name, path)."""
    folder = tmp_path_factory.mktemp("geo")
    files = []
    for name, epsg, gt, options in [
        ("g", 4326, [10, 0.01, 0, 50, 0, -0.01], []),
        ("d", 4326, [-70.5, 0.002, 0, -33.25, 0, -0.001], ["ICORDS=D"]),
        ("n", 32631, [500000, 10, 0, 5000000, 0, -10], []),
        ("s", 32731, [300000, 30, 0, 7000000, 0, -30], []),
    ]:
        d = _mem()
        d.SetGeoTransform(gt)
        d.SetProjection(_srs(epsg))
        gdal.Translate(str(folder / f"{name}.ntf"), d, format="NITF", creationOptions=options)
        files.append((name, folder / f"{name}.ntf"))
    d = _mem()
    gcps = [gdal.GCP(10.0, 50.0, 0, 0.5, 0.5), gdal.GCP(10.7, 50.1, 0, 63.5, 0.5),
            gdal.GCP(10.6, 49.5, 0, 63.5, 47.5), gdal.GCP(9.95, 49.45, 0, 0.5, 47.5)]
    d.SetGCPs(gcps, _srs(4326))
    gdal.Translate(str(folder / "skew.ntf"), d, format="NITF")
    files.append(("skew", folder / "skew.ntf"))
    written, manifest = test_files
    files += [(name, written / name) for name in manifest["metadata"]["geocentric"]]
    return files


def _chip_geotransform(gt, c0, cs, r0, rs):
    # chip pixel x covers image pixels centred on c0 + 0.5 + cs * (x - 0.5)
    px, py = c0 + 0.5 - 0.5 * cs, r0 + 0.5 - 0.5 * rs
    return [gt[0] + gt[1] * px + gt[2] * py, gt[1] * cs, gt[2] * rs,
            gt[3] + gt[4] * px + gt[5] * py, gt[4] * cs, gt[5] * rs]


def test_georeferencing_equals_gdals_reading_of_the_nitf(georeferenced, write_tif):
    for name, path in georeferenced:
        nitf = gdal.Open(str(path))
        icords = nitf.GetMetadataItem("NITF_ICORDS")
        for (r0, rs, c0, cs) in [(0, 1, 0, 1), (5, 1, 9, 1), (3, 2, 1, 3)]:
            tif = write_tif(path, "--rows", f"{r0}::{rs}", "--cols", f"{c0}::{cs}")
            out = gdal.Open(str(tif))
            gt = nitf.GetGeoTransform(can_return_null=True)
            if gt is not None:
                tolerance = 1e-6 if icords in "GDC" else 1e-3
                assert out.GetGCPCount() == 0
                assert np.allclose(out.GetGeoTransform(), _chip_geotransform(gt, c0, cs, r0, rs), atol=tolerance, rtol=0), name
                theirs, ours = osr.SpatialReference(nitf.GetProjectionRef()), osr.SpatialReference(out.GetProjectionRef())
                assert ours.IsSame(theirs), (name, out.GetProjectionRef())
            else:
                assert out.GetGeoTransform(can_return_null=True) is None
                theirs, ours = nitf.GetGCPs(), out.GetGCPs()
                assert len(ours) == len(theirs) == 4
                for a, b in zip(theirs, ours):
                    assert abs(b.GCPPixel - ((a.GCPPixel - 0.5 - c0) / cs + 0.5)) < 1e-9
                    assert abs(b.GCPLine - ((a.GCPLine - 0.5 - r0) / rs + 0.5)) < 1e-9
                    assert abs(a.GCPX - b.GCPX) < 1e-6 and abs(a.GCPY - b.GCPY) < 1e-6
                assert osr.SpatialReference(out.GetGCPProjection()).IsSame(osr.SpatialReference(nitf.GetGCPProjection()))


def test_rpc00b_becomes_the_rpc_tag(tmp_path, write_tif, samples_dir):
    d = _mem()
    rpc = {"LINE_OFF": "24", "SAMP_OFF": "32", "LAT_OFF": "50", "LONG_OFF": "10", "HEIGHT_OFF": "100",
           "LINE_SCALE": "24", "SAMP_SCALE": "32", "LAT_SCALE": "0.1", "LONG_SCALE": "0.1", "HEIGHT_SCALE": "500",
           "LINE_NUM_COEFF": " ".join(str(0.001 * i) for i in range(1, 21)),
           "LINE_DEN_COEFF": "1 " + " ".join(["0.0001"] * 19),
           "SAMP_NUM_COEFF": " ".join(str(-0.002 * i) for i in range(1, 21)),
           "SAMP_DEN_COEFF": "1 " + " ".join(["0"] * 19), "ERR_BIAS": "1.5", "ERR_RAND": "0.5"}
    d.SetMetadata(rpc, "RPC")
    path = tmp_path / "rpc.ntf"
    gdal.Translate(str(path), d, format="NITF")
    theirs = gdal.Open(str(path)).GetMetadata("RPC")
    assert theirs, "GDAL wrote no RPC00B"

    def numbers(m, key):
        return np.array([float(v) for v in m[key].split()])

    for (r0, rs, c0, cs) in [(0, 1, 0, 1), (4, 2, 6, 3)]:
        ours = gdal.Open(str(write_tif(path, "--rows", f"{r0}::{rs}", "--cols", f"{c0}::{cs}"))).GetMetadata("RPC")
        for key in theirs:
            if key.startswith(("MIN_", "MAX_")):
                continue  # GDAL's own derived bounds
            expected = numbers(theirs, key)
            if key == "LINE_OFF":
                expected = (expected - r0) / rs
            elif key == "SAMP_OFF":
                expected = (expected - c0) / cs
            elif key == "LINE_SCALE":
                expected = expected / rs
            elif key == "SAMP_SCALE":
                expected = expected / cs
            assert np.allclose(numbers(ours, key), expected, rtol=1e-12, atol=0), key
    # No georeferencing where the file has none.
    plain = gdal.Open(str(write_tif(os.path.join(samples_dir, "i_3301a.ntf"))))
    assert plain.GetGCPCount() == 0 and plain.GetGeoTransform(can_return_null=True) is None
    assert not plain.GetMetadata("RPC")


# ---------------------------------------------------------------- failures


def stop_while_writing(process, folder):
    """Stops `process` (SIGSTOP) once it holds a file open in `folder`: its output is being written."""
    folder = os.path.realpath(folder)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        assert process.poll() is None, "the tool ended before its output was seen being written"
        try:
            held = [os.readlink(f"/proc/{process.pid}/fd/{fd}") for fd in os.listdir(f"/proc/{process.pid}/fd")]
        except OSError:  # a descriptor closed while listed
            continue
        if any(os.path.dirname(name) == folder for name in held):
            os.kill(process.pid, signal.SIGSTOP)
            return
        time.sleep(0.001)
    raise AssertionError("the tool never opened its output")


def test_failed_and_interrupted_writes_leave_nothing(run, samples_dir, tmp_path):
    out = tmp_path / "out" / "x.tif"
    out.parent.mkdir()
    bad = run("read", os.path.join(samples_dir, "rgb_truncated.ntf"), "-o", out)
    assert bad.status != 0 and os.listdir(out.parent) == []
    bad = run("read", os.path.join(samples_dir, "i_3301a.ntf"), "--bands", "4", "-o", out)
    assert bad.status != 0 and os.listdir(out.parent) == []
    bad = run("read", os.path.join(samples_dir, "i_3301a.ntf"), "--tile", "100", "-o", out)
    assert bad.status != 0 and "multiple of 16" in bad.stderr and os.listdir(out.parent) == []

    big = tmp_path / "big.ntf"
    d = gdal.GetDriverByName("MEM").Create("", 4096, 4096, 3, gdal.GDT_Byte)
    for b in range(3):
        d.GetRasterBand(b + 1).WriteArray(np.random.default_rng(b).integers(0, 255, (4096, 4096), dtype=np.uint8))
    gdal.Translate(str(big), d, format="NITF")
    for signum in (signal.SIGINT, signal.SIGTERM):
        for cog in ((), ("--cog",)):
            p = subprocess.Popen([os.environ["VELKOR_CLI"], "read", str(big), *cog, "--compress", "zstd",
                                  "--threads", "1", "-o", str(out)], stderr=subprocess.PIPE)
            stop_while_writing(p, out.parent)
            p.send_signal(signum)  # pending until the tool runs again, inside its write
            os.kill(p.pid, signal.SIGCONT)
            p.wait(timeout=60)
            assert p.returncode != 0
            assert os.listdir(out.parent) == []
