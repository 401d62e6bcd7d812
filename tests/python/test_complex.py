# tests/python/test_complex.py
#
# Complex samples: band pairs (I/Q floats and integers, amplitude/phase
# bytes) and PVTYPE C images read as complex arrays, against GDAL's reading
# of the SICD sample and of a CFloat32 NITF GDAL writes, and against the
# formula applied to the stored values of files the test writer makes.
# Easy to get wrong: a PVTYPE C image is complex without complex=True, and
# the bands of a complex read number pairs, not stored bands.
import json
import math
import os
import subprocess

import numpy as np
import pytest

import velkor
from nitf_writer import ImageSegment, write_nitf

WINDOWS = [
    ("whole", None, None),
    ("window", slice(7, 31), slice(3, 44)),
    ("stepped", slice(2, 49, 3), slice(1, 50, 4)),
    ("one pixel", slice(49, 50), slice(0, 1)),
]


def stored_patterns(values, dtype):
    """The stored big-endian bytes of `values` as the writer's patterns of dtype's width."""
    big = np.ascontiguousarray(values, dtype=np.dtype(dtype).newbyteorder(">"))
    width = big.dtype.itemsize
    return np.frombuffer(big.tobytes(), f">u{width}").reshape(big.shape).astype(np.uint64)


def amplitude_table_xml(table):
    entries = "".join(f'<Amplitude index="{i}">{v!r}</Amplitude>' for i, v in enumerate(table))
    return (f'<SICD xmlns="urn:SICD:1.2.1"><ImageData><PixelType>AMP8I_PHS8I</PixelType>'
            f'<AmpTable size="256">{entries}</AmpTable></ImageData></SICD>').encode()


@pytest.fixture(scope="module")
def sicd_sample(samples_dir, gdal_read):
    path = os.path.join(samples_dir, "sicd_50x50.nitf")
    if not os.path.exists(path):
        pytest.skip("sicd_50x50.nitf is not among the samples")
    bands = gdal_read(path)
    return path, bands[..., 0] + 1j * bands[..., 1]


@pytest.mark.parametrize("name,rows,cols", WINDOWS, ids=[w[0] for w in WINDOWS])
@pytest.mark.parametrize("order", ["F", "C", "bands"])
def test_sicd_sample_is_gdal_band_one_plus_j_band_two(sicd_sample, name, rows, cols, order):
    path, expected = sicd_sample
    a = velkor.read(path, rows=rows, cols=cols, order=order, complex=True)
    assert a.dtype == np.complex64
    plane = a[0] if order == "bands" else a[..., 0]
    np.testing.assert_array_equal(plane, expected[rows or slice(None), cols or slice(None)])
    image = velkor.open(path).images[0]
    np.testing.assert_array_equal(image.read(rows=rows, cols=cols, complex=True), velkor.read(path, rows=rows,
                                                                                              cols=cols, complex=True))


def test_sicd_sample_as_complex_dask_and_xarray(sicd_sample):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("dask")
    from velkor._xarray import VelkorBackendEntrypoint

    path, expected = sicd_sample
    image = velkor.open(path).images[0]
    view = image.as_complex()
    assert view.shape == (50, 50, 1) and view.dtype == np.complex64
    np.testing.assert_array_equal(view[::-2, 3:9, 0], expected[::-2, 3:9])
    for lazy in (velkor.to_dask(path, chunks=(16, 20), complex=True), view.to_dask(chunks=(7, 50))):
        assert lazy.dtype == np.complex64 and lazy.shape == (50, 50, 1)
        np.testing.assert_array_equal(lazy.compute()[..., 0], expected)
    for chunks in (None, {}):
        dataset = xr.open_dataset(path, engine=VelkorBackendEntrypoint, complex=True, chunks=chunks)
        assert dataset["image"].dtype == np.complex64
        np.testing.assert_array_equal(dataset["image"].values[..., 0], expected)
    np.testing.assert_array_equal(image.to_xarray(complex=True)[10:20, 5].values[:, 0], expected[10:20, 5])


