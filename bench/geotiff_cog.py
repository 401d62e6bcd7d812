#!/usr/bin/python3
# bench/geotiff_cog.py
#
# NITF to a deflate cloud-optimized GeoTIFF: `velkor read --cog` against
# gdal_translate -of COG with the same compression and the same threads,
# runs interleaved, median wall time and peak memory (the child's maximum
# resident set) of each. Both outputs are read back once by GDAL and must
# hold the same pixels. gdal_translate runs twice: with its default (no
# predictor) and with PREDICTOR=YES (horizontal differencing, what velkor
# uses for integers, so the same compression), with GDAL's default overview
# resampling (cubic) and with velkor's other two (nearest, average), each
# beside velkor asked for the same overviews (and whether the overviews'
# pixels are equal), sizes in bytes beside the times. Peak memory from
# /usr/bin/time.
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


def scene(side, seed=1):
    """Three 8-bit bands of a scene that compresses as photographs do: a smooth field, texture, edges and
    Gaussian noise of sigma 9 (random bytes would not compress at all, a plain gradient far too well)."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:side, 0:side].astype(np.float32) / side
    bands = []
    for b in range(3):
        field = 110 + 50 * np.sin(2.1 * np.pi * x + b) * np.cos(1.7 * np.pi * y - b) + 25 * np.sin(9 * np.pi * (x + y))
        texture = 12 * np.sin(side / 11.0 * x) * np.sin(side / 13.0 * y + b)
        edges = 40 * (((x * 7).astype(int) + (y * 5).astype(int)) % 2) - 20
        noise = rng.normal(0, 9, (side, side)).astype(np.float32)
        bands.append(np.clip(field + texture + edges + noise, 0, 255).astype(np.uint8))
    return bands


def make_image(path, side=8192):
    d = gdal.GetDriverByName("MEM").Create("", side, side, 3, gdal.GDT_Byte)
    for b, band in enumerate(scene(side)):
        d.GetRasterBand(b + 1).WriteArray(band)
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
        out = {name: os.path.join(folder, name + ".tif") for name in ("v", "va", "vc", "b", "g", "gn", "ga")}
        n = str(args.threads)
        velkor_cog = ["read", image, "--cog", "--compress", "deflate", "--threads", n, "-o"]
        gdal_cog = ["gdal_translate", "-q", "-of", "COG", "-co", "COMPRESS=DEFLATE", "-co", "PREDICTOR=YES", "-co",
                    f"NUM_THREADS={n}"]
        # GDAL's COG overviews are cubic by default: the smoother overviews of a noisy scene compress better, so
        # each velkor resampling is also set beside gdal_translate asked for the same one.
        commands = {
            "velkor (nearest overviews)": [args.velkor, *velkor_cog, out["v"]],
            "velkor --overview-resampling average": [args.velkor, *velkor_cog, out["va"], "--overview-resampling",
                                                     "average"],
            "velkor --overview-resampling cubic": [args.velkor, *velkor_cog, out["vc"], "--overview-resampling",
                                                   "cubic"],
            **({"velkor baseline": [args.baseline, *velkor_cog, out["b"]]} if args.baseline else {}),
            "gdal_translate PREDICTOR=YES (cubic)": [*gdal_cog, image, out["g"]],
            "gdal_translate ... RESAMPLING=NEAREST": [*gdal_cog, "-co", "RESAMPLING=NEAREST", image, out["gn"]],
            "gdal_translate ... RESAMPLING=AVERAGE": [*gdal_cog, "-co", "RESAMPLING=AVERAGE", image, out["ga"]],
        }
        outputs = dict(zip(commands, [out["v"], out["va"], out["vc"], *([out["b"]] if args.baseline else []),
                                      out["g"], out["gn"], out["ga"]]))
        # Each GDAL command beside velkor asked for the same overviews.
        same = {"gdal_translate PREDICTOR=YES (cubic)": "velkor --overview-resampling cubic",
                "gdal_translate ... RESAMPLING=NEAREST": "velkor (nearest overviews)",
                "gdal_translate ... RESAMPLING=AVERAGE": "velkor --overview-resampling average"}
        out_v, out_g, out_b = out["v"], out["g"], out["b"]
        for command in commands.values():  # warm the page cache, check the outputs once
            timed(command, folder)
        a, b = gdal.Open(out_v), gdal.Open(out_g)
        assert np.array_equal(a.ReadAsArray(), b.ReadAsArray()), "the two COGs hold different pixels"
        assert a.GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE") == "COG"
        if args.baseline:
            assert np.array_equal(a.ReadAsArray(), gdal.Open(out_b).ReadAsArray()), "the baseline's COG differs"
        a = b = None
        for mine, theirs in same.items():
            v, g = gdal.Open(outputs[theirs]), gdal.Open(outputs[mine])
            alike = all(np.array_equal(v.GetRasterBand(1).GetOverview(k).ReadAsArray(),
                                       g.GetRasterBand(1).GetOverview(k).ReadAsArray())
                        for k in range(v.GetRasterBand(1).GetOverviewCount()))
            print(f"{theirs} and {mine}: overviews {'equal' if alike else 'differ'}")
        results = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, command in commands.items():
                results[name].append(timed(command, folder))
        print(f"{image}: {os.path.getsize(image) / 1e6:.0f} MB, {args.threads} threads, median of {args.runs}")
        ours = [s for s, _ in results["velkor (nearest overviews)"]]
        base = statistics.median(ours)
        for name, runs in results.items():
            seconds = statistics.median(s for s, _ in runs)
            peak = max(m for _, m in runs) / 1024
            # Runs are interleaved: run i of each command met the same machine state.
            worst = min(s / v for (s, _), v in zip(runs, ours))
            line = (f"  {name:40s} {seconds:6.2f} s  peak {peak:6.0f} MiB  {os.path.getsize(outputs[name]):11,d} B"
                    f"  / velkor: median {seconds / base:4.2f}, worst run {worst:4.2f}")
            if name in same:
                alike = [s for s, _ in results[same[name]]]
                line += (f"; / velkor, same overviews: median {seconds / statistics.median(alike):4.2f}, worst run "
                         f"{min(s / v for (s, _), v in zip(runs, alike)):4.2f}")
            print(line)


if __name__ == "__main__":
    main()
