#!/usr/bin/python3
# bench/parallel.py
#
# The parallel reading figures, each a ratio of two timings taken side by
# side in one run (medians of --runs, the two jobs of a ratio run in turn),
# for 1..N threads, N the usable cores
# up to 8: 64 windows of 1024 x 1024 x 3 from T Python threads against 1;
# to_dask(...).mean() on T threads against dask's synchronous scheduler; a
# whole read with T instances against a plain read of its bytes into fresh
# memory; the tool's whole image and every 4th row and column to .npy
# against GDAL's ReadAsArray + numpy.save; the tool's full-size PNG against
# gdal_translate -of PNG; whole mode R reads against mode B's. Before each
# timed run of a command that writes a file, its previous output is removed
# and earlier outputs are written back (os.sync), outside the timing.
#
#   PYTHONPATH=build/release/python /usr/bin/python3 bench/parallel.py --velkor build/release/cli/velkor
#
# The 8192 x 8192 x 3 8-bit images (mode B, and the same samples in mode R)
# are written by GDAL into a temporary folder.
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import dask
import numpy as np
from osgeo import gdal

import velkor

PYTHON = "/usr/bin/python3"
GDAL_WHOLE = "import sys, numpy\nfrom osgeo import gdal\nnumpy.save(sys.argv[2], gdal.Open(sys.argv[1]).ReadAsArray())"
GDAL_EVERY4 = ("import sys, numpy\nfrom osgeo import gdal\nds = gdal.Open(sys.argv[1])\n"
               "numpy.save(sys.argv[2], ds.ReadAsArray(buf_xsize=(ds.RasterXSize + 3) // 4, "
               "buf_ysize=(ds.RasterYSize + 3) // 4))")


def paired(first, second, runs):
    """Medians of two jobs timed in turn, run by run, so that the state of the machine (the page cache, the writeback
    of earlier outputs, other load) weighs on both alike. A job is a callable, or (prepare, act) with only act
    timed."""
    jobs = [job if isinstance(job, tuple) else (None, job) for job in (first, second)]
    for _, act in jobs:
        act()  # warm: page cache, instances, imports
    times = [[], []]
    for _ in range(runs):
        for (prepare, act), spent in zip(jobs, times):
            if prepare:
                prepare()
            start = time.perf_counter()
            act()
            spent.append(time.perf_counter() - start)
    return statistics.median(times[0]), statistics.median(times[1])