def test_sicd_sample_file_byte_order_and_pair_choice(sicd_sample):
    path, expected = sicd_sample
    big = velkor.read(path, complex=True, byteorder="file", bands=[1])
    assert big.dtype == np.dtype(">c8")
    np.testing.assert_array_equal(big[..., 0], expected)
    with pytest.raises(ValueError, match="band 2 does not exist: the image has 1 band"):
        velkor.read(path, complex=True, bands=[2])
    # Without the option the pairs read as today: two float bands.
    assert velkor.read(path).shape == (50, 50, 2)


@pytest.fixture(scope="module")
def gdal_cfloat32_nitf(tmp_path_factory):
    gdal = pytest.importorskip("osgeo.gdal")
    gdal.UseExceptions()
    folder = tmp_path_factory.mktemp("cfloat")
    rng = np.random.default_rng(25)
    values = (rng.standard_normal((37, 29)) + 1j * rng.standard_normal((37, 29))).astype(np.complex64)
    tiff = str(folder / "c.tif")
    dataset = gdal.GetDriverByName("GTiff").Create(tiff, 29, 37, 1, gdal.GDT_CFloat32)
    dataset.GetRasterBand(1).WriteArray(values)
    dataset = None
    nitf = str(folder / "c.ntf")
    translated = gdal.Translate(nitf, tiff, format="NITF")
    translated = None  # closed: written whole
    written = gdal.Open(nitf)  # held while its band is read
    read_back = written.GetRasterBand(1).ReadAsArray()
    return nitf, read_back


@pytest.mark.parametrize("name,rows,cols", WINDOWS[:3], ids=[w[0] for w in WINDOWS[:3]])
def test_gdal_written_cfloat32_nitf_equals_gdal(gdal_cfloat32_nitf, name, rows, cols):
    path, expected = gdal_cfloat32_nitf
    assert velkor.info(path)["images"][0]["pvtype"] == "C"
    want = expected[rows or slice(None), cols or slice(None)]
    for a in (velkor.read(path, rows=rows, cols=cols), velkor.read(path, rows=rows, cols=cols, complex=True)):
        assert a.dtype == np.complex64
        np.testing.assert_array_equal(a[..., 0], want)
    image = velkor.open(path).images[0]
    assert image.dtype == np.complex64
    np.testing.assert_array_equal(image[rows or slice(None), cols or slice(None), 0], want)
    np.testing.assert_array_equal(image.to_dask(chunks=(10, 8)).compute()[..., 0], expected)


def complex_cases():
    """(name, segment and XML documents, expected complex array)."""
    rng = np.random.default_rng(7)
    shape = (13, 17)
    cases = []
    f32 = rng.standard_normal(shape + (4,)).astype(np.float32)
    for mode in "BPSR":
        cases.append((f"float32 I/Q pairs, mode {mode}",
                      ImageSegment(stored_patterns(f32, "f4"), 32, "R", mode, (5, 6), isubcat=["I", "Q"] * 2), [],
                      (f32[..., 0::2] + 1j * f32[..., 1::2]).astype(np.complex64)))
    i16 = rng.integers(-32768, 32768, shape + (2,), dtype=np.int16)
    cases.append(("int16 I/Q to float32 parts", ImageSegment(stored_patterns(i16, "i2"), 16, "SI", "P", (4, 8),
                                                            isubcat=["I", "Q"]), [],
                  (i16[..., 0].astype(np.float32) + 1j * i16[..., 1].astype(np.float32))[..., None]))
    f64 = rng.standard_normal(shape + (2,))
    cases.append(("float64 pairs without ISUBCAT give complex128", ImageSegment(stored_patterns(f64, "f8"), 64,
                                                                               "R", "B", (0, 0)), [],
                  (f64[..., 0] + 1j * f64[..., 1])[..., None]))
    mp = rng.integers(0, 256, shape + (2,), dtype=np.uint8)
    phasor = np.exp(2j * np.pi * mp[..., 1].astype(np.float64) / 256)
    table = [float(0.5 + 3 * i * i / 255) for i in range(256)]
    cases.append(("amplitude/phase with the XML's table", ImageSegment(mp.astype(np.uint64), 8, "INT", "P", (6, 6),
                                                                      isubcat=["M", "P"]),
                  [amplitude_table_xml(table)], (np.asarray(table)[mp[..., 0]] * phasor)[..., None]))
    cases.append(("amplitude/phase without a table: A is M", ImageSegment(mp.astype(np.uint64), 8, "INT", "B",
                                                                         (0, 0), isubcat=["M", "P"]), [],
                  (mp[..., 0] * phasor)[..., None]))
    c64 = (rng.standard_normal(shape + (2,)) + 1j * rng.standard_normal(shape + (2,))).astype(np.complex64)
    for mode in "BPSR":
        cases.append((f"PVTYPE C NBPP 64, two bands, mode {mode}",
                      ImageSegment(stored_patterns(c64, "c8"), 64, "C", mode, (4, 5)), [], c64))
    # Omitted blocks read in block runs; their samples are the pad value's halves (0 + 0j without one).
    masked = c64.copy()
    masked[4:8, 0:5] = 0  # block 4: the second row of blocks, the first column
    cases.append(("PVTYPE C NBPP 64 with an omitted block, mode P",
                  ImageSegment(stored_patterns(c64, "c8"), 64, "C", "P", (4, 5), omitted=[4]), [], masked))
    return cases


