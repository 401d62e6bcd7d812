# tests/python/test_cli.py
#
# The binding and the command-line tool are two hosts of the same module:
# for every dtype, interleave mode and region, the tool's .npy file holds
# the array velkor.read gives with byteorder="file", to the dtype and its
# byte-order mark. Skipped when the tool is not built (VELKOR_CLI).
import json
import os
import subprocess

import numpy as np
import pytest

import velkor
from conftest import DTYPE_CASES, case_id

REGIONS = [
    # (tool's --rows/--cols, the same as Python slices)
    (None, None, slice(None), slice(None)),
    ("3:31:2", "::5", slice(3, 31, 2), slice(None, None, 5)),
    ("36:", "-10:", slice(36, None), slice(-10, None)),
]


def run_tool(cli, *args):
    completed = subprocess.run([cli, *args], capture_output=True, text=True, timeout=60)
    assert completed.returncode == 0, completed.stderr
    return completed


@pytest.mark.parametrize("case", DTYPE_CASES, ids=case_id)
def test_tool_npy_equals_read(cli, tmp_path, written_image, case):
    bits, pvtype, _ = case
    for mode in "BSPR":
        path, _ = written_image(bits, pvtype, mode)
        for tool_rows, tool_cols, rows, cols in REGIONS:
            out = str(tmp_path / "out.npy")
            args = ["read", path, "--byte-order", "file", "-o", out]
            if tool_rows:
                args += ["--rows", tool_rows, "--cols", tool_cols]
            run_tool(cli, *args)
            from_tool = np.load(out)
            ours = velkor.read(path, rows=rows, cols=cols, byteorder="file")
            assert from_tool.dtype == ours.dtype, (mode, tool_rows)
            assert from_tool.shape == ours.shape and from_tool.flags.f_contiguous
            assert from_tool.tobytes(order="F") == ours.tobytes(order="F"), (mode, tool_rows)


def test_tool_layout_mode_equals_read_layout(cli, tmp_path, written_image):
    path, _ = written_image(32, "INT", "P")
    layout = velkor.info(path)["images"][0]["layout"]
    layout_file = tmp_path / "layout.json"
    layout_file.write_text(json.dumps(layout))
    region = [{"start": 2, "incr": 3, "stop": "inf"}, {"start": -1, "incr": 1, "stop": "inf"}]
    region_file = tmp_path / "region.json"
    region_file.write_text(json.dumps(region))
    for order in ("big", "little"):
        out = str(tmp_path / f"{order}.npy")
        run_tool(cli, "read", "--layout", str(layout_file), "--region", str(region_file), "--stored", order,
                 "--byte-order", "file",
                 "-o", out)
        python_region = [{**r, "stop": float("inf")} for r in region]
        ours = velkor.read_layout(layout, python_region, byteorder="file", stored=order)
        from_tool = np.load(out)
        assert from_tool.dtype == ours.dtype
        assert from_tool.tobytes(order="F") == ours.tobytes(order="F")


def test_info_dicts_are_the_tools_info_json(cli, written_image, tmp_path):
    # One description of the file: the same object, key for key, from both hosts.
    for mode in "BSPR":
        path, _ = written_image(12, "INT", mode)
        ours = velkor.info(path)
        assert ours == json.loads(run_tool(cli, "info", path, "--json").stdout), mode
    assert {"file", "version", "title", "file_size", "file_length", "header_length", "security", "fdt", "fields",
            "tres", "images", "graphics", "labels", "texts", "data_extensions", "reserved_extensions"} <= set(ours)
    keys = []

    def collect(value):
        if isinstance(value, dict):
            for key, item in value.items():
                keys.append(key)
                if key != "layout":
                    collect(item)
        elif isinstance(value, list):
            for item in value:
                collect(item)

    collect(ours)
    assert all(key == key.lower() for key in keys), sorted(set(k for k in keys if k != k.lower()))
    for segment in ours["images"]:
        assert segment["readable"] and segment["refusal"] is None and segment["mask"] is None
        assert set(segment["layout"]) == {"filename", "imageWidth", "imageHeight", "samplesPerPixel", "bitsPerSample",
                                          "planarConfiguration", "offsetStart", "tileWidth", "tileHeight",
                                          "pixelType"}


def test_info_of_every_sample_is_the_tools_info_json(cli, samples_dir):
    # Refused, masked and multi-segment files included; a file the header
    # reader rejects raises the error the tool reports.
    names = sorted(n for n in os.listdir(samples_dir) if n.lower().endswith((".ntf", ".nitf", ".nsf")))
    compared = 0
    for name in names:
        path = os.path.join(samples_dir, name)
        completed = subprocess.run([cli, "info", path, "--json"], capture_output=True, text=True, timeout=60)
        tool = json.loads(completed.stdout)
        if completed.returncode != 0:
            with pytest.raises(velkor.Error) as raised:
                velkor.info(path)
            assert raised.value.identifier == tool["error"]["identifier"], name
            continue
        assert velkor.info(path) == tool, name
        compared += 1
    assert compared > 0


def test_tool_native_order_of_a_striped_read(cli, tmp_path, written_image):
    # 2000 x 3000 x 3 x 2 bytes (36 MB): large enough to be written in column
    # stripes, where the swap to native order happens on the writing thread.
    path, _ = written_image(16, "SI", "B", shape=(2000, 3000, 3), block=(256, 256))
    native_out, file_out = str(tmp_path / "native.npy"), str(tmp_path / "file.npy")
    run_tool(cli, "read", path, "-o", native_out)
    run_tool(cli, "read", path, "--byte-order", "file", "-o", file_out)
    native, stored = np.load(native_out), np.load(file_out)
    assert native.dtype.str == "<i2" and stored.dtype.str == ">i2"
    assert np.array_equal(native, velkor.read(path)) and np.array_equal(native, stored)


def test_python_m_velkor_runs_the_tool(written_image, tmp_path):
    # The package's own copy of the tool, with its exit status and streams: the read equals velkor.read's, a
    # usage error exits 2.
    import sys
    path, _ = written_image(16, "SI", "P")
    out = tmp_path / "x.npy"
    ran = subprocess.run([sys.executable, "-m", "velkor", "read", str(path), "-o", str(out)], capture_output=True,
                         text=True, timeout=60, cwd=tmp_path)
    assert ran.returncode == 0, ran.stderr
    assert np.array_equal(np.load(out), velkor.read(path))
    version = subprocess.run([sys.executable, "-m", "velkor", "--version"], capture_output=True, text=True,
                             timeout=60, cwd=tmp_path)
    assert version.stdout.strip() == velkor.__version__
    usage = subprocess.run([sys.executable, "-m", "velkor", "read", str(path)], capture_output=True, text=True,
                           timeout=60, cwd=tmp_path)
    assert usage.returncode == 2 and "--output" in usage.stderr
