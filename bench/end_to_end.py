#!/usr/bin/python3
# bench/end_to_end.py
#
# What a user feels: whole processes, NITF file to .npy file. Times the
# velkor command-line tool against GDAL's Python bindings with numpy.save,
# for the whole image and for every 4th row and column (GDAL through its
# subsampled read into a smaller buffer, its fastest path). Medians of N runs,
# both outputs checked to hold the same values once before timing.
#
#   /usr/bin/python3 bench/end_to_end.py --velkor build/bench-helper/cli/velkor IMAGE.ntf...
#
# The images can be the benchmark's own (velkor_bench with VELKOR_BENCH_DIR
# set keeps them).
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

GDAL_WHOLE = """
import sys, numpy
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
numpy.save(sys.argv[2], ds.ReadAsArray())
"""

GDAL_EVERY4 = """
import sys, numpy
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
x, y = ds.RasterXSize, ds.RasterYSize
numpy.save(sys.argv[2], ds.ReadAsArray(buf_xsize=(x + 3) // 4, buf_ysize=(y + 3) // 4))
"""


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def median_time(command, runs):
    return statistics.median(timed(command) for _ in range(runs))


def same_values(velkor_npy, gdal_npy):
    # velkor writes rows x columns x bands; GDAL bands x rows x columns (or rows x columns).
    v = np.load(velkor_npy)
    g = np.load(gdal_npy)
    if g.ndim == 2:
        g = g[:, :, np.newaxis]
    else:
        g = np.moveaxis(g, 0, -1)
    return v.shape == g.shape and np.array_equal(v, g)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--velkor", required=True, help="the velkor command-line tool")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()
    python = "/usr/bin/python3"
    with tempfile.TemporaryDirectory() as tmp:
        out_v = os.path.join(tmp, "velkor.npy")
        out_g = os.path.join(tmp, "gdal.npy")
        print(f"{'image':<16} {'read':<8} {'velkor s':>9} {'gdal+numpy s':>13} {'gdal/velkor':>12}")
        for image in args.images:
            name = os.path.splitext(os.path.basename(image))[0]
            cases = [
                ("whole", [args.velkor, "read", image, "-o", out_v], GDAL_WHOLE, True),
                ("every4", [args.velkor, "read", image, "--rows", "::4", "--cols", "::4", "-o", out_v], GDAL_EVERY4,
                 False),
            ]
            for label, velkor_cmd, gdal_script, compare in cases:
                gdal_cmd = [python, "-c", gdal_script, image, out_g]
                timed(velkor_cmd)
                timed(gdal_cmd)
                # GDAL's subsampling picks its own pixels; only whole reads are compared.
                if compare and not same_values(out_v, out_g):
                    print(f"{name}: velkor and GDAL disagree on the values", file=sys.stderr)
                    return 1
                v = median_time(velkor_cmd, args.runs)
                g = median_time(gdal_cmd, args.runs)
                print(f"{name:<16} {label:<8} {v:9.3f} {g:13.3f} {g / v:12.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
