#!/usr/bin/python3
# bench/jpeg_reads.py
#
# JPEG-compressed NITF (IC C3) read whole and as a one-block window:
# velkor.read against GDAL's ReadAsArray given the same threads
# (velkor's threads=N, GDAL_NUM_THREADS=N), runs paired and interleaved,
# medians of --runs pairs. Makes its files first when they are missing:
# 8192 x 8192 of 8 bits, 1 and 3 bands, 1024 x 1024 blocks, quality 75,
# written by GDAL's NITF driver from smooth imagery with noise. Both
# readers' arrays are checked equal once before timing.
#
#   PYTHONPATH=build/dev/python /usr/bin/python3 bench/jpeg_reads.py [--dir DIR] [--threads 1 4] [--runs 7]
#
# A reader would get wrong: GDAL decodes one block after another whatever
# GDAL_NUM_THREADS says; the setting is given so the comparison is fair.
"""Benchmark of velkor.read on C3 images against GDAL's ReadAsArray."""

import argparse
import os
import statistics
import tempfile
import time

import numpy as np


def make_file(path, size, bands, block):
    from osgeo import gdal

    gdal.UseExceptions()
    y, x = np.mgrid[0:size, 0:size].astype(np.float32)
    rng = np.random.default_rng(1)
    source = gdal.GetDriverByName("MEM").Create("", size, size, bands, gdal.GDT_Byte)
    for b in range(bands):
        plane = (x * (b + 1) / 16 + y / 8 + 40 * np.sin(x / 57.0 + b) * np.cos(y / 91.0)) % 256
        plane = (plane + rng.integers(0, 16, (size, size))).clip(0, 255).astype(np.uint8)
        source.GetRasterBand(b + 1).WriteArray(plane)
    gdal.GetDriverByName("NITF").CreateCopy(path, source, options=[
        "IC=C3", "QUALITY=75", f"BLOCKXSIZE={block}", f"BLOCKYSIZE={block}"])


def gdal_read(path, threads, window=None):
    from osgeo import gdal

    gdal.SetConfigOption("GDAL_NUM_THREADS", str(threads))
    dataset = gdal.Open(path)
    array = dataset.ReadAsArray(*window) if window else dataset.ReadAsArray()
    dataset = None
    return array


def velkor_read(path, threads, window=None):
    import velkor

    if window is None:
        return velkor.read(path, threads=threads)
    x, y, w, h = window
    return velkor.read(path, rows=slice(y, y + h), cols=slice(x, x + w), threads=threads)


def paired_medians(path, threads, window, runs):
    times = {"velkor": [], "gdal": []}
    for _ in range(runs):
        for name, read in (("velkor", velkor_read), ("gdal", gdal_read)):
            start = time.perf_counter()
            read(path, threads, window)
            times[name].append(time.perf_counter() - start)
    ratios = [g / v for v, g in zip(times["velkor"], times["gdal"])]
    return statistics.median(times["velkor"]), statistics.median(times["gdal"]), statistics.median(ratios)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "velkor-jpeg-bench"))
    parser.add_argument("--size", type=int, default=8192)
    parser.add_argument("--block", type=int, default=1024)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 4])
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    print(f"{'file':<24} {'read':<12} {'threads':>7} {'velkor s':>9} {'GDAL s':>9} {'GDAL/velkor':>11}")
    for bands in (1, 3):
        path = os.path.join(args.dir, f"c3_{args.size}_{bands}band_q75.ntf")
        if not os.path.exists(path):
            make_file(path, args.size, bands, args.block)
        mine = velkor_read(path, 1)
        theirs = gdal_read(path, 1)
        theirs = theirs[:, :, None] if theirs.ndim == 2 else np.moveaxis(theirs, 0, -1)
        assert np.array_equal(mine, theirs), "velkor and GDAL disagree"
        one_block = (args.block + 7, args.block + 3, args.block, args.block)  # meets four blocks
        inside = (args.block, args.block, args.block, args.block)             # exactly one block
        for name, window in (("whole", None), ("one block", inside), ("4 blocks", one_block)):
            for threads in args.threads:
                v, g, ratio = paired_medians(path, threads, window, args.runs)
                print(f"{os.path.basename(path):<24} {name:<12} {threads:>7} {v:>9.3f} {g:>9.3f} {ratio:>10.2f}x")


if __name__ == "__main__":
    main()
