# tests/python/test_order_bands.py
#
# Memory orders and band lists: order="C" and "bands" hold exactly the
# values of the Fortran read, C-contiguous in the documented shapes, for
# every dtype and interleave mode, across stripe and block edges (small
# stripes through the low-level reader), with band lists in any order; in
# IMODE S a band list reads only the chosen bands' bytes.
import numpy as np
import pytest

import velkor
from velkor import _velkor
from conftest import DTYPE_CASES, case_id

SELECTIONS = [
    (None, None, None),
    (slice(3, 31, 2), slice(None, None, 5), [3, 1]),
    (slice(-10, None), slice(7, 8), [2]),
]


def expected(whole, rows, cols, bands):
    picked = whole[rows or slice(None), cols or slice(None), :]
    return picked if bands is None else picked[:, :, [b - 1 for b in bands]]


@pytest.mark.parametrize("case", DTYPE_CASES, ids=case_id)
def test_orders_and_bands_hold_the_fortran_values(written_image, case):
    bits, pvtype, _ = case
    for mode in "BSPR":
        path, _ = written_image(bits, pvtype, mode)
        whole = velkor.read(path)
        for rows, cols, bands in SELECTIONS:
            want = expected(whole, rows, cols, bands)
            f = velkor.read(path, rows=rows, cols=cols, bands=bands)
            c = velkor.read(path, rows=rows, cols=cols, bands=bands, order="C")
            b = velkor.read(path, rows=rows, cols=cols, bands=bands, order="bands")
            assert f.flags.f_contiguous and c.flags.c_contiguous and b.flags.c_contiguous
            assert f.dtype == c.dtype == b.dtype == whole.dtype
            # Bytes, not values: NaN payloads must survive too.
            assert f.tobytes(order="F") == want.tobytes(order="F"), (mode, rows, bands)
            assert c.tobytes(order="C") == want.tobytes(order="C"), (mode, rows, bands)
            assert b.tobytes(order="C") == want.transpose(2, 0, 1).tobytes(order="C"), (mode, rows, bands)
            assert b.shape == (want.shape[2], want.shape[0], want.shape[1]) and c.shape == want.shape


@pytest.mark.parametrize("bits,pvtype", [(8, "INT"), (12, "INT"), (16, "SI"), (32, "R"), (64, "R"), (1, "B")])
def test_small_stripes_cross_block_and_stripe_edges(written_image, bits, pvtype):
    for mode in "BS":
        path, _ = written_image(bits, pvtype, mode, shape=(150, 61, 3), block=(16, 24))
        segment = _velkor.open_segment(path)
        whole = velkor.read(path)
        for stripe in (1, 700, 5000):
            for order, view in (("C", lambda a: a), ("bands", lambda a: a.transpose(2, 0, 1))):
                got = _velkor.read(segment, [1, 2, 75], [0, 1, 61], [2, 0], order, "native", stripe_bytes=stripe)
                want = np.ascontiguousarray(view(whole[1::2, :, [2, 0]]))
                assert got.shape == want.shape and got.tobytes() == want.tobytes(), (mode, stripe, order)


def test_bands_in_mode_s_read_only_those_bands(written_image, tmp_path):
    # Band 2 of a mode-S image is read from its own run of blocks: bytes of
    # bands 1 and 3 overwritten with garbage do not reach it.
    path, _ = written_image(16, "INT", "S", shape=(40, 50, 3), block=(16, 24))
    whole = velkor.read(path)
    info = velkor.info(path)["images"][0]
    band_bytes = info["data_length"] // 3
    data = bytearray(open(path, "rb").read())
    start = info["data_offset"]
    data[start:start + band_bytes] = b"\xff" * band_bytes
    data[start + 2 * band_bytes:start + 3 * band_bytes] = b"\xff" * band_bytes
    damaged = tmp_path / "damaged.ntf"
    damaged.write_bytes(bytes(data))
    for order in ("F", "C", "bands"):
        got = velkor.read(damaged, bands=[2], order=order)
        plane = got[0] if order == "bands" else got[:, :, 0]
        assert np.array_equal(plane, whole[:, :, 1]), order
    assert not np.array_equal(velkor.read(damaged, bands=[1]), whole[:, :, :1])  # the garbage is really there


def test_bad_bands_and_orders_are_refused(written_image):
    path, _ = written_image(8, "INT")
    for bands, error in (([0], ValueError), ([4], ValueError), ([], ValueError), ("1", TypeError), ([1.5], TypeError)):
        with pytest.raises(error):
            velkor.read(path, bands=bands)
    with pytest.raises(ValueError, match="order"):
        velkor.read(path, order="K")


def test_empty_selection_keeps_order_and_shape(written_image):
    path, _ = written_image(16, "INT")
    assert velkor.read(path, rows=slice(5, 5), order="bands", bands=[1, 3]).shape == (2, 0, 53)
    c = velkor.read(path, cols=slice(60, None), order="C")
    assert c.shape == (37, 0, 3) and c.flags.c_contiguous
