# tests/python/test_j2k.py
#
# JPEG 2000 images (IC C8, M8), decoded with OpenJPEG beside the module:
# the real samples and files GDAL writes here give GDAL's ReadAsArray
# (lossless ones their source exactly), whole, as windows, stepped, with
# band choices and in every order; reduce=K gives GDAL's overview K - 1;
# the three arrangements (one codestream tiled as the blocks, one block
# holding a tiled codestream, one codestream per block of an M8 mask) read
# alike; codestreams that disagree with the subheader, damaged tiles and
# cut files fail naming what was wrong, and OpenJPEG prints nothing.
# A reader would get wrong: NBPP, not ABPP, sets the type: an 11-bit image
# in NBPP 16 is uint16 (its codestream is 16-bit or 11-bit).
import os
import subprocess

import numpy as np
import pytest

import velkor
from nitf_writer import ImageSegment, write_nitf
from test_jpeg import check_every_read
from test_open import engine

SAMPLES = ["c8_gray11_lossless.ntf", "c8_gray8_oneblock.ntf", "c8_rgb8_lossy.ntf", "c8_rgb8_npje.ntf"]


@pytest.fixture(scope="module")
def gdal():
    gdal = pytest.importorskip("osgeo.gdal")
    gdal.UseExceptions()
    return gdal


GDAL_TYPE = {"u1": "Byte", "u2": "UInt16", "i2": "Int16"}


def scene(rows, cols, bands, dtype, bits, seed):
    """Smooth gradients with noise over the whole range of `bits` (signed types centred on 0)."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:cols]
    top = (1 << bits) - 1
    planes = [(x * (b + 3) * 7 + y * 5 + 400 * np.sin(x / 17.0 + b) * np.cos(y / 23.0)) for b in range(bands)]
    values = (np.stack(planes, axis=-1) + rng.integers(0, 64, (rows, cols, bands))) % (top + 1)
    if dtype.startswith("i"):
        values = values - (top + 1) // 2
    return values.astype(dtype)


def gdal_written(gdal, path, pixels, profile, block, abpp=None):
    rows, cols, bands = pixels.shape
    options = ["IC=C8", f"PROFILE={profile}", f"BLOCKXSIZE={block[1]}", f"BLOCKYSIZE={block[0]}"]
    if abpp:
        options.append(f"ABPP={abpp}")
    source = gdal.GetDriverByName("MEM").Create("", cols, rows, bands, getattr(gdal, "GDT_" + GDAL_TYPE[pixels.dtype.str[1:]]))
    for b in range(bands):
        source.GetRasterBand(b + 1).WriteArray(pixels[:, :, b])
    gdal.GetDriverByName("NITF").CreateCopy(str(path), source, options=options)
    return str(path)


def check_levels(gdal, path):
    """reduce=K is GDAL's overview K - 1, whole and as a stepped window of it."""
    dataset = gdal.Open(path)
    count = dataset.GetRasterBand(1).GetOverviewCount()
    assert count >= 1
    for k in range(1, count + 1):
        bands = [dataset.GetRasterBand(b + 1).GetOverview(k - 1).ReadAsArray() for b in range(dataset.RasterCount)]
        expected = np.stack(bands, axis=-1)
        np.testing.assert_array_equal(velkor.read(path, reduce=k), expected, err_msg=f"reduce {k}")
        window = velkor.read(path, reduce=k, rows=slice(1, None, 2), cols=slice(3, -2), order="C")
        np.testing.assert_array_equal(window, expected[1::2, 3:-2])


@pytest.mark.parametrize("name", SAMPLES)
def test_samples_give_gdals_pixels_and_levels(samples_dir, gdal, gdal_read, name):
    path = os.path.join(samples_dir, name)
    if not os.path.exists(path):
        pytest.skip(f"{name} is not in the sample folder")
    expected = gdal_read(path)
    check_every_read(path, 1, expected)
    with velkor.open(path) as opened:
        np.testing.assert_array_equal(opened.images[0].read(), expected)
        np.testing.assert_array_equal(opened.images[0].read(reduce=1), velkor.read(path, reduce=1))
    check_levels(gdal, path)


