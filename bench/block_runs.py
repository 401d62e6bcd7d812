#!/usr/bin/python3
# bench/block_runs.py
#
# Block runs at their most numerous: a 1000 x 1000 8-bit image in one-pixel
# blocks (IC NM), its million blocks recorded in reverse, the same with
# every other block omitted, and stored in a random order. Times `velkor read FILE -o x.npy` against GDAL's
# Python bindings with numpy.save, side by side in one run (medians of N
# runs), after checking once that both give the same values.
#
#   /usr/bin/python3 bench/block_runs.py --velkor build/dev/cli/velkor [--runs 3]
#
# A reader would get wrong: the files are written with the tests' own NITF
# writer (tests/python/nitf_writer.py), not the project's C++ writer; only
# its per-block packing is replaced by a numpy one here, for speed.
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
import nitf_writer  # noqa: E402

GDAL_READ = """
import sys, numpy
from osgeo import gdal
numpy.save(sys.argv[2], gdal.Open(sys.argv[1]).ReadAsArray())
"""


class OnePixelBlocks(nitf_writer.ImageSegment):
    """8-bit, one band, 1 x 1 blocks: each block's bytes are its one sample."""

    shuffle_seed = None  # stores the blocks in a random order (no pad code, nothing omitted)

    def _units(self):
        return [bytes([v]) for v in self.patterns[:, :, 0].astype(np.uint8).ravel().tolist()]

    def data(self):
        if self.shuffle_seed is None:
            return super().data()
        units = self._units()
        order = np.random.default_rng(self.shuffle_seed).permutation(len(units))
        offsets = np.empty(len(units), dtype=">u4")
        offsets[order] = np.arange(len(units))
        table = ((10 + 4 * len(units)).to_bytes(4, "big") + (4).to_bytes(2, "big") + bytes(4)
                 + offsets.tobytes())
        return table + b"".join(units[k] for k in order)


def write_files(folder, side):
    values = (np.arange(side * side, dtype=np.uint64).reshape(side, side) * 7) % 251
    files = {}
    for name, omitted in [("reversed", None), ("every_other_omitted", range(1, side * side, 2))]:
        segment = OnePixelBlocks(values, 8, "INT", block=(1, 1), omitted=omitted, reverse=True, pad_code=0)
        files[name] = nitf_writer.write_nitf(os.path.join(folder, name + ".ntf"), segment)
    segment = OnePixelBlocks(values, 8, "INT", block=(1, 1), reverse=True)
    segment.shuffle_seed = 20261226
    files["shuffled"] = nitf_writer.write_nitf(os.path.join(folder, "shuffled.ntf"), segment)
    return files


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, capture_output=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--velkor", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--side", type=int, default=1000)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        files = write_files(folder, args.side)
        ours, theirs = os.path.join(folder, "velkor.npy"), os.path.join(folder, "gdal.npy")
        velkor = [args.velkor, "read", "-q", "-o", ours]
        gdal = [sys.executable, "-c", GDAL_READ]
        print(f"{'file':24} {'MB':>6} {'velkor s':>9} {'GDAL s':>8} {'ratio':>6}")
        for name, path in files.items():
            subprocess.run(velkor[:2] + [path] + velkor[2:], check=True)
            subprocess.run(gdal + [path, theirs], check=True)
            a, b = np.load(ours), np.load(theirs)
            if not np.array_equal(a[:, :, 0], b):
                sys.exit(f"{name}: velkor and GDAL give different values")
            v = statistics.median(timed(velkor[:2] + [path] + velkor[2:]) for _ in range(args.runs))
            g = statistics.median(timed(gdal + [path, theirs]) for _ in range(args.runs))
            size = os.path.getsize(path) / 1e6
            print(f"{name:24} {size:6.1f} {v:9.2f} {g:8.2f} {v / g:6.2f}")


if __name__ == "__main__":
    main()