def writes(command, output):
    """A command that writes `output`, as a job: before the clock starts, the previous run's file is removed and the
    dirty pages of earlier outputs are written back, for every tool alike."""
    def prepare():
        if os.path.exists(output):
            os.remove(output)
        os.sync()

    return prepare, lambda: subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def write_images(folder, size):
    """Mode B written by GDAL (smooth gradients and noise, so a PNG compresses as photographs do), and the same
    samples rewritten block by block in mode R (the subheader's IMODE changed, each block's band-rows interleaved)."""
    mode_b = os.path.join(folder, "rgb8-B.ntf")
    rows, cols = np.mgrid[0:size, 0:size]
    rng = np.random.default_rng(1)
    bands = [((rows // 8 + cols // 16 + 40 * b) % 256 + rng.integers(0, 8, (size, size))).astype(np.uint8)
             for b in range(3)]
    ds = gdal.GetDriverByName("NITF").Create(mode_b, size, size, 3, gdal.GDT_Byte, ["BLOCKSIZE=1024"])
    for b, band in enumerate(bands):
        ds.GetRasterBand(b + 1).WriteArray(band)
    ds = None
    layout = velkor.open(mode_b).images[0].metadata["layout"]
    start = int(layout["offsetStart"])
    data = np.fromfile(mode_b, np.uint8, offset=start)
    across = size // 1024
    blocks = data[:across * across * 3 * 1024 * 1024].reshape(across * across, 3, 1024, 1024)
    head = bytearray(open(mode_b, "rb").read(start))
    key = f"B{across:04d}{across:04d}10241024".encode()
    at = head.find(key)
    assert at > 0, "the subheader's IMODE field was not found"
    head[at:at + 1] = b"R"
    mode_r = os.path.join(folder, "rgb8-R.ntf")
    with open(mode_r, "wb") as f:
        f.write(head)
        f.write(np.ascontiguousarray(blocks.transpose(0, 2, 1, 3)).tobytes())
    assert np.array_equal(velkor.read(mode_r, rows=slice(0, 2048, 7)), velkor.read(mode_b, rows=slice(0, 2048, 7)))
    return mode_b, mode_r


def plain_read(path):
    size = os.path.getsize(path)
    buffer = np.empty(size, np.uint8)
    with open(path, "rb", buffering=0) as f:
        f.readinto(buffer)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--velkor", required=True, help="the velkor command-line tool")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size", type=int, default=8192)
    args = parser.parse_args()
    cores = len(os.sched_getaffinity(0))
    top = min(cores, 8)
    counts = sorted({1, 2, 4, top} & set(range(1, top + 1)))
    print(f"usable cores: {cores}; threads measured: {counts}; medians of {args.runs} runs, each pair in turn")
    with tempfile.TemporaryDirectory() as tmp:
        mode_b, mode_r = write_images(tmp, args.size)
        out = os.path.join(tmp, "out")
        step = max(1, (args.size - 1024) // 7)
        windows = [(slice(r, r + 1024), slice(c, c + 1024))
                   for r in range(0, args.size - 1024 + 1, step)[:8] for c in range(0, args.size - 1024 + 1, step)[:8]]

        def windows_on(threads):
            velkor.set_threads(threads)
            with ThreadPoolExecutor(threads) as ex:
                list(ex.map(lambda w: velkor.read(mode_b, rows=w[0], cols=w[1]), windows))

        def dask_mean(scheduler, threads):
            velkor.set_threads(threads)
            array = velkor.to_dask(mode_b)
            with dask.config.set(scheduler=scheduler, num_workers=threads):
                array.mean().compute()

        def whole(path, threads):
            velkor.set_threads(threads)
            velkor.read(path)

        # In memory first, then the tool's outputs, so that no writeback of
        # an output runs under the in-memory figures.
        rows = {t: {} for t in counts}
        for t in counts:
            one, many = paired(lambda: windows_on(1), lambda: windows_on(t), args.runs)
            rows[t]["64win vs 1"] = one / many
            sync, threaded = paired(lambda: dask_mean("synchronous", 1), lambda: dask_mean("threads", t), args.runs)
            rows[t]["dask vs sync"] = sync / threaded
            plain, read = paired(lambda: plain_read(mode_b), lambda: whole(mode_b, t), args.runs)
            rows[t]["read/plain"] = read / plain
            mode_b_time, mode_r_time = paired(lambda: whole(mode_b, t), lambda: whole(mode_r, t), args.runs)
            rows[t]["R/B"] = mode_r_time / mode_b_time
        velkor.set_threads(0)
        seconds = {}
        for t in counts:
            tool = [args.velkor, "read", mode_b, "--threads", str(t), "-q"]
            g, v = paired(writes([PYTHON, "-c", GDAL_WHOLE, mode_b, out + "g.npy"], out + "g.npy"),
                          writes(tool + ["-o", out + ".npy"], out + ".npy"), args.runs)
            rows[t]["npy gdal/velkor"] = g / v
            seconds[f".npy t={t}"] = (g, v)
            g, v = paired(writes([PYTHON, "-c", GDAL_EVERY4, mode_b, out + "g4.npy"], out + "g4.npy"),
                          writes(tool + ["--rows", "::4", "--cols", "::4", "-o", out + "4.npy"], out + "4.npy"),
                          args.runs)
            rows[t]["every4 gdal/v"] = g / v
            seconds[f"every 4th t={t}"] = (g, v)
            g, v = paired(writes(["gdal_translate", "-q", "-of", "PNG", mode_b, out + "g.png"], out + "g.png"),
                          writes(tool + ["-o", out + ".png"], out + ".png"), max(1, args.runs // 2))
            rows[t]["png gdal/v"] = g / v
            seconds[f"PNG t={t}"] = (g, v)
        columns = ["64win vs 1", "dask vs sync", "read/plain", "npy gdal/velkor", "every4 gdal/v", "png gdal/v", "R/B"]
        print(f"{'threads':>7} " + " ".join(f"{c:>{max(len(c), 6)}}" for c in columns))
        for t in counts:
            print(f"{t:>7} " + " ".join(f"{rows[t][c]:>{max(len(c), 6)}.2f}" for c in columns))
        print("seconds (GDAL, velkor): " + ", ".join(f"{k} {g:.3f} {v:.3f}" for k, (g, v) in seconds.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
