#!/usr/bin/python3
# bench/memory_orders.py
#
# Times velkor.read of one image in each memory order (F, C, bands) at
# each thread count given, medians of the repeats, one after another in
# one run, so the ratios between orders and between builds are side by side.
# Makes the file first when it is missing: 8192 x 8192 x 3 bands of 8 bits
# in 256 x 256 blocks, written by GDAL's NITF driver.
#   PYTHONPATH=build/dev/python taskset -c 2-9 /usr/bin/python3 bench/memory_orders.py /tmp/orders.ntf
# Run it once per build (PYTHONPATH of each) for a before/after.
"""Benchmark of velkor.read's memory orders at several thread counts."""

import argparse
import os

import velkor
from python_reads import best_of, make_file


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("path")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 4])
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    if not os.path.exists(args.path):
        make_file(args.path, 8192, 3, 256)
    velkor.read(args.path)  # warm the page cache and load the module
    for threads in args.threads:
        row = []
        for order in ("F", "C", "bands"):
            _, median = best_of(args.repeats, lambda: velkor.read(args.path, order=order, threads=threads))
            row.append(f"{order} {1000 * median:.0f} ms")
        print(f"threads {threads}: " + ", ".join(row))


if __name__ == "__main__":
    main()
