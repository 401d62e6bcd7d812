#!/usr/bin/python3
# bench/parallel.py
#
# The parallel reading figures, each a ratio of two timings taken side by
# side in one run (medians of --runs), for 1..N threads, N the usable cores
# up to 8: 64 windows of 1024 x 1024 x 3 from T Python threads against 1;
# to_dask(...).mean() on T threads against dask's synchronous scheduler; a
# whole read with T instances against a plain read of its bytes into fresh
# memory; the tool's whole image and every 4th row and column to .npy
# against GDAL's ReadAsArray + numpy.save; the tool's full-size PNG against
# gdal_translate -of PNG; whole mode R reads against mode B's.
#
#   PYTHONPATH=build/release/python /usr/bin/python3 bench/parallel.py --velkor build/release/cli/velkor
#
# The 8192 x 8192 x 3 8-bit images (mode B, and the same samples in mode R)
# are written by GDAL into a temporary folder. Relies on: numpy, dask, GDAL.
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


def median(fn, runs):
    fn()  # warm: page cache, instances, imports
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def run(command):
    return lambda: subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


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
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size", type=int, default=8192)
    args = parser.parse_args()
    cores = len(os.sched_getaffinity(0))
    top = min(cores, 8)
    counts = sorted({1, 2, 4, top} & set(range(1, top + 1)))
    print(f"usable cores: {cores}; threads measured: {counts}")
    with tempfile.TemporaryDirectory() as tmp:
        mode_b, mode_r = write_images(tmp, args.size)
        out = os.path.join(tmp, "out")
        windows = [(slice(r, r + 1024), slice(c, c + 1024))
                   for r in range(0, args.size - 1024 + 1, max(1, (args.size - 1024) // 7))[:8]
                   for c in range(0, args.size - 1024 + 1, max(1, (args.size - 1024) // 7))[:8]]

        def windows_on(threads):
            velkor.set_threads(threads)
            with ThreadPoolExecutor(threads) as ex:
                list(ex.map(lambda w: velkor.read(mode_b, rows=w[0], cols=w[1]), windows))

        def dask_mean(scheduler, threads=None):
            velkor.set_threads(threads or 1)
            array = velkor.to_dask(mode_b)
            with dask.config.set(scheduler=scheduler, num_workers=threads):
                array.mean().compute()

        plain = median(lambda: plain_read(mode_b), args.runs)
        sync = median(lambda: dask_mean("synchronous"), args.runs)
        gdal_npy = median(run([PYTHON, "-c", GDAL_WHOLE, mode_b, out + "g.npy"]), args.runs)
        gdal_every4 = median(run([PYTHON, "-c", GDAL_EVERY4, mode_b, out + "g4.npy"]), args.runs)
        gdal_png = median(run(["gdal_translate", "-q", "-of", "PNG", mode_b, out + "g.png"]), args.runs)
        one_windows = None
        print(f"{'threads':>7} {'64win vs 1':>10} {'dask vs sync':>12} {'read/plain':>10} {'npy gdal/velkor':>15} "
              f"{'every4 gdal/v':>13} {'png gdal/v':>10} {'R/B':>6}")
        for t in counts:
            win = median(lambda: windows_on(t), args.runs)
            one_windows = one_windows or win
            threaded = median(lambda: dask_mean("threads", t), args.runs)
            velkor.set_threads(t)
            whole = median(lambda: velkor.read(mode_b), args.runs)
            whole_r = median(lambda: velkor.read(mode_r), args.runs)
            tool = [args.velkor, "read", mode_b, "--threads", str(t), "-q"]
            npy = median(run(tool + ["-o", out + ".npy"]), args.runs)
            every4 = median(run(tool + ["--rows", "::4", "--cols", "::4", "-o", out + "4.npy"]), args.runs)
            png = median(run(tool + ["-o", out + ".png"]), args.runs)
            print(f"{t:>7} {one_windows / win:>10.2f} {sync / threaded:>12.2f} {whole / plain:>10.2f} "
                  f"{gdal_npy / npy:>15.2f} {gdal_every4 / every4:>13.2f} {gdal_png / png:>10.2f} "
                  f"{whole_r / whole:>6.2f}")
        velkor.set_threads(0)
        print(f"seconds: plain read {plain:.3f}, dask synchronous {sync:.3f}, GDAL .npy {gdal_npy:.3f}, "
              f"GDAL every 4th {gdal_every4:.3f}, gdal_translate PNG {gdal_png:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
