# tests/cli/test_geotiff_limits.py
#
# `velkor read FILE -o OUT.tif` where it once ran away or lied:
#   - a 2 x 2 image of 65,535 bands is written with a peak RSS far below
#     what its 512 x 512 tiles of every band took (24 GB), and GDAL reads
#     the pixels back;
#   - one 1 x 1 image of a file of 1.8 million TREs is written without
#     describing the whole file: the tool's peak is that of an .npy read of
#     the same image;
#   - average overviews of a palette image are nearest (indices are no
#     values to average), and of 64-bit integers exact at the ends of the
#     range;
#   - a write that fails (here: past RLIMIT_FSIZE) names the cause and
#     leaves nothing behind.
import os
import resource
import signal
import subprocess
import sys

import numpy as np
import pytest

gdal = pytest.importorskip("osgeo.gdal")
gdal.UseExceptions()

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import nitf_writer  # noqa: E402


class TreSegment(nitf_writer.ImageSegment):
    """An image segment whose UDID holds the given TRE bytes."""

    def __init__(self, *args, udid=b"", **kwargs):
        super().__init__(*args, **kwargs)
        self.udid = udid

    def subheader(self):
        head = super().subheader()
        assert head.endswith(b"00000" b"00000")  # UDIDL, IXSHDL
        return head[:-10] + b"%05d" % (len(self.udid) + 3) + b"000" + self.udid + b"00000"


def measured(*args, preexec_fn=None):
    """Runs the tool: (exit status, stderr text, peak resident bytes of its process)."""
    # A sanitizer build keeps freed blocks in quarantine (256 MB by default), which is no memory the write
    # holds; a small quarantine keeps the peak of the live blocks. Other builds ignore the setting.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=8"]))
    with open(os.devnull, "wb") as null:
        p = subprocess.Popen([os.environ["VELKOR_CLI"], *map(str, args)], stdout=null, stderr=subprocess.PIPE,
                             preexec_fn=preexec_fn, env=env)
        err = p.stderr.read().decode()
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, err, usage.ru_maxrss * 1024


def gdal_pixels(path):
    a = gdal.Open(str(path)).ReadAsArray()
    return np.moveaxis(a[None] if a.ndim == 2 else a, 0, -1)


@pytest.mark.parametrize("bits", [8, 16])
def test_many_bands_within_a_memory_bound(tmp_path, read_npy, bits):
    rng = np.random.default_rng(bits)
    patterns = rng.integers(0, 2 ** bits, (2, 2, 65535), dtype=np.uint64)
    path = nitf_writer.write_nitf(tmp_path / "bands.ntf", nitf_writer.ImageSegment(patterns, bits, "INT", "B"))
    expected = read_npy(path, "--order", "C")
    for options in ((), ("--cog", "--overview-resampling", "average"), ("--planar", "--compress", "none")):
        out = tmp_path / "bands.tif"
        status, err, peak = measured("read", path, *options, "-o", out)
        assert status == 0, err
        assert peak < 300 << 20, (options, peak)
        got = gdal_pixels(out)
        assert got.shape == expected.shape and np.array_equal(got, expected), options


def test_one_image_of_a_file_of_many_tres(tmp_path, read_npy):
    tre = b"ZZZZZZ00000"
    udid = tre * (99996 // len(tre))  # 9,090 TREs: the most one UDID holds
    segments = [TreSegment(np.full((1, 1), k), 8, "INT", udid=udid) for k in range(200)]
    path = nitf_writer.write_nitf(tmp_path / "tres.ntf", segments)
    status, err, npy_peak = measured("read", path, "--image", "2", "-o", tmp_path / "one.npy")
    assert status == 0, err
    status, err, tif_peak = measured("read", path, "--image", "2", "-o", tmp_path / "one.tif")
    assert status == 0, err
    assert gdal_pixels(tmp_path / "one.tif").tolist() == [[[1]]]
    # Describing the whole file to write one image took 2.2 GB here, against 0.37 GB for the .npy.
    assert tif_peak < npy_peak + (64 << 20), (tif_peak, npy_peak)


def test_palette_overviews_are_nearest(tmp_path, read_npy, run):
    colours = gdal.ColorTable()
    colours.SetColorEntry(0, (0, 0, 0, 255))
    colours.SetColorEntry(1, (255, 255, 255, 255))
    mem = gdal.GetDriverByName("MEM").Create("", 40, 30, 1, gdal.GDT_Byte)
    mem.GetRasterBand(1).WriteArray(np.tile([0, 1, 1, 0], (30, 10)).astype(np.uint8))  # black and white stripes
    mem.GetRasterBand(1).SetColorTable(colours)
    path = tmp_path / "stripes.ntf"
    written = gdal.Translate(str(path), mem, format="NITF")
    del written  # closed: the file complete on disk
    indices = read_npy(path)[:, :, 0]
    out = tmp_path / "stripes.tif"
    result = run("read", path, "--cog", "--tile", "16", "--overview-resampling", "average", "-o", out)
    assert result.status == 0, result.stderr
    written = gdal.Open(str(out))  # kept: a band does not keep its dataset open
    band = written.GetRasterBand(1)
    assert band.GetColorInterpretation() == gdal.GCI_PaletteIndex and band.GetOverviewCount() == 2
    level = indices
    for k in range(band.GetOverviewCount()):
        level = level[::2, ::2]
        assert np.array_equal(band.GetOverview(k).ReadAsArray(), level), k


@pytest.mark.parametrize("pvtype, value, dtype", [("INT", 2 ** 64 - 1, np.uint64), ("SI", 2 ** 63 - 1, np.int64),
                                                  ("SI", -2 ** 63, np.int64), ("INT", 2 ** 60 + 1, np.uint64)])
def test_64_bit_averages_are_exact(tmp_path, run, pvtype, value, dtype):
    patterns = np.full((40, 40), value % 2 ** 64, dtype=np.uint64)
    # One of each 2 x 2 one step inward: a mean a quarter away, which rounds back to the value.
    patterns[1::2, 1::2] = (value + 1 if value == np.iinfo(dtype).min else value - 1) % 2 ** 64
    path = nitf_writer.write_nitf(tmp_path / "wide.ntf", nitf_writer.ImageSegment(patterns, 64, pvtype, "B"))
    out = tmp_path / "wide.tif"
    result = run("read", path, "--cog", "--tile", "16", "--overview-resampling", "average", "-o", out)
    assert result.status == 0, result.stderr
    written = gdal.Open(str(out))
    band = written.GetRasterBand(1)
    assert band.GetOverviewCount() == 2
    first = band.GetOverview(0).ReadAsArray()
    assert first.dtype == dtype and np.all(first == dtype(value)), first[:2, :2]


def test_a_failed_write_names_its_cause(tmp_path, run):
    rng = np.random.default_rng(5)
    patterns = rng.integers(0, 256, (256, 256), dtype=np.uint64)
    path = nitf_writer.write_nitf(tmp_path / "noise.ntf", nitf_writer.ImageSegment(patterns, 8, "INT", "B"))
    folder = tmp_path / "out"
    folder.mkdir()

    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG instead
        resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))

    for options in (("--compress", "none"), ("--cog", "--compress", "none"), ("--cog", "--tile", "16")):
        status, err, _ = measured("read", path, *options, "-o", folder / "x.tif", preexec_fn=small_files)
        assert status != 0, options
        assert os.strerror(27) in err and "geo:geotiff" in err, (options, err)  # EFBIG: "File too large"
        assert "scanline" not in err, err
        assert os.listdir(folder) == [], options
