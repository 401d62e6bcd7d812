# tests/python/test_order_memory.py
#
# order="C" converts in stripes: the peak memory of a read of a 200 MB
# image is the output plus a stripe or two, never the output twice; a JPEG
# image's read is the output plus a few blocks in flight. The read runs in
# a child process whose ru_maxrss is compared before and after.
import json
import os
import subprocess
import sys
import textwrap

import numpy as np

SCRIPT = """
    import json, resource, sys
    import velkor

    path, order = sys.argv[1], sys.argv[2]
    velkor.read(path, rows=slice(0, 1), cols=slice(0, 1), order=order)  # loads the module
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    array = velkor.read(path, order=order)
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"before": before, "after": after, "size": array.nbytes,
                      "c": bool(array.flags.c_contiguous), "corner": array[-1, -1].tolist()}))
"""


def measured_read(path, order):
    """The SCRIPT's figures of a read of `path` in `order`, in a fresh child process."""
    completed = subprocess.run([sys.executable, "-c", textwrap.dedent(SCRIPT), path, order], capture_output=True,
                               text=True, timeout=120, env=dict(os.environ))
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout)


def test_order_c_peak_memory_is_the_output_plus_a_stripe(tmp_path):
    from osgeo import gdal

    gdal.UseExceptions()
    path = str(tmp_path / "big.ntf")
    rows, cols, bands = 8192, 8192, 3
    dataset = gdal.GetDriverByName("NITF").Create(path, cols, rows, bands, gdal.GDT_Byte,
                                                  ["BLOCKXSIZE=512", "BLOCKYSIZE=512"])
    ramp = (np.arange(cols, dtype=np.uint32) % 251).astype(np.uint8)[None, :].repeat(rows, axis=0)
    for band in range(bands):
        dataset.GetRasterBand(band + 1).WriteArray(ramp + band)
    dataset = None
    m = measured_read(path, "C")
    assert m["size"] == rows * cols * bands and m["c"]
    assert m["corner"] == [int(ramp[-1, -1]) + b for b in range(bands)]
    assert m["after"] - m["before"] <= m["size"] + (32 << 20), m


def test_long_thin_image_in_order_c_needs_no_scratch_as_wide_as_the_image(tmp_path):
    # One row of 4,000,000 16-bit pixels: a stripe is the whole row, and the
    # interleave's scratch must stay a few columns wide, not the image's width
    # (it was squares of rows times the width: eight times the output).
    from osgeo import gdal

    gdal.UseExceptions()
    path = str(tmp_path / "thin.ntf")
    cols, bands = 4_000_000, 3
    dataset = gdal.GetDriverByName("NITF").Create(path, cols, 1, bands, gdal.GDT_UInt16,
                                                  ["BLOCKXSIZE=8192", "BLOCKYSIZE=1"])
    ramp = (np.arange(cols, dtype=np.uint32) % 65521).astype(np.uint16)[None, :]
    for band in range(bands):
        dataset.GetRasterBand(band + 1).WriteArray(ramp + band)
    dataset = None
    m = measured_read(path, "C")
    assert m["size"] == cols * bands * 2 and m["c"]
    assert m["corner"] == [int(ramp[0, -1]) + b for b in range(bands)]
    # The output and the one stripe the module read, with room for the allocator.
    assert m["after"] - m["before"] <= 2 * m["size"] + (16 << 20), m


def test_jpeg_read_peak_memory_is_the_output_plus_a_few_blocks(tmp_path):
    # A C3 image is decoded in batches of rows straight into the array of
    # the order asked for: no decoded block, no stripe and no second array.
    from osgeo import gdal

    gdal.UseExceptions()
    path = str(tmp_path / "big_c3.ntf")
    rows, cols, bands = 4096, 4096, 3
    source = gdal.GetDriverByName("MEM").Create("", cols, rows, bands, gdal.GDT_Byte)
    ramp = (np.arange(cols, dtype=np.uint32) % 251).astype(np.uint8)[None, :].repeat(rows, axis=0)
    for band in range(bands):
        source.GetRasterBand(band + 1).WriteArray(ramp + 2 * band)
    gdal.GetDriverByName("NITF").CreateCopy(path, source, options=["IC=C3", "BLOCKXSIZE=1024", "BLOCKYSIZE=1024"])
    corner = gdal.Open(path).ReadAsArray(cols - 1, rows - 1, 1, 1)[:, 0, 0].tolist()
    for order in ("F", "C", "bands"):
        m = measured_read(path, order)
        assert m["size"] == rows * cols * bands
        # array[-1, -1]: the last pixel's bands, or in order "bands" the last band's last row.
        assert m["corner"] == corner if order != "bands" else m["corner"][-1] == corner[-1]
        assert m["after"] - m["before"] <= m["size"] + (64 << 20), (order, m)
