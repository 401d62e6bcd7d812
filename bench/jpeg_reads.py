#!/usr/bin/python3
# bench/jpeg_reads.py
#
# JPEG-compressed NITF (IC C3) read whole and as windows: velkor.read
# against GDAL's ReadAsArray given the same threads (velkor's threads=N,
# GDAL_NUM_THREADS=N), runs paired and interleaved, medians of --runs
# pairs, velkor in its default order F and in GDAL's own (bands first, C
# order: order="bands"). Makes its files first when they are missing:
# 8192 x 8192 of 8 bits, 1 and 3 bands, 1024 x 1024 blocks, and one
# 4096 x 4096 block of 12 bits and one of 8-bit RGB (its chroma subsampled
# 2 x 2), quality 75, written by GDAL's NITF driver
# from smooth imagery with noise. Both readers' arrays are checked equal
# once before timing. Pin the cores for steady figures:
#
#   PYTHONPATH=build/dev/python taskset -c 4-7 /usr/bin/python3 bench/jpeg_reads.py [--dir DIR] [--threads 1 4] [--runs 7]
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


def make_file(path, size, bands, block, bits=8):
    from osgeo import gdal

    gdal.UseExceptions()
    y, x = np.mgrid[0:size, 0:size].astype(np.float32)
    rng = np.random.default_rng(1)
    top = (1 << bits) - 1
    source = gdal.GetDriverByName("MEM").Create("", size, size, bands, gdal.GDT_Byte if bits == 8 else gdal.GDT_UInt16)
    for b in range(bands):
        plane = (x * (b + 1) / 16 + y / 8 + 40 * np.sin(x / 57.0 + b) * np.cos(y / 91.0)) * (top + 1) / 256 % (top + 1)
        plane = (plane + rng.integers(0, 16 << (bits - 8), (size, size))).clip(0, top)
        source.GetRasterBand(b + 1).WriteArray(plane.astype(np.uint8 if bits == 8 else np.uint16))
    gdal.GetDriverByName("NITF").CreateCopy(path, source, options=[
        "IC=C3", "QUALITY=75", f"BLOCKXSIZE={block}", f"BLOCKYSIZE={block}"])


def gdal_read(path, threads, window=None):
    from osgeo import gdal

    gdal.SetConfigOption("GDAL_NUM_THREADS", str(threads))
    dataset = gdal.Open(path)
    array = dataset.ReadAsArray(*window) if window else dataset.ReadAsArray()
    dataset = None
    return array


def velkor_read(path, threads, window=None, order="F"):
    import velkor

    if window is None:
        return velkor.read(path, threads=threads, order=order)
    x, y, w, h = window
    return velkor.read(path, rows=slice(y, y + h), cols=slice(x, x + w), threads=threads, order=order)


def paired_medians(path, threads, window, runs, order):
    times = {"velkor": [], "gdal": []}
    reads = (("velkor", lambda: velkor_read(path, threads, window, order)), ("gdal", lambda: gdal_read(path, threads, window)))
    for _ in range(runs):
        for name, read in reads:
            start = time.perf_counter()
            read()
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
    parser.add_argument("--orders", nargs="+", default=["F", "bands"], choices=["F", "C", "bands"])
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    print(f"{'file':<24} {'read':<10} {'order':<6} {'threads':>7} {'velkor s':>9} {'GDAL s':>9} {'GDAL/velkor':>11}")
    files = [(f"c3_{args.size}_{bands}band_q75.ntf", args.size, bands, args.block, 8) for bands in (1, 3)]
    files.append((f"c3_{args.size // 2}_12bit_q75.ntf", args.size // 2, 1, args.size // 2, 12))  # one block
    files.append((f"c3_{args.size // 2}_3band_oneblock_q75.ntf", args.size // 2, 3, args.size // 2, 8))
    for name, size, bands, block, bits in files:
        path = os.path.join(args.dir, name)
        if not os.path.exists(path):
            make_file(path, size, bands, block, bits)
        theirs = gdal_read(path, 1)
        theirs = theirs[None] if theirs.ndim == 2 else theirs
        assert np.array_equal(velkor_read(path, 1, order="bands"), theirs), "velkor and GDAL disagree"
        assert np.array_equal(velkor_read(path, 1), np.moveaxis(theirs, 0, -1)), "velkor and GDAL disagree"
        one_block = (block, block, block, block) if size > block else None  # exactly one block
        four_blocks = (block + 7, block + 3, block, block)                  # meets four blocks
        windows = [("whole", None)] + ([("one block", one_block), ("4 blocks", four_blocks)] if one_block else [])
        for read, window in windows:
            for threads in args.threads:
                for order in args.orders:
                    v, g, ratio = paired_medians(path, threads, window, args.runs, order)
                    print(f"{name:<24} {read:<10} {order:<6} {threads:>7} {v:>9.3f} {g:>9.3f} {ratio:>10.2f}x",
                          flush=True)


if __name__ == "__main__":
    main()
