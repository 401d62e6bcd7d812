# tests/python/test_memory.py
#
# The array velkor.read returns is the module's own output buffer: its base
# is the capsule that owns the host storage, no second buffer of the output's
# size is ever made, and the memory goes back when the array is dropped.
# The module call runs without the GIL, and calls from several threads are
# serialized, each getting its own right result.
import ctypes
import json
import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import velkor

_get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_get_pointer.restype = ctypes.c_void_p
_get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


@pytest.mark.parametrize("bits,pvtype,byteorder", [(8, "INT", "native"), (16, "SI", "native"),
                                                   (64, "R", "native"), (32, "INT", "file"), (12, "INT", "file")])
def test_the_array_is_the_module_output_buffer(written_image, bits, pvtype, byteorder):
    path, _ = written_image(bits, pvtype, "B")
    array = velkor.read(path, byteorder=byteorder)
    assert type(array.base).__name__ == "PyCapsule"
    # The capsule holds the host storage; the array's data starts exactly there,
    # also after the in-place swap to native order.
    assert _get_pointer(array.base, b"velkor.storage") == array.ctypes.data
    assert not array.flags.owndata and array.flags.writeable and array.flags.f_contiguous
    window = velkor.read(path, rows=slice(3, None, 2), cols=slice(None, -4))
    assert _get_pointer(window.base, b"velkor.storage") == window.ctypes.data


def _run_python(script, *args, timeout=60):
    env = dict(os.environ)
    completed = subprocess.run([sys.executable, "-c", textwrap.dedent(script), *args], capture_output=True,
                               text=True, timeout=timeout, env=env)
    assert completed.returncode == 0, completed.stderr
    return completed.stdout


MEMORY_SCRIPT = """
    import gc, json, os, sys
    import velkor

    def resident():
        return int(open("/proc/self/statm").read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    def peak():
        for line in open("/proc/self/status"):
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024

    path, byteorder = sys.argv[1], sys.argv[2]
    velkor.read(path, rows=slice(0, 1), cols=slice(0, 1))  # loads the module
    gc.collect()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak starts again from here
    before = resident()
    array = velkor.read(path, byteorder=byteorder)
    read_peak = peak()
    held = resident()
    size = array.nbytes
    del array
    gc.collect()
    print(json.dumps({"before": before, "peak": read_peak, "held": held, "after": resident(), "size": size}))
"""


@pytest.mark.parametrize("byteorder", ["native", "file"])
def test_no_second_output_buffer_and_memory_released_with_the_array(tmp_path, byteorder):
    from osgeo import gdal

    gdal.UseExceptions()
    path = str(tmp_path / "big.ntf")
    rows, cols, bands = 2048, 2048, 3
    dataset = gdal.GetDriverByName("NITF").Create(path, cols, rows, bands, gdal.GDT_UInt16,
                                                  ["BLOCKXSIZE=256", "BLOCKYSIZE=256"])
    ramp = (np.arange(rows * cols, dtype=np.uint32) % 65521).astype(np.uint16).reshape(rows, cols)
    for band in range(bands):
        dataset.GetRasterBand(band + 1).WriteArray(ramp + band)
    dataset = None

    m = json.loads(_run_python(MEMORY_SCRIPT, path, byteorder))
    size = m["size"]
    assert size == rows * cols * bands * 2
    # The output's pages are resident while the array lives; a copy (or a
    # swap into a new buffer) would have needed a second `size` at the peak.
    assert m["held"] - m["before"] > 0.9 * size
    assert m["peak"] - m["before"] < 1.25 * size, m
    assert m["held"] - m["after"] > 0.9 * size, m


GIL_SCRIPT = """
    import json, sys, threading, time
    import velkor

    # A raw 4096 x 4096 8-bit image in mode R with blocks 4 columns wide,
    # every other row: two million band-rows of 4 bytes, each its own read
    # (rows next to each other would share one), a call of a tenth of a
    # second or more.
    path = sys.argv[1]
    with open(path, "wb") as f:
        f.write(bytes(range(256)) * (4096 * 4096 // 256))
    layout = {"filename": path, "imageWidth": 4096, "imageHeight": 4096, "samplesPerPixel": 1,
              "bitsPerSample": 8, "planarConfiguration": "R", "offsetStart": 0, "tileWidth": 4,
              "tileHeight": 4096, "pixelType": 1}
    span = {}

    def read():
        span["start"] = time.perf_counter()
        velkor.read_layout(layout, [{"start": 0, "incr": 2, "stop": 4095}, {"start": 0, "incr": 1, "stop": 4095}])
        span["end"] = time.perf_counter()

    # The ticker wakes every millisecond. While the call runs it keeps ticking
    # only if the call has let go of the GIL; a held GIL stops it for the
    # whole call.
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.02)
    reader = threading.Thread(target=read)
    reader.start()
    reader.join()
    done.set()
    ticker.join()
    during = [t for t in ticks if span["start"] <= t <= span["end"]]
    edges = [span["start"]] + during + [span["end"]]
    print(json.dumps({"call": span["end"] - span["start"],
                      "gap": max(b - a for a, b in zip(edges, edges[1:]))}))
"""


def test_the_module_call_releases_the_gil(tmp_path):
    measured = json.loads(_run_python(GIL_SCRIPT, str(tmp_path / "image.raw"), timeout=60))
    assert measured["call"] > 0.05, measured
    # Held, the GIL would leave one gap as long as the call.
    assert measured["gap"] < measured["call"] / 3, measured


def test_reads_from_many_threads_each_get_their_own_result(written_image):
    files = [written_image(bits, pvtype, mode) for bits, pvtype, mode in
             [(8, "INT", "B"), (16, "SI", "S"), (32, "R", "P"), (12, "INT", "B"), (64, "INT", "R"), (1, "B", "S")]]
    expected = [velkor.read(path) for path, _ in files]
    failures = []

    def work(k):
        for _ in range(20):
            path, _ = files[k % len(files)]
            if velkor.read(path).tobytes(order="F") != expected[k % len(files)].tobytes(order="F"):
                failures.append(k)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(12)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert not any(t.is_alive() for t in threads)
    assert failures == []
    assert velkor._velkor.live_host_blocks() == 0


def test_gdal_ramp_file_reads_right(tmp_path, gdal_read):
    # The memory test's file, small, so its content is also checked.
    from osgeo import gdal

    gdal.UseExceptions()
    path = str(tmp_path / "ramp.ntf")
    dataset = gdal.GetDriverByName("NITF").Create(path, 300, 200, 3, gdal.GDT_UInt16,
                                                  ["BLOCKXSIZE=256", "BLOCKYSIZE=256"])
    ramp = (np.arange(200 * 300, dtype=np.uint32) % 65521).astype(np.uint16).reshape(200, 300)
    for band in range(3):
        dataset.GetRasterBand(band + 1).WriteArray(ramp + band)
    dataset = None
    np.testing.assert_array_equal(velkor.read(path), gdal_read(path))
