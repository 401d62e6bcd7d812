# tests/python/test_read_out.py
#
# Reads into the caller's array (out=): velkor.read, Image.read and
# Image.readinto fill `out` with exactly the bytes a fresh read gives, in
# every order, dtype and interleave mode, every element written (the array
# starts as garbage); an `out` that does not fit the read is refused before
# anything is read, naming what differs; a read into a reused array needs
# no output-sized memory.
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import velkor
from conftest import DTYPE_CASES, case_id

# (rows, cols, bands) selections: everything; steps over block edges with bands reordered; no row at all.
SELECTIONS = [(None, None, None), (slice(3, 31, 2), slice(None, None, 5), [3, 1]), (slice(5, 5), None, [2])]


def garbage_like(array, order):
    """An array of the same shape and dtype, contiguous in `order`, whose bytes are 0xA5 (no lucky zeros)."""
    out = np.empty(array.shape, array.dtype, order="F" if order == "F" else "C")
    out.ravel(order="K").view(np.uint8).fill(0xA5)  # ravel of a contiguous array is a view
    return out


@pytest.mark.parametrize("case", DTYPE_CASES, ids=case_id)
def test_out_holds_the_bytes_of_a_fresh_read(written_image, case):
    bits, pvtype, _ = case
    for mode in "BSPR":
        path, _ = written_image(bits, pvtype, mode)
        image = velkor.open(path).images[0]
        for rows, cols, bands in SELECTIONS:
            for order in ("F", "C", "bands"):
                for byteorder in ("native", "file"):
                    fresh = velkor.read(path, rows=rows, cols=cols, bands=bands, order=order, byteorder=byteorder)
                    out = garbage_like(fresh, order)
                    got = velkor.read(path, rows=rows, cols=cols, bands=bands, order=order, byteorder=byteorder,
                                      out=out)
                    assert got is out and out.tobytes(order="A") == fresh.tobytes(order="A"), (mode, order)
                    again = garbage_like(fresh, order)
                    image.read(rows=rows, cols=cols, bands=bands, order=order, byteorder=byteorder, out=again)
                    assert again.tobytes(order="A") == fresh.tobytes(order="A"), (mode, order)


def test_readinto_takes_getitem_keys(written_image):
    path, _ = written_image(16, "SI", "P", shape=(40, 50, 3))
    image = velkor.open(path).images[0]
    for key in (Ellipsis, (slice(2, 30, 3), slice(None, 40), [0, 2][0]), (7, slice(None), slice(1, 3)),
                (slice(5, 5), 1), (slice(-9, None), 4, 2)):
        want = image[key]
        for order in ("F", "C"):
            out = garbage_like(want, order)
            assert image.readinto(out, key, order=order) is out and np.array_equal(out, want), (key, order)
        if want.ndim == 3:
            out = garbage_like(want.transpose(2, 0, 1), "C")
            image.readinto(out, key, order="bands")
            assert np.array_equal(out, want.transpose(2, 0, 1)), key


def test_an_out_that_does_not_fit_is_refused_before_reading(written_image):
    path, _ = written_image(16, "INT", shape=(37, 53, 3))
    fresh = velkor.read(path, order="C")
    read_only = np.zeros_like(fresh)
    read_only.flags.writeable = False
    strided = np.zeros((37, 106, 3), fresh.dtype)[:, ::2]
    cases = [
        (np.zeros((37, 53, 2), fresh.dtype), "C", ValueError, "shape"),
        (np.zeros_like(fresh, dtype=np.int16), "C", ValueError, "dtype"),
        (np.zeros_like(fresh, dtype=fresh.dtype.newbyteorder()), "C", ValueError, "dtype"),
        (read_only, "C", ValueError, "writeable"),
        (strided, "C", ValueError, "C-contiguous"),
        (np.zeros_like(fresh, order="C"), "F", ValueError, "Fortran-contiguous"),
        (np.zeros((3, 37, 53), fresh.dtype, order="F"), "bands", ValueError, "C-contiguous"),
        (fresh.tolist(), "C", TypeError, "numpy array"),
    ]
    for out, order, error, match in cases:
        before = np.array(out, copy=True) if isinstance(out, np.ndarray) else None
        with pytest.raises(error, match=match):
            velkor.read(path, order=order, out=out)
        if before is not None:
            assert np.array_equal(out, before), match  # nothing was written
    with pytest.raises(ValueError, match="apply_lut"):
        velkor.read(path, apply_lut=True, out=np.zeros((37, 53, 3), np.uint8, order="F"))
    with pytest.raises(ValueError, match="forward"):
        velkor.open(path).images[0].readinto(np.zeros((37, 53, 3), fresh.dtype, order="F"), slice(None, None, -1))


SCRIPT = """
    import json, resource, sys
    import numpy as np
    import velkor

    path, order = sys.argv[1], sys.argv[2]
    image = velkor.open(path).images[0]
    out = np.empty(image.shape if order != "bands" else (image.shape[2],) + image.shape[:2], image.dtype,
                   order="F" if order == "F" else "C")
    image.read(order=order, out=out)  # loads the module, faults in every page of out
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    for _ in range(3):
        image.read(order=order, out=out)
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"growth": after - before, "size": out.nbytes, "corner": out.reshape(-1)[-1].tolist()}))
"""


def test_reads_into_a_reused_array_need_no_output_sized_memory(tmp_path):
    from osgeo import gdal

    gdal.UseExceptions()
    path = str(tmp_path / "large.ntf")
    size = 4096  # 48 MiB of output, more than the bound below
    dataset = gdal.GetDriverByName("NITF").Create(path, size, size, 3, gdal.GDT_Byte,
                                                  ["BLOCKXSIZE=512", "BLOCKYSIZE=512"])
    ramp = (np.arange(size, dtype=np.uint32) % 251).astype(np.uint8)[None, :].repeat(size, axis=0)
    for band in range(3):
        dataset.GetRasterBand(band + 1).WriteArray(ramp + band)
    dataset = None
    for order in ("F", "C", "bands"):
        completed = subprocess.run([sys.executable, "-c", textwrap.dedent(SCRIPT), path, order],
                                   capture_output=True, text=True, timeout=120, env=dict(os.environ))
        assert completed.returncode == 0, completed.stderr
        m = json.loads(completed.stdout)
        assert m["size"] == size * size * 3 and m["corner"] == int(ramp[-1, -1]) + 2, m
        assert m["growth"] <= 16 << 20, (order, m)


# Reads whose decoder fills an array of its own (JPEG, bi-level and JPEG 2000 blocks; complex samples):
# (sample, image, read arguments).
DECODED_CASES = [("c3_rgb8.ntf", 1, {}), ("U_1123A.NTF", 2, {}), ("c8_rgb8_lossy.ntf", 1, {}),
                 ("sicd_50x50.nitf", 1, {"complex": True})]


@pytest.mark.parametrize("name, number, extra", DECODED_CASES, ids=[c[0] for c in DECODED_CASES])
def test_out_of_decoded_and_complex_reads_holds_a_fresh_reads_bytes(samples_dir, name, number, extra):
    path = os.path.join(samples_dir, name)
    if not os.path.exists(path):
        pytest.skip(f"{name} is not among the samples")
    for order, bands in (("F", None), ("C", None), ("bands", [1])):
        fresh = velkor.read(path, number, order=order, bands=bands, **extra)
        out = garbage_like(fresh, order)
        assert velkor.read(path, number, order=order, bands=bands, out=out, **extra) is out
        np.testing.assert_array_equal(out, fresh)
