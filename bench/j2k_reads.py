#!/usr/bin/python3
# bench/j2k_reads.py
#
# JPEG 2000 NITF (IC C8) read whole, as a one-tile window and at 1/8 scale:
# velkor.read against GDAL's ReadAsArray given the same threads
# (velkor's threads=N, GDAL_NUM_THREADS=N), runs paired and interleaved,
# medians of --runs pairs; then the peak memory of a whole read, each in a
# fresh process; and, for the 3-band file, band 3 alone (bands=[3], which
# decodes only that component of each tile) against all three bands, both
# velkor, paired the same way (--band-choice runs only that). Makes its files first when they are missing: 8192 x 8192
# in 1024 x 1024 tiles, 11-bit numerically lossless of 1 band and 8-bit
# visually lossless (lossy) of 3 bands, written by GDAL's NITF driver from
# smooth imagery with noise. Both readers' arrays are checked equal once.
#
#   PYTHONPATH=build/dev/python /usr/bin/python3 bench/j2k_reads.py [--dir DIR] [--threads 4] [--runs 7]
#   [--memory-only] [--band-choice]
#
# A reader would get wrong: velkor's reduce=3 and GDAL's 1/8 read are the
# same pixels (the codestream's third lower resolution), not a step.
"""Benchmark of velkor.read on C8 images against GDAL's ReadAsArray."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

FILES = [  # (name, bands, GDAL type, profile, ABPP, value range)
    ("c8_{size}_1band_11bit_lossless.ntf", 1, "UInt16", "NPJE_NUMERICALLY_LOSSLESS", 11, 2048),
    ("c8_{size}_3band_8bit_lossy.ntf", 3, "Byte", "NPJE_VISUALLY_LOSSLESS", None, 256),
]


def make_file(path, size, bands, kind, profile, abpp, top, tile):
    from osgeo import gdal

    gdal.UseExceptions()
    gdal.SetConfigOption("GDAL_NUM_THREADS", "4")
    y, x = np.mgrid[0:size, 0:size].astype(np.float32)
    rng = np.random.default_rng(1)
    source = gdal.GetDriverByName("MEM").Create("", size, size, bands, getattr(gdal, "GDT_" + kind))
    for b in range(bands):
        plane = (x * (b + 1) / 16 + y / 8 + 40 * np.sin(x / 57.0 + b) * np.cos(y / 91.0)) * top / 256 % top
        plane = (plane + rng.integers(0, top // 16, (size, size))).clip(0, top - 1)
        source.GetRasterBand(b + 1).WriteArray(plane.astype(np.uint16 if top > 256 else np.uint8))
    options = ["IC=C8", f"PROFILE={profile}", f"BLOCKXSIZE={tile}", f"BLOCKYSIZE={tile}"]
    if abpp:
        options.append(f"ABPP={abpp}")
    gdal.GetDriverByName("NITF").CreateCopy(path, source, options=options)


def gdal_read(path, threads, window=None, eighth=False):
    from osgeo import gdal

    gdal.SetConfigOption("GDAL_NUM_THREADS", str(threads))
    dataset = gdal.Open(path)
    if eighth:
        w, h = -(-dataset.RasterXSize // 8), -(-dataset.RasterYSize // 8)
        array = dataset.ReadAsArray(buf_xsize=w, buf_ysize=h)
    else:
        array = dataset.ReadAsArray(*window) if window else dataset.ReadAsArray()
    dataset = None
    return array


def velkor_read(path, threads, window=None, eighth=False):
    import velkor

    if eighth:
        return velkor.read(path, threads=threads, reduce=3)
    if window is None:
        return velkor.read(path, threads=threads)
    x, y, w, h = window
    return velkor.read(path, rows=slice(y, y + h), cols=slice(x, x + w), threads=threads)


def paired_medians(path, threads, window, eighth, runs):
    times = {"velkor": [], "gdal": []}
    for _ in range(runs):
        for name, read in (("velkor", velkor_read), ("gdal", gdal_read)):
            start = time.perf_counter()
            read(path, threads, window, eighth)
            times[name].append(time.perf_counter() - start)
    ratios = [g / v for v, g in zip(times["velkor"], times["gdal"])]
    return statistics.median(times["velkor"]), statistics.median(times["gdal"]), statistics.median(ratios)


def band_choice_medians(path, threads, runs):
    """Medians of a whole read of band 3 alone and of all three bands, and of their paired ratios."""
    import velkor

    times = {"one": [], "all": []}
    for _ in range(runs):
        for name, bands in (("one", [3]), ("all", None)):
            start = time.perf_counter()
            velkor.read(path, threads=threads, bands=bands)
            times[name].append(time.perf_counter() - start)
    ratios = [a / o for o, a in zip(times["one"], times["all"])]
    return statistics.median(times["one"]), statistics.median(times["all"]), statistics.median(ratios)


def as_rows_cols_bands(array):
    return array[:, :, None] if array.ndim == 2 else np.moveaxis(array, 0, -1)


def peak_rss(reader, path, threads):
    """Peak resident memory (MiB) of a fresh process making one whole read, and the output's MiB. VmHWM is the
    process's own high-water mark (ru_maxrss would carry over this process's from before the exec)."""
    code = (f"import sys; sys.path[:0] = {sys.path[:3]!r}; import bench_reader; "
            f"a = bench_reader.{reader}({path!r}, {threads}); "
            "hwm = [l for l in open('/proc/self/status') if l.startswith('VmHWM')][0].split()[1]; "
            "print(int(hwm) / 1024, a.nbytes / 2**20)")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(__file__), os.environ.get("PYTHONPATH", "")]))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True).stdout
    rss, output = (float(v) for v in out.split())
    return rss, output


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "velkor-j2k-bench"))
    parser.add_argument("--size", type=int, default=8192)
    parser.add_argument("--tile", type=int, default=1024)
    parser.add_argument("--threads", type=int, nargs="+", default=[4])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--memory-only", action="store_true", help="only the peak-memory runs")
    parser.add_argument("--band-choice", action="store_true", help="only band 3 of 3 against all 3")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    if args.band_choice:
        path = os.path.join(args.dir, FILES[1][0].format(size=args.size))
        if not os.path.exists(path):
            make_file(path, args.size, *FILES[1][1:], args.tile)
        print(f"{'file':<36} {'threads':>7} {'band 3 s':>9} {'bands 1-3 s':>11} {'all/one':>8}")
        for threads in args.threads:
            one, every, ratio = band_choice_medians(path, threads, args.runs)
            print(f"{os.path.basename(path):<36} {threads:>7} {one:>9.3f} {every:>11.3f} {ratio:>7.2f}x")
        return
    print(f"{'file':<36} {'read':<10} {'threads':>7} {'velkor s':>9} {'GDAL s':>9} {'GDAL/velkor':>11}")
    paths = []
    for name, bands, kind, profile, abpp, top in FILES:
        path = os.path.join(args.dir, name.format(size=args.size))
        if not os.path.exists(path):
            make_file(path, args.size, bands, kind, profile, abpp, top, args.tile)
        paths.append(path)
        if args.memory_only:
            continue
        assert np.array_equal(velkor_read(path, 4), as_rows_cols_bands(gdal_read(path, 4))), "whole reads disagree"
        assert np.array_equal(velkor_read(path, 4, eighth=True),
                              as_rows_cols_bands(gdal_read(path, 4, eighth=True))), "1/8 reads disagree"
        one_tile = (args.tile, args.tile, args.tile, args.tile)
        for label, window, eighth in (("whole", None, False), ("one tile", one_tile, False), ("reduce=3", None, True)):
            for threads in args.threads:
                v, g, ratio = paired_medians(path, threads, window, eighth, args.runs)
                print(f"{os.path.basename(path):<36} {label:<10} {threads:>7} {v:>9.3f} {g:>9.3f} {ratio:>10.2f}x")
    print(f"\n{'file':<36} {'reader':<7} {'peak RSS MiB':>12} {'output MiB':>10} {'RSS - output':>12}")
    for path in paths:
        for reader in ("velkor_read", "gdal_read"):
            rss, output = peak_rss(reader, path, max(args.threads))
            print(f"{os.path.basename(path):<36} {reader.split('_')[0]:<7} {rss:>12.0f} {output:>10.0f} "
                  f"{rss - output:>12.0f}")


if __name__ == "__main__":
    main()