COMPLEX_CASES = complex_cases()


@pytest.mark.parametrize("name,segment,documents,expected", COMPLEX_CASES, ids=[c[0] for c in COMPLEX_CASES])
def test_written_complex_images_equal_the_formula(tmp_path, name, segment, documents, expected):
    path = write_nitf(str(tmp_path / "c.ntf"), segment, des=documents)
    wide = expected.dtype == np.complex128 and segment.pvtype == "R"
    exact = segment.pvtype in ("R", "C", "SI")
    for rows, cols in ((None, None), (slice(1, 12, 2), slice(2, 17, 3)), (slice(4, 9), slice(5, 6))):
        for order in ("F", "C", "bands"):
            a = velkor.read(path, rows=rows, cols=cols, order=order, complex=True)
            assert a.dtype == (np.complex128 if wide else np.complex64)
            got = np.moveaxis(a, 0, -1) if order == "bands" else a
            want = expected[rows or slice(None), cols or slice(None)]
            if exact:
                np.testing.assert_array_equal(got, want)
            else:  # float32 cos/sin of the phase
                np.testing.assert_allclose(got, want, rtol=2e-6, atol=1e-6 * np.abs(want).max())


@pytest.mark.parametrize("isubcat,bands,why", [
    (["I", "Q", "I"], 3, "3 bands do not make pairs"),
    (["I", "M"], 2, "not I then Q"),
    (["Q", "I"], 2, "not I then Q"),
    (["I", "Q", "M", "P"], 4, "not of the form of bands 1 and 2"),
    ([""], 1, "1 bands do not make pairs"),
])
def test_bands_that_are_no_complex_pair_are_refused(tmp_path, isubcat, bands, why):
    values = np.zeros((4, 4, bands), np.float32)
    path = write_nitf(str(tmp_path / "p.ntf"), ImageSegment(stored_patterns(values, "f4"), 32, "R", "B",
                                                            isubcat=isubcat))
    with pytest.raises(velkor.Error) as e:
        velkor.read(path, complex=True)
    assert e.value.identifier == "read:complexBands" and why in str(e.value)
    assert velkor.read(path).shape == (4, 4, bands)  # the plain read is untouched


def test_amplitude_phase_needs_a_readable_table(tmp_path):
    mp = np.zeros((4, 4, 2), np.uint64)
    broken_entry = amplitude_table_xml([1.0] * 256).replace(b'<Amplitude index="7">1.0<', b'<Amplitude index="7">x<')
    cases = [(b"<SICD><ImageData>", "cannot be read"), (broken_entry, "index '7', value 'x'")]
    for document, why in cases:
        path = write_nitf(str(tmp_path / "mp.ntf"), ImageSegment(mp, 8, "INT", "B", isubcat=["M", "P"]),
                          des=[document])
        with pytest.raises(velkor.Error) as e:
            velkor.read(path, complex=True)
        assert e.value.identifier == "read:sicdXml" and why in str(e.value)


