# tests/python/test_changed_file.py
#
# A NITF file that changes after velkor read its headers: cut short,
# rewritten in place or replaced under its name between to_dask and
# compute, or between read's header read and its module call. Each must
# fail with nitf:truncated or nitf:fileChanged (they used to give the
# missing samples as zeros, or the new file's pixels); allow_truncated
# takes a cut file's zeros but not another file under the name.
import os
import shutil

import numpy as np
import pytest

import velkor
from velkor import _velkor

da = pytest.importorskip("dask.array")


def cut_short(path):
    os.truncate(path, os.path.getsize(path) - 1000)


def rewrite_in_place(path):
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.seek(size - 10)
        f.write(b"\x01" * 10)
    os.utime(path, ns=(0, 10**18))  # a modification time no clock tick hides


def replace_under_the_name(path):
    shutil.copyfile(path, path + ".copy")
    os.replace(path + ".copy", path)


CHANGES = [
    # change, allow_truncated, identifier (None: the read succeeds)
    (cut_short, False, "nitf:truncated"),
    (rewrite_in_place, False, "nitf:fileChanged"),
    (replace_under_the_name, False, "nitf:fileChanged"),
    (cut_short, True, None),
    (replace_under_the_name, True, "nitf:fileChanged"),
]
CHANGE_IDS = [f"{c.__name__}{'-allow_truncated' if a else ''}" for c, a, _ in CHANGES]


@pytest.fixture
def image(written_image):
    # 64 x 80 x 1 at 8 bits in 16 x 16 blocks: the last bytes are the last block's.
    path, patterns = written_image(8, "INT", "B", shape=(64, 80, 1), block=(16, 16))
    return path, patterns.astype(np.uint8)


@pytest.mark.parametrize("change,allow_truncated,identifier", CHANGES, ids=CHANGE_IDS)
def test_to_dask_then_change_then_compute(image, change, allow_truncated, identifier):
    path, patterns = image
    lazy = velkor.to_dask(path, chunks=(32, 40), allow_truncated=allow_truncated)
    change(path)
    if identifier is None:
        array = lazy.compute(scheduler="synchronous")
        np.testing.assert_array_equal(array[:48], patterns[:48])  # before the cut: data
        assert not array[63, 79].any()  # the last block is past the cut: zeros
        return
    with pytest.raises(velkor.Error) as raised:
        lazy.compute(scheduler="synchronous")
    assert raised.value.identifier == identifier
    assert f"image 1: the file '{path}'" in str(raised.value)


@pytest.mark.parametrize("change,allow_truncated,identifier", CHANGES, ids=CHANGE_IDS)
def test_read_of_a_file_changed_after_its_headers(image, monkeypatch, change, allow_truncated, identifier):
    path, patterns = image
    open_segment = _velkor.open_segment

    def open_then_change(*args):
        opened = open_segment(*args)
        change(path)
        return opened

    monkeypatch.setattr(_velkor, "open_segment", open_then_change)
    if identifier is None:
        array = velkor.read(path, allow_truncated=allow_truncated)
        np.testing.assert_array_equal(array[:48], patterns[:48])
        assert not array[63, 79].any()
        return
    with pytest.raises(velkor.Error) as raised:
        velkor.read(path, rows=slice(48, 64), allow_truncated=allow_truncated)  # the cut's block row
    assert raised.value.identifier == identifier
    assert _velkor.live_host_blocks() == 0


def test_unchanged_file_reads_as_before(image):
    path, patterns = image
    np.testing.assert_array_equal(velkor.to_dask(path, chunks=(32, 40)).compute(scheduler="synchronous"), patterns)
    np.testing.assert_array_equal(velkor.read(path), patterns)


@pytest.mark.parametrize("order", ["F", "C"])
@pytest.mark.parametrize("change,allow_truncated,identifier", CHANGES, ids=CHANGE_IDS)
def test_read_of_an_open_file_changed_since_the_open(image, change, allow_truncated, identifier, order):
    # velkor.open parses the headers once; every later read of its images,
    # by read() or by indexing, checks the file against that parse.
    path, patterns = image
    with velkor.open(path) as opened:
        change(path)
        img = opened.images[0]
        if identifier is None:
            array = img.read(order=order, allow_truncated=allow_truncated)
            np.testing.assert_array_equal(array[:48], patterns[:48])
            return
        with pytest.raises(velkor.Error) as raised:
            img.read(order=order, allow_truncated=allow_truncated)
        assert raised.value.identifier == identifier
        if not allow_truncated:
            with pytest.raises(velkor.Error):
                img[:, ::2, 0]
