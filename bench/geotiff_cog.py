#!/usr/bin/python3
# bench/geotiff_cog.py
#
# NITF to a deflate cloud-optimized GeoTIFF: `velkor read --cog` against
# gdal_translate -of COG with the same compression and the same threads,
# runs interleaved, median wall time and peak memory (the child's maximum
# resident set) of each. Both outputs are read back once by GDAL and must
# hold the same pixels. gdal_translate runs twice: with its default (no
# predictor) and with PREDICTOR=YES (horizontal differencing, what velkor
# uses for integers, so the same compression). Peak memory from /usr/bin/time.
#
#   /usr/bin/python3 bench/geotiff_cog.py --velkor build/release/cli/velkor [--threads 8] [IMAGE.ntf]
#       [--baseline OTHER/velkor]
#
# --baseline adds another velkor build (say, one from before a change) to the
# same interleaved runs, so a before/after comparison shares one machine state.
#
# Without IMAGE, an 8192 x 8192 x 3 8-bit image (blocks of 1024) is written
# by GDAL into a temporary folder.
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from osgeo import gdal

gdal.UseExceptions()


def make_image(path, side=8192):
    y, x = np.mgrid[0:side, 0:side]
    d = gdal.GetDriverByName("MEM").Create("", side, side, 3, gdal.GDT_Byte)
    rng = np.random.default_rng(1)
    for b in range(3):
        a = (x * (b + 1) // 37 + y // 29 + (np.sin(x / 300.0 + b) * 40).astype(int)) % 256
        d.GetRasterBand(b + 1).WriteArray(a.astype(np.uint8) ^ rng.integers(0, 8, (side, side), dtype=np.uint8))
    gdal.Translate(path, d, format="NITF", creationOptions=["BLOCKXSIZE=1024", "BLOCKYSIZE=1024"])


def timed(command, folder):
    """(seconds, peak resident KB) of one run; the peak from /usr/bin/time, since a forked child's own
    maximum starts from this process's."""
    report = os.path.join(folder, "time.txt")
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, *command], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed: {done.stderr.decode()}")
    with open(report) as f:
        return seconds, int(f.read().split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--velkor", required=True)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--baseline", help="another velkor build, timed in the same runs")
    parser.add_argument("image", nargs="?")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(args.image or "."))) as folder:
        image = args.image or os.path.join(folder, "image.ntf")
        if not args.image:
            make_image(image)
        out_v, out_g = os.path.join(folder, "velkor.tif"), os.path.join(folder, "gdal.tif")
        out_b = os.path.join(folder, "baseline.tif")
        n = str(args.threads)
        commands = {
            "velkor": [args.velkor, "read", image, "--cog", "--compress", "deflate", "--threads", n, "-o", out_v],
            **({"velkor baseline": [args.baseline, "read", image, "--cog", "--compress", "deflate", "--threads", n,
                                    "-o", out_b]} if args.baseline else {}),
            "gdal_translate": ["gdal_translate", "-q", "-of", "COG", "-co", "COMPRESS=DEFLATE", "-co",
                               f"NUM_THREADS={n}", image, out_g],
            "gdal_translate PREDICTOR=YES": ["gdal_translate", "-q", "-of", "COG", "-co", "COMPRESS=DEFLATE", "-co",
                                             "PREDICTOR=YES", "-co", f"NUM_THREADS={n}", image, out_g],
        }
        for command in commands.values():  # warm the page cache, check the outputs once
            timed(command, folder)
        a, b = gdal.Open(out_v), gdal.Open(out_g)
        assert np.array_equal(a.ReadAsArray(), b.ReadAsArray()), "the two COGs hold different pixels"
        assert a.GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE") == "COG"
        if args.baseline:
            assert np.array_equal(a.ReadAsArray(), gdal.Open(out_b).ReadAsArray()), "the baseline's COG differs"
        a = b = None
        results = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, command in commands.items():
                results[name].append(timed(command, folder))
        sizes = {"velkor": os.path.getsize(out_v)}
        print(f"{image}: {os.path.getsize(image) / 1e6:.0f} MB, {args.threads} threads, median of {args.runs}")
        base = statistics.median(s for s, _ in results["velkor"])
        for name, runs in results.items():
            seconds = statistics.median(s for s, _ in runs)
            peak = max(m for _, m in runs) / 1024
            print(f"  {name:30s} {seconds:6.2f} s  peak {peak:6.0f} MiB  velkor {seconds / base:4.2f}x faster")
        print(f"  velkor output {sizes['velkor'] / 1e6:.0f} MB")


if __name__ == "__main__":
    main()
