# tests/python/test_masked.py
#
# NM images whose block mask omits blocks or records them out of file order
# (written by the test writer, independently of the C++ one), read by
# velkor.read, by velkor.to_dask chunk by chunk, and by GDAL: every reader
# must give the written patterns with the omitted blocks holding the pad
# code (0 without one). The cases are those of tests/embed/block_runs_test.
import pathlib
import subprocess

import numpy as np
import pytest

import velkor
from nitf_writer import ImageSegment, write_nitf

from conftest import random_patterns

SHAPE, BLOCK = (37, 45, 3), (16, 16)  # 3 x 3 blocks, partial at the right and bottom edges

# (mode, bits, omitted records, stored last record first, pad code or None)
CASES = [
    ("B", 8, {1, 4, 8}, False, 0x7F),
    ("B", 16, {0, 5}, True, 0x1234),
    ("P", 8, {1, 2, 3, 6}, False, None),
    ("P", 16, set(), True, None),
    ("R", 8, {4, 7}, True, 0xA5),
    ("R", 16, {2, 8}, False, 0xFABC),
    ("S", 8, {1, 9 + 4, 18 + 8}, False, 0x33),
    ("S", 16, {0, 10, 26}, True, None),
]


def case_id(case):
    mode, bits, omitted, reverse, pad = case
    return f"{mode}{bits}-{len(omitted)}omitted{'-reversed' if reverse else ''}{'-pad' if pad is not None else ''}"


def write_case(tmp_path, case, shape=SHAPE, name="masked.ntf"):
    mode, bits, omitted, reverse, pad = case
    patterns = random_patterns(shape, bits, seed=len(omitted) * 31 + bits)
    segment = ImageSegment(patterns, bits, "INT", mode, BLOCK, omitted=omitted, reverse=reverse, pad_code=pad)
    return write_nitf(str(tmp_path / name), segment), segment.expected()


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_dask_chunks_read_in_block_runs_like_read(tmp_path, case):
    path, expected = write_case(tmp_path, case)
    eager = velkor.read(path)
    np.testing.assert_array_equal(eager, expected)
    # Chunks of whole blocks, chunks that cut blocks, and the default.
    for chunks in ((16, 16), (11, 20), "auto"):
        lazy = velkor.to_dask(path, chunks=chunks)
        computed = lazy.compute(scheduler="sync")
        assert computed.dtype == eager.dtype
        np.testing.assert_array_equal(computed, eager, err_msg=f"chunks={chunks}")
    np.testing.assert_array_equal(velkor.to_dask(path, chunks=10)[5::3, 10::2].compute(scheduler="sync"),
                                  eager[5::3, 10::2])


# GDAL reads NBPR x NBPC x NBANDS block records in IMODE B and R (one table per
# band), so it reads those modes right with one band only.
GDAL_CASES = [c for c in CASES if c[0] in "PS"] + [
    ("B", 8, {1, 4, 8}, False, 0x7F),
    ("R", 8, {4, 7}, True, None),
]


@pytest.mark.parametrize("case", GDAL_CASES, ids=case_id)
def test_masked_images_equal_gdal(tmp_path, gdal_read, case):
    shape = SHAPE if case[0] in "PS" else SHAPE[:2] + (1,)
    path, expected = write_case(tmp_path, case, shape)
    oracle = gdal_read(path)
    np.testing.assert_array_equal(oracle, expected)  # GDAL and the writer agree first
    for rows, cols in ((slice(None), slice(None)), (slice(5, 36, 3), slice(10, None, 2)), (slice(20, 21), slice(20, 21))):
        np.testing.assert_array_equal(velkor.read(path, rows=rows, cols=cols), oracle[rows, cols, :])


def test_info_gives_no_layout_for_an_image_read_in_block_runs(tmp_path):
    omitted, _ = write_case(tmp_path, CASES[0], name="omitted.ntf")
    reordered, _ = write_case(tmp_path, CASES[3], name="reordered.ntf")
    for path in (omitted, reordered):
        (image,) = velkor.info(path)["images"]
        assert image["readable"] and image["reads_in_block_runs"] is True
        assert image["layout"] is None  # the whole-image layout would read the wrong bytes
    # A mask whose records are sequential, and no mask at all, keep their layout.
    patterns = random_patterns(SHAPE, 8, seed=5)
    sequential = write_nitf(str(tmp_path / "sequential.ntf"),
                            ImageSegment(patterns, 8, "INT", "P", BLOCK, omitted=set(), pad_code=0x7F))
    plain = write_nitf(str(tmp_path / "plain.ntf"), ImageSegment(patterns, 8, "INT", "P", BLOCK))
    for path in (sequential, plain):
        (image,) = velkor.info(path)["images"]
        assert image["reads_in_block_runs"] is False
        np.testing.assert_array_equal(velkor.read_layout(image["layout"]), patterns)


def test_tool_reads_a_large_masked_image_in_stripes_like_read(cli, tmp_path):
    # 40 MiB of output: the tool writes it in column stripes, each read in block runs.
    import subprocess
    patterns = random_patterns((4608, 4608, 1), 16, seed=7)
    omitted = set(range(0, 18 * 18, 3))
    segment = ImageSegment(patterns, 16, "INT", "B", (256, 256), omitted=omitted, reverse=True, pad_code=0x1234)
    path = write_nitf(str(tmp_path / "large.ntf"), segment)
    out = str(tmp_path / "large.npy")
    completed = subprocess.run([cli, "read", path, "-o", out], capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr
    np.testing.assert_array_equal(np.load(out), segment.expected())



def test_every_block_omitted_needs_no_image_data(tmp_path, cli):
    # A fuzz finding: an NM image whose mask omits all 16 blocks and whose
    # IMDATOFF points past the end of the file needs no byte of image data.
    # The tool and Python refused it as a file that shrank; both must give
    # the pad value (0x7F) everywhere.
    path = str(pathlib.Path(__file__).parents[2] / "fuzz/regressions/nitf/every-block-omitted-imdatoff-past-the-end")
    image = velkor.info(path)["images"][0]
    assert image["mask"]["omitted_blocks"] == image["mask"]["record_count"] == 16
    assert image["data_offset"] > velkor.info(path)["file_size"]
    expected = np.full((image["rows"], image["cols"], image["bands"]), 0x7F, np.uint8)
    np.testing.assert_array_equal(velkor.read(path), expected)
    with velkor.open(path) as opened:
        np.testing.assert_array_equal(opened.images[0].read(), expected)
    out = tmp_path / "out.npy"
    subprocess.run([cli, "read", path, "-o", str(out)], check=True)
    np.testing.assert_array_equal(np.load(out), expected)