def test_tool_writes_complex_npy_and_tif(cli, tmp_path, gdal_cfloat32_nitf):
    gdal = pytest.importorskip("osgeo.gdal")
    path, expected = gdal_cfloat32_nitf
    npy, tif = str(tmp_path / "c.npy"), str(tmp_path / "c.tif")
    subprocess.run([cli, "read", path, "--rows", "3:30:2", "-o", npy], check=True)
    np.testing.assert_array_equal(np.load(npy)[..., 0], expected[3:30:2])
    subprocess.run([cli, "read", path, "--cols", "::3", "--complex", "-o", tif], check=True)
    written = gdal.Open(tif)  # held while its band is read
    band = written.GetRasterBand(1)
    assert gdal.GetDataTypeName(band.DataType) == "CFloat32"
    np.testing.assert_array_equal(band.ReadAsArray(), expected[:, ::3])
    refused = subprocess.run([cli, "read", path, "-o", str(tmp_path / "c.png")], capture_output=True, text=True)
    assert refused.returncode == 2 and "cannot show them" in refused.stderr


def xml_info(tmp_path, document):
    segment = ImageSegment(np.zeros((2, 2, 2), np.uint64), 32, "R", "B", isubcat=["I", "Q"])
    return velkor.info(write_nitf(str(tmp_path / "x.ntf"), segment, des=[document]))["sicd"]