# (profile, rows, cols, bands, dtype, bits, block): 11 bits in NBPP 16, edge tiles on both axes, one tile larger
# than the image, signed samples, tall and wide tiles.
WRITTEN = [
    ("NPJE_NUMERICALLY_LOSSLESS", 300, 200, 1, "u2", 11, (128, 128)),
    ("NPJE_NUMERICALLY_LOSSLESS", 130, 257, 3, "u1", 8, (64, 128)),
    ("NPJE_NUMERICALLY_LOSSLESS", 200, 150, 1, "i2", 16, (256, 256)),
    ("NPJE_VISUALLY_LOSSLESS", 300, 200, 3, "u1", 8, (128, 64)),
    ("NPJE_VISUALLY_LOSSLESS", 256, 256, 1, "u2", 11, (128, 128)),
]


@pytest.mark.parametrize("profile, rows, cols, bands, dtype, bits, block", WRITTEN)
def test_files_gdal_writes_give_their_source_or_gdals_pixels(gdal, gdal_read, tmp_path, profile, rows, cols, bands,
                                                             dtype, bits, block):
    source = scene(rows, cols, bands, dtype, bits, rows + cols)
    path = gdal_written(gdal, tmp_path / "written.ntf", source, profile, block, abpp=bits if bits < 16 else None)
    expected = gdal_read(path)
    if "NUMERICALLY" in profile:
        np.testing.assert_array_equal(expected, source)
    check_every_read(path, 1, expected)
    check_levels(gdal, path)


def test_band_choices_of_four_components_give_gdals_pixels(gdal, gdal_read, tmp_path):
    """Only the chosen components are decoded (GDAL writes these without the colour transform): the last
    alone, out of order, repeated; the samples' colour-transformed choices are checked above."""
    source = scene(130, 150, 4, "u1", 8, 4)
    path = gdal_written(gdal, tmp_path / "four.ntf", source, "NPJE_VISUALLY_LOSSLESS", (64, 64))
    expected = gdal_read(path)
    for bands in ([4], [4, 2], [3], [2, 4, 4]):
        for order in ("F", "C"):
            got = velkor.read(path, bands=bands, order=order, rows=slice(5, None, 3))
            np.testing.assert_array_equal(got, expected[5::3][:, :, [b - 1 for b in bands]], err_msg=f"{bands} {order}")


def set_blocking(data, old, new):
    """The subheader's ISYNC, IMODE, NBPR, NBPC, NPPBH, NPPBV fields rewritten in place."""
    before = b"0B" + b"".join(b"%04d" % v for v in old)
    assert data.count(before) == 1
    at = data.index(before)
    data[at:at + len(before)] = b"0B" + b"".join(b"%04d" % v for v in new)


@pytest.mark.parametrize("whole", [(1, 1, 0, 0), (1, 1, 200, 300)])
def test_one_block_holding_a_tiled_codestream(gdal, tmp_path, whole):
    source = scene(300, 200, 3, "u1", 8, 9)
    path = gdal_written(gdal, tmp_path / "tiled.ntf", source, "NPJE_NUMERICALLY_LOSSLESS", (64, 64))
    data = bytearray(open(path, "rb").read())
    set_blocking(data, (4, 5, 64, 64), whole)  # NPPBH/NPPBV 0000: the whole image
    one = tmp_path / "one_block.ntf"
    one.write_bytes(bytes(data))
    assert velkor.info(str(one))["images"][0]["block_width"] in (0, 200)
    check_every_read(str(one), 1, source)
    np.testing.assert_array_equal(velkor.read(str(one), reduce=2), velkor.read(path, reduce=2))


