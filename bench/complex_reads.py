#!/usr/bin/python3
# bench/complex_reads.py
#
# Times complex reads against the float read of the same bytes, in pairs
# run back to back so that the shared machine's load falls on both: a SICD
# laid out as SICD files are (two float32 bands I and Q, pixel-interleaved,
# one block) read with complex=True against the plain read of its two
# bands, in order F and in order C; and a PVTYPE C file (one band of 64-bit
# complex samples, GDAL's CFloat32) against the same bytes declared as two
# float32 bands. Reports the median of the pairs' ratios.
# Run with PYTHONPATH pointing at the build tree's python/ folder and
# tests/python (for the test writer).
"""Complex reads against float reads of the same bytes."""

import argparse
import os
import statistics
import tempfile
import time

import numpy as np

from nitf_writer import ImageSegment, write_nitf


def timed(run):
    start = time.perf_counter()
    result = run()
    elapsed = time.perf_counter() - start
    del result
    return elapsed


def paired(repeats, first, second):
    """Median seconds of each and the median of second/first over pairs run back to back."""
    a, b = [], []
    for _ in range(repeats):
        a.append(timed(first))
        b.append(timed(second))
    ratios = [y / x for x, y in zip(a, b)]
    return statistics.median(a), statistics.median(b), statistics.median(ratios)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--folder", default=None, help="where the files are written (default: a new temporary one)")
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--repeats", type=int, default=9)
    args = parser.parse_args()
    folder = args.folder or tempfile.mkdtemp(prefix="velkor_complex_bench_")
    import velkor

    rng = np.random.default_rng(0)
    parts = rng.standard_normal((args.size, args.size, 2)).astype(">f4")
    patterns = np.frombuffer(parts.tobytes(), ">u4").reshape(parts.shape).astype(np.uint64)
    iq = os.path.join(folder, "iq.ntf")
    if not os.path.exists(iq):
        write_nitf(iq, ImageSegment(patterns, 32, "R", "P", (0, 0), iid1="SICD000", isubcat=["I", "Q"]))
    stored_c = os.path.join(folder, "c64.ntf")
    halves = os.path.join(folder, "halves.ntf")
    if not os.path.exists(stored_c):
        joined = np.frombuffer(parts.tobytes(), ">u8").reshape(args.size, args.size, 1).astype(np.uint64)
        write_nitf(stored_c, ImageSegment(joined, 64, "C", "B", (0, 0)))
        write_nitf(halves, ImageSegment(patterns.reshape(args.size, 2 * args.size, 1), 32, "R", "B", (0, 0)))
    mb = parts.nbytes / 1e6
    print(f"{args.size} x {args.size} complex64 ({mb:.0f} MB), {args.repeats} pairs, medians")
    cases = [
        ("I/Q bands, order F", lambda: velkor.read(iq), lambda: velkor.read(iq, complex=True)),
        ("I/Q bands, order C", lambda: velkor.read(iq, order="C"), lambda: velkor.read(iq, order="C", complex=True)),
        ("PVTYPE C, order F", lambda: velkor.read(halves), lambda: velkor.read(stored_c)),
    ]
    for name, plain, joined in cases:
        t_plain, t_joined, ratio = paired(args.repeats, plain, joined)
        print(f"{name:22s} float {t_plain * 1e3:7.1f} ms  complex {t_joined * 1e3:7.1f} ms  ratio {ratio:.2f}")


if __name__ == "__main__":
    main()