def test_hostile_and_malformed_xml_is_a_problem_entry(tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("MARKER-OF-THE-OTHER-FILE")
    laughs = ['<!ENTITY lol0 "lol">'] + [f'<!ENTITY lol{k} "{("&lol" + str(k - 1) + ";") * 10}">'
                                         for k in range(1, 10)]
    documents = [
        ("nested entities", f'<?xml version="1.0"?><!DOCTYPE SICD [{"".join(laughs)}]><SICD>&lol9;</SICD>',
         "DOCTYPE"),
        ("external entity", f'<!DOCTYPE SICD [<!ENTITY x SYSTEM "file://{secret}">]><SICD>&x;</SICD>', "DOCTYPE"),
        ("not closed", "<SICD><CollectionInfo></SICD>", "malformed"),
        ("too deep", "<SICD>" + "<a>" * 70 + "</a>" * 70 + "</SICD>", "64 elements deep"),
    ]
    for name, document, why in documents:
        sicd = xml_info(tmp_path, document.encode())
        assert sicd["problem"]["identifier"] == "read:sicdXml", name
        assert why in sicd["problem"]["message"], name
        assert sicd["tree"] is None and sicd["facts"] is None, name
        assert "MARKER" not in json.dumps(sicd) and "lollol" not in json.dumps(sicd), name


def test_sicd_facts_and_tree_of_the_sample(sicd_sample, cli):
    path, _ = sicd_sample
    info = velkor.info(path)
    tool = json.loads(subprocess.run([cli, "info", "--json", path], check=True, capture_output=True).stdout)
    assert info == tool
    sicd = info["sicd"]
    facts = sicd["facts"]
    assert sicd["des"] == 1 and sicd["problem"] is None and sicd["root"] == "SICD"
    assert (facts["collector"], facts["mode"], facts["polarization"], facts["pixel_type"]) == (
        "RCM-1", "STRIPMAP", "H:H", "RE32F_IM32F")
    assert facts["collection_start"].startswith("2019-10-28T22:43:39")
    assert facts["amplitude_table"] is False and len(facts["corners"]) == 4
    assert math.isclose(facts["row"]["sample_spacing"], 6.971918106079102)
    assert all(isinstance(facts[k], float) for k in ("collection_duration",)) and facts["scene_center"]["lat"] > 45
    with velkor.open(path) as opened:
        assert opened.sicd_metadata == sicd and opened.sicd.metadata == sicd and opened.sicd.segments == [1]
    names = [c["name"] for c in sicd["tree"]["children"]]
    assert names[:3] == ["CollectionInfo", "ImageCreation", "ImageData"]
    page = subprocess.run([cli, "info", path], check=True, capture_output=True, text=True).stdout
    assert "collector RCM-1" in page and "pixel type RE32F_IM32F, amplitude table absent" in page


def footprint_of_rows(first, last, cols):
    """IGEOLO (ICORDS D) of rows first..last of a grid 0.001 degrees a pixel from 10 N, 20 E."""
    corner = lambda row, col: f"{10 - 0.001 * row:+07.3f}{20 + 0.001 * col:+08.3f}"  # noqa: E731
    return corner(first, 0) + corner(first, cols - 1) + corner(last, cols - 1) + corner(last, 0)


def split_sicd(tmp_path, heights, absolute=False, name="split.ntf", pvtype="R", xml=None):
    """The same random I/Q SICD as one segment (SICD000) and split in segments of `heights` rows, each with
    the footprint of its rows, and the SICD XML `xml` when given."""
    rng = np.random.default_rng(sum(heights))
    rows, cols = sum(heights), 23
    if pvtype == "C":
        whole = (rng.standard_normal((rows, cols, 1)) + 1j * rng.standard_normal((rows, cols, 1))).astype(np.complex64)
        stored, kw = stored_patterns(whole, "c8"), {"bits": 64, "pvtype": "C"}
        expected = whole
    else:
        parts = rng.standard_normal((rows, cols, 2)).astype(np.float32)
        stored, kw = stored_patterns(parts, "f4"), {"bits": 32, "pvtype": "R", "isubcat": ["I", "Q"]}
        expected = (parts[..., :1] + 1j * parts[..., 1:]).astype(np.complex64)
    des = [xml] if xml else []
    one = write_nitf(str(tmp_path / "one.ntf"), ImageSegment(stored, mode="P", block=(8, 8), iid1="SICD000",
                                                             igeolo=footprint_of_rows(0, rows - 1, cols), **kw), des)
    segments, first = [], 0
    for k, height in enumerate(heights):
        above = heights[k - 1] if k else 0
        segments.append(ImageSegment(stored[first:first + height], mode="P", block=(8, 8), iid1=f"SICD{k + 1:03d}",
                                     iloc=(first if absolute else above, 0),
                                     igeolo=footprint_of_rows(first, first + height - 1, cols), **kw))
        first += height
    return one, write_nitf(str(tmp_path / name), segments, des), expected


@pytest.mark.parametrize("heights,absolute,pvtype", [
    ((10, 10, 7), False, "R"),
    ((1, 16, 3), True, "R"),
    ((9, 9), False, "C"),
])
def test_split_sicd_reads_as_the_same_sicd_in_one_segment(tmp_path, heights, absolute, pvtype):
    one, split, expected = split_sicd(tmp_path, heights, absolute, pvtype=pvtype)
    sicd = velkor.open(split).sicd
    assert sicd.shape == expected.shape and sicd.segments == list(range(1, len(heights) + 1))
    boundaries = np.cumsum(heights)[:-1]
    windows = [slice(None), slice(None, None, 2), slice(1, None, 3)]
    windows += [slice(b - 1, b + 1) for b in boundaries] + [slice(b - 1, b + 4, 2) for b in boundaries]
    for rows in windows:
        for order in ("F", "C", "bands"):
            a = velkor.read(split, image="sicd", rows=rows, cols=slice(2, 21, 3), order=order)
            b = velkor.read(one, image="sicd", rows=rows, cols=slice(2, 21, 3), order=order)
            np.testing.assert_array_equal(a, b)
            got = np.moveaxis(a, 0, -1) if order == "bands" else a
            np.testing.assert_array_equal(got, expected[rows, 2:21:3])
    np.testing.assert_array_equal(sicd[::-1, 5], expected[::-1, 5])
    np.testing.assert_array_equal(sicd.to_dask(chunks=(4, 10, 1)).compute(), expected)


def test_split_sicd_reads_only_the_segments_a_window_meets(tmp_path, cli):
    _, split, expected = split_sicd(tmp_path, (10, 10, 7))
    with open(split, "r+b") as f:  # the last segment's data cut short
        f.truncate(os.path.getsize(split) - 100)
    sicd = velkor.open(split).sicd
    np.testing.assert_array_equal(sicd.read(rows=slice(0, 20)), expected[:20])
    with pytest.raises(velkor.Error) as e:
        sicd.read(rows=slice(19, 21))
    assert e.value.identifier == "nitf:truncated" and "image 3" in str(e.value)
    out = str(tmp_path / "top.npy")
    subprocess.run([cli, "read", split, "--sicd", "--rows", "5:20", "-o", out], check=True)
    np.testing.assert_array_equal(np.load(out), expected[5:20])


def test_sicd_segments_that_do_not_line_up_are_refused(tmp_path):
    zeros = np.zeros((4, 6, 2), np.uint64)
    cases = [
        ("no SICD", [ImageSegment(zeros, 32, "R", iid1="OTHER")], "no image segment of IID1 SICD000"),
        ("out of sequence", [ImageSegment(zeros, 32, "R", iid1="SICD001"),
                             ImageSegment(zeros, 32, "R", iid1="SICD003", iloc=(4, 0))], "SICD002 was due"),
        ("ILOC beside", [ImageSegment(zeros, 32, "R", iid1="SICD001"),
                         ImageSegment(zeros, 32, "R", iid1="SICD002", iloc=(0, 6))], "below the segment before"),
        ("narrower", [ImageSegment(zeros, 32, "R", iid1="SICD001"),
                      ImageSegment(zeros[:, :5], 32, "R", iid1="SICD002", iloc=(4, 0))], "does not match"),
    ]
    for name, segments, why in cases:
        path = write_nitf(str(tmp_path / "bad.ntf"), segments)
        with pytest.raises(velkor.Error) as e:
            velkor.read(path, image="sicd")
        assert e.value.identifier == "read:sicdSegments" and why in str(e.value), name
    assert velkor.open(write_nitf(str(tmp_path / "plain.ntf"), cases[0][1])).sicd is None


def gdal_geotiff(path):
    """What GDAL reads of a GeoTIFF: (data type name, complex samples (rows, cols, bands), the overviews of
    band 1, geotransform, GCPs as tuples)."""
    gdal = pytest.importorskip("osgeo.gdal")
    dataset = gdal.Open(path)
    bands = [dataset.GetRasterBand(k + 1) for k in range(dataset.RasterCount)]
    samples = np.stack([b.ReadAsArray() for b in bands], axis=-1)
    overviews = [bands[0].GetOverview(k).ReadAsArray() for k in range(bands[0].GetOverviewCount())]
    gcps = [(g.GCPPixel, g.GCPLine, g.GCPX, g.GCPY) for g in dataset.GetGCPs()]
    return gdal.GetDataTypeName(bands[0].DataType), samples, overviews, dataset.GetGeoTransform(), gcps


def reduced(plane, levels, average):
    """Each level of `plane` halved `levels` times: the top-left pixel of each 2 x 2, or the mean of the
    pixels of it present (real and imaginary parts apart)."""
    out = []
    for _ in range(levels):
        if average:
            h, w = plane.shape
            padded = np.zeros((h + h % 2, w + w % 2), np.complex128)
            count = np.zeros(padded.shape)
            padded[:h, :w], count[:h, :w] = plane, 1
            plane = (padded.reshape(-1, 2, padded.shape[1] // 2, 2).sum(axis=(1, 3))
                     / count.reshape(-1, 2, count.shape[1] // 2, 2).sum(axis=(1, 3))).astype(plane.dtype)
        else:
            plane = plane[::2, ::2]
        out.append(plane)
    return out


TIF_CASES = [
    ("default", [], None, None),
    ("small tiles, a stepped window", ["--tile", "16", "--rows", "3:47:2", "--cols", "5:"], slice(3, 47, 2),
     slice(5, None)),
    ("planar, zstd", ["--planar", "--compress", "zstd", "--tile", "32"], None, None),
    ("lzw", ["--compress", "lzw", "--rows", "10:"], slice(10, None), None),
    ("uncompressed", ["--compress", "none"], None, None),
    ("COG, nearest overviews", ["--cog", "--tile", "16"], None, None),
    ("COG, average overviews", ["--cog", "--tile", "16", "--overview-resampling", "average"], None, None),
]


@pytest.mark.parametrize("name,options,rows,cols", TIF_CASES, ids=[c[0] for c in TIF_CASES])
def test_complex_tif_is_the_geotiff_of_every_other_read(sicd_sample, cli, tmp_path, name, options, rows, cols):
    path, expected = sicd_sample
    want = expected[rows or slice(None), cols or slice(None)]
    complex_tif, plain_tif, python_tif = (str(tmp_path / n) for n in ("c.tif", "p.tif", "py.tif"))
    subprocess.run([cli, "read", path, "--complex", "-o", complex_tif] + options, check=True)
    subprocess.run([cli, "read", path, "-o", plain_tif] + options, check=True)
    kind, samples, overviews, transform, gcps = gdal_geotiff(complex_tif)
    assert kind == "CFloat32"
    np.testing.assert_array_equal(samples[..., 0], want)
    average = "average" in options
    for got, level in zip(overviews, reduced(want, len(overviews), average), strict=True):
        if average:  # GDAL's own average of complex samples is this mean of each part
            np.testing.assert_allclose(got, level, rtol=1e-6, atol=1e-6 * np.abs(want).max())
        else:
            np.testing.assert_array_equal(got, level)
    assert ("--cog" in options) == bool(overviews)
    _, _, plain_overviews, plain_transform, plain_gcps = gdal_geotiff(plain_tif)
    assert (transform, gcps, len(overviews)) == (plain_transform, plain_gcps, len(plain_overviews)) and gcps
    # Python writes the same file from the same choices.
    keywords = {"rows": rows, "cols": cols, "tile": int(options[options.index("--tile") + 1]) if "--tile" in options
                else 512, "compress": options[options.index("--compress") + 1] if "--compress" in options
                else "deflate", "planar": "--planar" in options, "cog": "--cog" in options,
                "overview_resampling": "average" if average else "nearest"}
    velkor.open(path).images[0].to_geotiff(python_tif, complex=True, **keywords)
    with open(python_tif, "rb") as a, open(complex_tif, "rb") as b:
        assert a.read() == b.read()


def test_complex128_pairs_and_a_band_choice_as_cfloat64(tmp_path):
    rng = np.random.default_rng(128)
    f64 = rng.standard_normal((21, 19, 4))
    expected = f64[..., 0::2] + 1j * f64[..., 1::2]
    igeolo = "+10.000+020.000+10.000+020.018+09.980+020.018+09.980+020.000"
    path = write_nitf(str(tmp_path / "c128.ntf"), ImageSegment(stored_patterns(f64, "f8"), 64, "R", "B", (8, 8),
                                                              isubcat=["I", "Q"] * 2, igeolo=igeolo))
    image = velkor.open(path).images[0]
    for bands, planar in (([2, 1], False), (None, True)):
        out = str(tmp_path / "c128.tif")
        image.to_geotiff(out, cols=slice(1, 19, 2), bands=bands, tile=16, planar=planar, complex=True)
        kind, samples, _, transform, gcps = gdal_geotiff(out)
        assert kind == "CFloat64"
        np.testing.assert_array_equal(samples, expected[:, 1:19:2, [b - 1 for b in bands or [1, 2]]])
        image.to_geotiff(str(tmp_path / "plain.tif"), cols=slice(1, 19, 2), tile=16)
        assert gdal_geotiff(str(tmp_path / "plain.tif"))[3:] == (transform, gcps)
    with pytest.raises(ValueError, match="band 3 does not exist"):
        image.to_geotiff(str(tmp_path / "x.tif"), bands=[3], complex=True)
    with pytest.raises(velkor.Error) as e:  # I, Q, I, Q as three bands: no pairs
        write = write_nitf(str(tmp_path / "odd.ntf"), ImageSegment(stored_patterns(f64[..., :3], "f8"), 64, "R",
                                                                   isubcat=["I", "Q", "I"]))
        velkor.open(write).images[0].to_geotiff(str(tmp_path / "x.tif"), complex=True)
    assert e.value.identifier == "read:complexBands" and not os.path.exists(tmp_path / "x.tif")


def sicd_xml_of_size(rows, cols):
    return (f"<SICD><ImageData><NumRows>{rows}</NumRows><NumCols>{cols}</NumCols></ImageData></SICD>").encode()


def test_split_sicd_geotiff_equals_the_sicd_in_one_segment(tmp_path, cli):
    one, split, expected = split_sicd(tmp_path, (10, 10, 7), xml=sicd_xml_of_size(27, 23))
    for rows in (slice(None), slice(8, 23, 2)):
        files = []
        for source in (one, split):
            out = str(tmp_path / f"{len(files)}.tif")
            velkor.open(source).sicd.to_geotiff(out, rows=rows, tile=16, cog=True)
            files.append(gdal_geotiff(out))
        (kind, samples, overviews, transform, gcps), joined = files
        assert kind == "CFloat32" and transform != (0.0, 1.0, 0.0, 0.0, 0.0, 1.0)  # an exact grid: a geotransform
        np.testing.assert_array_equal(joined[1], samples)
        np.testing.assert_array_equal(samples[..., 0], expected[rows, :, 0])
        assert joined[3:] == (transform, gcps) and len(joined[2]) == len(overviews)
    tool = str(tmp_path / "tool.tif")
    subprocess.run([cli, "read", split, "--sicd", "--planar", "--compress", "lzw", "-o", tool], check=True)
    np.testing.assert_array_equal(gdal_geotiff(tool)[1], expected)


@pytest.mark.parametrize("heights,xml,why", [
    ((10, 10, 7), sicd_xml_of_size(30, 23), "gives ImageData NumRows 30 where the 3 SICD image segments hold 27 rows"),
    ((10, 10, 7), sicd_xml_of_size(27, 24), "NumCols 24 where the 3 SICD image segments hold 27 rows of 23 columns"),
    ((27,), sicd_xml_of_size(26, 22), "NumRows 26 and NumCols 22 where the 1 SICD image segment hold"),
    ((9, 9), b"<SICD><ImageData><NumRows>1e3</NumRows></ImageData></SICD>", "NumRows '1e3' is not a whole number"),
])
def test_sicd_segments_must_hold_the_xml_s_image(tmp_path, cli, heights, xml, why):
    _, split, _ = split_sicd(tmp_path, heights, xml=xml)
    with pytest.raises(velkor.Error) as e:
        velkor.open(split).sicd.read()
    assert e.value.identifier == "read:sicdSegments" and why in str(e.value)
    refused = subprocess.run([cli, "read", split, "--sicd", "-o", str(tmp_path / "s.npy")], capture_output=True,
                             text=True)
    assert refused.returncode != 0 and why in refused.stderr
    assert velkor.read(split, image=1, complex=True).shape == (heights[0], 23, 1)  # each segment still reads


def test_large_complex_npy_is_streamed_in_stripes(tmp_path, cli):
    from test_description import peak_bytes

    rng = np.random.default_rng(3)
    rows, cols = 1100, 4096  # 36 MB of complex64: past the tool's two stripes of 16 MiB
    values = (rng.standard_normal((rows, cols, 1)) + 1j * rng.standard_normal((rows, cols, 1))).astype(np.complex64)
    path = write_nitf(str(tmp_path / "big.ntf"), ImageSegment(stored_patterns(values, "c8"), 64, "C", "B", (0, 256)))
    small = write_nitf(str(tmp_path / "small.ntf"), ImageSegment(stored_patterns(values[:8, :8], "c8"), 64, "C"))
    out = str(tmp_path / "big.npy")
    baseline = peak_bytes(cli, "read", small, "--threads", "2", "-o", str(tmp_path / "small.npy"))
    peak = peak_bytes(cli, "read", path, "--threads", "2", "-o", out)
    np.testing.assert_array_equal(np.load(out), values)
    # A whole read holds the output and its float halves, twice the output; two threads of stripes (an eighth of
    # the output each, with their halves) hold about two thirds of it.
    assert peak - baseline < values.nbytes, (peak, baseline)
    with open(path, "r+b") as f:  # the last block column cut short: a failed stripe leaves no output
        f.truncate(os.path.getsize(path) - 100)
    os.remove(out)
    refused = subprocess.run([cli, "read", path, "-o", out], capture_output=True, text=True)
    assert refused.returncode != 0 and "nitf:truncated" in refused.stderr and not os.path.exists(out)