def block_codestreams(gdal, pixels, block, bits=None):
    """One lossless codestream per block (edge blocks padded), block rows top to bottom."""
    rows, cols, bands = pixels.shape
    bh, bw = block
    down, across = -(-rows // bh), -(-cols // bw)
    padded = np.zeros((down * bh, across * bw, bands), pixels.dtype)
    padded[:rows, :cols] = pixels
    units = []
    for r in range(down):
        for c in range(across):
            part = padded[r * bh:(r + 1) * bh, c * bw:(c + 1) * bw]
            mem = gdal.GetDriverByName("MEM").Create("", bw, bh, bands,
                                                     getattr(gdal, "GDT_" + GDAL_TYPE[pixels.dtype.str[1:]]))
            for b in range(bands):
                mem.GetRasterBand(b + 1).WriteArray(part[:, :, b])
            name = f"/vsimem/block_{r}_{c}.j2k"
            options = ["CODEC=J2K", "REVERSIBLE=YES", "QUALITY=100", "RESOLUTIONS=3"]
            gdal.GetDriverByName("JP2OpenJPEG").CreateCopy(name, mem, options=options + ([f"NBITS={bits}"] if bits
                                                                                           else []))
            handle = gdal.VSIFOpenL(name, "rb")
            gdal.VSIFSeekL(handle, 0, 2)
            size = gdal.VSIFTellL(handle)
            gdal.VSIFSeekL(handle, 0, 0)
            units.append(bytes(gdal.VSIFReadL(1, size, handle)))
            gdal.VSIFCloseL(handle)
            gdal.Unlink(name)
    return units


# (rows, cols, bands, dtype, bits, block, omitted blocks)
M8_CASES = [
    (150, 200, 1, "u1", 8, (64, 64), [1, 5]),
    (128, 96, 3, "u1", 8, (64, 48), []),
    (100, 130, 1, "u2", 12, (64, 64), [3]),
    (70, 90, 1, "u1", 1, (64, 64), [2]),  # 1-bit codestreams under NBPP 1, PVTYPE B: bool
]


@pytest.mark.parametrize("rows, cols, bands, dtype, bits, block, omitted", M8_CASES)
def test_m8_blocks_each_a_codestream(gdal, tmp_path, rows, cols, bands, dtype, bits, block, omitted):
    source = scene(rows, cols, bands, dtype, bits, rows * cols)
    units = block_codestreams(gdal, source, block, bits if bits == 1 else None)
    nbpp = 16 if dtype == "u2" else 1 if bits == 1 else 8
    segment = ImageSegment(source, nbpp, "B" if bits == 1 else "INT", block=block, omitted=omitted, pad_code=7,
                           coded=("M8", units))
    path = write_nitf(str(tmp_path / "m8.ntf"), segment)
    expected = segment.expected().astype(bool if bits == 1 else dtype)
    check_every_read(path, 1, expected)
    # reduce=1 places each block's half resolution where a C8 file holding that block alone (a path checked
    # against GDAL above) gives it.
    half = velkor.read(path, reduce=1)
    assert half.shape == (-(-rows // 2), -(-cols // 2), bands)
    across = -(-cols // block[1])
    for k in [k for k in range(len(units)) if k not in omitted][:3]:
        r, c = divmod(k, across)
        alone = ImageSegment(np.zeros((*block, bands), dtype), segment.bits, segment.pvtype, coded=("C8", [units[k]]))
        level = velkor.read(write_nitf(str(tmp_path / f"block{k}.ntf"), alone), reduce=1)
        got = half[r * block[0] // 2:(r + 1) * block[0] // 2, c * block[1] // 2:(c + 1) * block[1] // 2]
        np.testing.assert_array_equal(got, level[:got.shape[0], :got.shape[1]], err_msg=f"block {k}")


@pytest.fixture()
def small_c8(gdal, tmp_path):
    """A lossless 128 x 128 one-band file of four 64 x 64 tiles, and its pixels."""
    source = scene(128, 128, 1, "u1", 8, 4)
    return gdal_written(gdal, tmp_path / "small.ntf", source, "NPJE_NUMERICALLY_LOSSLESS", (64, 64)), source


def siz_at(data):
    return data.index(b"\xff\x4f\xff\x51") + 2


def spoiled(path, change, tmp_path, name="spoiled.ntf"):
    data = bytearray(open(path, "rb").read())
    change(data)
    out = tmp_path / name
    out.write_bytes(bytes(data))
    return str(out)


def wider(d):
    at = siz_at(d) + 6  # Xsiz
    d[at:at + 4] = (129).to_bytes(4, "big")


def twelve_bits(d):
    d[siz_at(d) + 40] = 11


def signed(d):
    d[siz_at(d) + 40] |= 0x80


def subsampled(d):
    d[siz_at(d) + 41] = 2


def no_soc(d):
    d[siz_at(d) - 1] = 0x00


def long_tile_part(d):
    sot = d.index(b"\xff\x90", siz_at(d))
    d[sot + 6:sot + 10] = (1 << 30).to_bytes(4, "big")


def second_siz(d):  # the COD marker renamed SIZ: the fuzzer's finding, whose components doubled
    cod = d.index(b"\xff\x52", siz_at(d))
    d[cod + 1] = 0x51


def cut_in_main_header(d):
    del d[siz_at(d) + 30:]


# (change, identifier, words in the message)
SPOILS = [
    (cut_in_main_header, "nitf:truncated", "its main header runs past the end of the file"),
    (wider, "codec:badJ2k", "the codestream is 129 x 128 pixels, the subheader gives 128 x 128"),
    (twelve_bits, "codec:badJ2k", "component 0 has 12 bits, the subheader NBPP = 8"),
    (signed, "codec:badJ2k", "component 0 is signed, the subheader PVTYPE = INT"),
    (subsampled, "codec:badJ2k", "component 0 is subsampled 2 x 1"),
    (no_soc, "nitf:j2kCodestream", "does not start with a JPEG 2000 codestream"),
    (second_siz, "nitf:j2kCodestream", "its main header has a second SIZ marker"),
    (long_tile_part, "nitf:j2kCodestream", "outside the codestream"),
]


@pytest.mark.parametrize("change, identifier, words", SPOILS)
def test_codestreams_that_disagree_with_the_subheader_are_refused(small_c8, tmp_path, capfd, change, identifier,
                                                                   words):
    path = spoiled(small_c8[0], change, tmp_path)
    for read in (lambda: velkor.read(path), lambda: velkor.read(path, rows=slice(0, 1), cols=slice(0, 1))):
        with pytest.raises(velkor.Error) as raised:
            read()
        assert raised.value.identifier == identifier and "image 1" in str(raised.value)
        assert words in str(raised.value), str(raised.value)
    assert capfd.readouterr().err == ""


def test_a_damaged_tile_fails_naming_it_and_openjpeg_prints_nothing(small_c8, tmp_path, capfd):
    path, source = small_c8
    data = open(path, "rb").read()
    sots = [i for i in range(len(data) - 1) if data[i:i + 2] == b"\xff\x90"]
    assert len(sots) == 4

    def break_third_tile(d):  # its SOD marker gone: the tile-part header never ends
        sod = d.index(b"\xff\x93", sots[2])
        d[sod + 1] = 0x55

    damaged = spoiled(path, break_third_tile, tmp_path)
    np.testing.assert_array_equal(velkor.read(damaged, rows=slice(0, 64)), source[:64])  # tiles 0 and 1 are sound
    with pytest.raises(velkor.Error) as raised:
        velkor.read(damaged)
    assert raised.value.identifier == "codec:badJ2k"
    assert "image 1, JPEG 2000 tile 2: " in str(raised.value), str(raised.value)
    assert capfd.readouterr().err == ""


def test_a_cut_file_is_truncated_unless_allowed(small_c8, tmp_path):
    path, source = small_c8
    data = open(path, "rb").read()
    last_sot = data.rfind(b"\xff\x90")
    cut = tmp_path / "cut.ntf"
    cut.write_bytes(data[:last_sot + 40])
    np.testing.assert_array_equal(velkor.read(str(cut), rows=slice(0, 64)), source[:64])
    with pytest.raises(velkor.Error) as raised:
        velkor.read(str(cut))
    assert raised.value.identifier == "nitf:truncated" and "JPEG 2000 tile 3" in str(raised.value)
    expected = source.copy()
    expected[64:, 64:] = 0
    np.testing.assert_array_equal(velkor.read(str(cut), allow_truncated=True), expected)


def test_reduce_is_refused_where_it_cannot_apply(small_c8, tmp_path, written_image):
    path, _ = small_c8
    plain, _ = written_image(8, "INT")
    for target, reduce, words in [(plain, 1, "is IC NC"), (path, 6, "outside 0 to 5")]:
        with pytest.raises(velkor.Error) as raised:
            velkor.read(str(target), reduce=reduce)
        assert raised.value.identifier == "read:reduce" and words in str(raised.value), str(raised.value)
    for bad in (-1, 1.5, True):
        with pytest.raises(ValueError):
            velkor.read(path, reduce=bad)
    np.testing.assert_array_equal(velkor.read(path, reduce=0), small_c8[1])


def test_the_tool_reads_a_level(cli, small_c8, tmp_path):
    path, _ = small_c8
    out = tmp_path / "level.npy"
    subprocess.run([cli, "read", path, "--reduce", "2", "--rows", "1:", "-o", str(out)], check=True)
    np.testing.assert_array_equal(np.load(out), velkor.read(path, reduce=2, rows=slice(1, None)))
    refused = subprocess.run([cli, "read", path, "--reduce", "7", "-o", str(out)], capture_output=True, text=True)
    assert refused.returncode != 0 and "read:reduce" in refused.stderr
    picture = tmp_path / "level.png"
    subprocess.run([cli, "read", path, "--reduce", "1", "--no-stretch", "-o", str(picture)], check=True)
    from osgeo import gdal
    shown = gdal.Open(str(picture)).ReadAsArray()
    np.testing.assert_array_equal(shown, velkor.read(path, reduce=1)[:, :, 0])
    tif = tmp_path / "level.tif"
    refused = subprocess.run([cli, "read", path, "--reduce", "1", "-o", str(tif)], capture_output=True, text=True)
    assert refused.returncode == 2 and "--reduce" in refused.stderr and not tif.exists(), refused.stderr


def test_info_gives_the_codestream_facts_and_levels(samples_dir, gdal):
    path = os.path.join(samples_dir, "c8_gray11_lossless.ntf")
    if not os.path.exists(path):
        pytest.skip("c8_gray11_lossless.ntf is not in the sample folder")
    image = velkor.info(path)["images"][0]
    c = image["compression"]
    assert c["decoded"] and c["error"] is None and c["jpeg"] is None and c["blocks"] is None
    j = c["j2k"]
    assert (j["width"], j["height"], j["tile_width"], j["tile_height"], j["tiles"]) == (1000, 700, 256, 256, 12)
    assert j["components"] == [{"bits": 16, "signed": False, "dx": 1, "dy": 1}]  # under ABPP 11
    assert (j["levels"], j["layers"], j["progression"], j["reversible"]) == (5, 20, "LRCP", True)
    assert j["resolutions"][0] == [700, 1000] and len(j["resolutions"]) == 6
    for k, (rows, cols) in enumerate(j["resolutions"]):
        assert velkor.read(path, reduce=k, rows=slice(0, 1)).shape == (1, cols, 1)
    # GDAL's overviews are among the levels.
    dataset = gdal.Open(path)  # kept: its bands die with it
    band = dataset.GetRasterBand(1)
    for k in range(band.GetOverviewCount()):
        overview = band.GetOverview(k)
        assert [overview.YSize, overview.XSize] == j["resolutions"][k + 1]
    lra = [t for t in image["tres"] if t["tag"] == "J2KLRA"][0]
    assert lra["decoded"]
    fields = lra["fields"]
    assert fields["orig"] == "0" and fields["nlevels_o"] == "05" and fields["nlayers_o"] == "020"


def test_info_of_an_m8_image_lists_its_blocks(gdal, tmp_path):
    source = scene(100, 130, 1, "u1", 8, 3)
    units = block_codestreams(gdal, source, (64, 64))
    path = write_nitf(str(tmp_path / "m8.ntf"), ImageSegment(source, 8, "INT", block=(64, 64), omitted=[2],
                                                             coded=("M8", units)))
    c = velkor.info(path)["images"][0]["compression"]
    assert c["ic"] == "M8" and c["error"] is None and c["omitted_blocks"] == 1
    assert c["blocks"][2] is None and [b[1] >= len(u) for b, u in zip(c["blocks"], units) if b] == [True] * 5
    assert c["j2k"]["arrangement"] == "one codestream per block" and c["j2k"]["width"] == 64


def test_every_front_end_path_gives_the_decoded_image(samples_dir, gdal, gdal_read, tmp_path):
    """velkor.open, dask chunks across tiles, xarray (and its levels), GeoTIFF and COG outputs (read back by GDAL)."""
    xr = pytest.importorskip("xarray")
    path = os.path.join(samples_dir, "c8_rgb8_npje.ntf")
    if not os.path.exists(path):
        pytest.skip("c8_rgb8_npje.ntf is not in the sample folder")
    expected = gdal_read(path)
    level = velkor.read(path, reduce=2)
    with velkor.open(path) as opened:
        image = opened.images[0]
        np.testing.assert_array_equal(image[300:500:3, 10:900], expected[300:500:3, 10:900])
        np.testing.assert_array_equal(image.to_dask(chunks=(200, 300, 3)).compute(), expected)
        np.testing.assert_array_equal(np.asarray(image.to_xarray()), expected)
        lazy = image.to_xarray(reduce=2)
        assert lazy.shape == level.shape and lazy.attrs["reduce"] == 2
        np.testing.assert_array_equal(lazy[10:100:3, 7, 1:].values, level[10:100:3, 7, 1:])
        np.testing.assert_array_equal(lazy.values, level)
        for cog in (False, True):
            out = tmp_path / f"out_{cog}.tif"
            image.to_geotiff(out, rows=slice(17, 650), cols=slice(250, 1000), tile=128, cog=cog)
            written = gdal.Open(str(out)).ReadAsArray()
            np.testing.assert_array_equal(np.moveaxis(written, 0, -1), expected[17:650, 250:1000])
    dataset = xr.open_dataset(path, engine=engine(), reduce=1)
    np.testing.assert_array_equal(dataset["image"][:, -5:].values, velkor.read(path, reduce=1)[:, -5:])
    with pytest.raises(velkor.Error) as raised:
        xr.open_dataset(path, engine=engine(), reduce=9)
    assert raised.value.identifier == "read:reduce"


def test_a_huge_image_in_a_small_file_is_refused_before_its_output_is_allocated(small_c8, tmp_path):
    """A subheader and codestream agreeing on 50000 x 50000 pixels, cut after the main header: nitf:truncated
    from the tile index, not a 2.5 GB output of zeros."""
    path, _ = small_c8

    def claim_huge(d):
        at = d.index(b"00000128" b"00000128" b"INT")
        d[at:at + 16] = b"00050000" b"00050000"
        set_blocking(d, (2, 2, 64, 64), (49, 49, 1024, 1024))
        siz = siz_at(d)
        d[siz + 6:siz + 14] = (50000).to_bytes(4, "big") * 2
        d[siz + 22:siz + 30] = (1024).to_bytes(4, "big") * 2
        del d[d.index(b"\xff\x90", siz) + 20:]

    huge = spoiled(path, claim_huge, tmp_path)
    for read in (lambda: velkor.read(huge), lambda: velkor.read(huge, reduce=3)):
        with pytest.raises(velkor.Error) as raised:
            read()
        assert raised.value.identifier == "nitf:truncated" and "JPEG 2000 tile 0" in str(raised.value), str(raised.value)


def test_dask_at_a_level_is_chunked_by_that_levels_tiles(gdal, tmp_path, written_image):
    """to_dask(reduce=K): one chunk per tile of that level when tiles are larger than dask's chunk size (100-pixel
    tiles at 1/8 are 13 and 12 pixels, as the codestream rounds), each chunk a reduce=K read; equal to the whole
    reduce=K read from velkor.to_dask, Image.to_dask and xarray's chunks={}; K refused as velkor.read refuses it."""
    dask = pytest.importorskip("dask")
    xr = pytest.importorskip("xarray")
    source = scene(250, 330, 3, "u1", 8, 9)
    path = gdal_written(gdal, tmp_path / "tiled.ntf", source, "NPJE_NUMERICALLY_LOSSLESS", (100, 100))
    for k in (1, 3):
        level = velkor.read(path, reduce=k)
        # Tile p of the level starts at ceil(100 p / 2^K); the level ends at ceil(size / 2^K).
        edges = [[-(-t // 2**k) for t in range(0, n, 100)] + [-(-n // 2**k)] for n in (250, 330)]
        with dask.config.set({"array.chunk-size": "64B"}):
            tiled = velkor.to_dask(path, reduce=k)
            with velkor.open(path) as opened:
                from_image = opened.images[0].to_dask(reduce=k)
            dataset = xr.open_dataset(path, engine=engine(), reduce=k, chunks={})
        for axis in (0, 1):
            assert list(np.cumsum((0,) + tiled.chunks[axis])) == edges[axis], (k, axis, tiled.chunks)
        assert from_image.chunks == tiled.chunks and dataset["image"].data.chunks == tiled.chunks
        for lazy in (tiled, from_image, velkor.to_dask(path, reduce=k, chunks=(7, 40))):
            np.testing.assert_array_equal(lazy.compute(), level, err_msg=f"reduce {k}")
        np.testing.assert_array_equal(dataset["image"].values, level)
    plain, _ = written_image(8, "INT")
    for target, reduce in [(plain, 1), (path, 9)]:
        with pytest.raises(velkor.Error) as raised:
            velkor.to_dask(str(target), reduce=reduce)
        assert raised.value.identifier == "read:reduce", str(raised.value)
