#!/usr/bin/python3
# bench/python_reads.py
#
# Times velkor.read against GDAL's ReadAsArray on the same NITF file in one
# run (Fortran order against band-sequential, order="C" against
# interleave="pixel"), and a to_dask sum over it on a LocalCluster of worker processes.
# Makes the file first when it is missing: 8192 x 8192 x 3 bands of 8 bits
# in 1024 x 1024 blocks (about 200 MB), written by GDAL's NITF driver.
# Run with PYTHONPATH pointing at the build tree's python/ folder.
"""Benchmark of velkor.read, GDAL ReadAsArray and velkor.to_dask."""

import argparse
import os
import statistics
import time

import numpy as np


def make_file(path, size, bands, block):
    from osgeo import gdal

    gdal.UseExceptions()
    dataset = gdal.GetDriverByName("NITF").Create(path, size, size, bands, gdal.GDT_Byte,
                                                  [f"BLOCKXSIZE={block}", f"BLOCKYSIZE={block}"])
    rng = np.random.default_rng(0)
    for band in range(bands):
        dataset.GetRasterBand(band + 1).WriteArray(rng.integers(0, 256, size=(size, size), dtype=np.uint8))
    dataset = None


def best_of(repeats, run, between=None):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
        del result
        if between:
            between()
    return min(times), statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--path", default="/tmp/velkor_bench_8192x8192x3.ntf")
    parser.add_argument("--size", type=int, default=8192)
    parser.add_argument("--block", type=int, default=1024)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()

    if not os.path.exists(args.path):
        make_file(args.path, args.size, 3, args.block)
    import velkor
    from osgeo import gdal

    gdal.UseExceptions()
    size_mb = os.path.getsize(args.path) / 1e6
    print(f"file {args.path}: {size_mb:.1f} MB, {velkor.info(args.path)[0]['block_width']}-pixel blocks")

    def gdal_read():
        dataset = gdal.Open(args.path)
        array = dataset.ReadAsArray()
        dataset = None
        return array

    ours, theirs = velkor.read(args.path), gdal_read()  # also warms the page cache
    assert np.array_equal(ours, np.moveaxis(theirs, 0, -1)), "velkor and GDAL disagree"
    del ours, theirs
    velkor_best, velkor_median = best_of(args.repeats, lambda: velkor.read(args.path))
    gdal_best, gdal_median = best_of(args.repeats, gdal_read)
    print(f"velkor.read       best {velkor_best:.3f} s  median {velkor_median:.3f} s  "
          f"({size_mb / velkor_median:.0f} MB/s)")
    print(f"GDAL ReadAsArray  best {gdal_best:.3f} s  median {gdal_median:.3f} s  "
          f"({size_mb / gdal_median:.0f} MB/s)")
    print(f"ratio GDAL / velkor (median): {gdal_median / velkor_median:.2f}")

    # Pixel-interleaved C order, what PIL, OpenCV and torch take, from both.
    def gdal_pixel_read():
        dataset = gdal.Open(args.path)
        array = dataset.ReadAsArray(interleave="pixel")
        dataset = None
        return array

    ours, theirs = velkor.read(args.path, order="C"), gdal_pixel_read()
    assert ours.flags.c_contiguous and np.array_equal(ours, theirs), "velkor order=C and GDAL disagree"
    del ours, theirs
    c_best, c_median = best_of(args.repeats, lambda: velkor.read(args.path, order="C"))
    pixel_best, pixel_median = best_of(args.repeats, gdal_pixel_read)
    print(f"velkor.read(order='C')                best {c_best:.3f} s  median {c_median:.3f} s")
    print(f"GDAL ReadAsArray(interleave='pixel')  best {pixel_best:.3f} s  median {pixel_median:.3f} s")
    print(f"ratio GDAL pixel / velkor order=C (median): {pixel_median / c_median:.2f}")

    import distributed

    expected = int(velkor.read(args.path).sum(dtype=np.int64))
    with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        lazy = velkor.to_dask(args.path)
        print(f"to_dask: {lazy.npartitions} chunks of {lazy.chunksize}, {args.workers} worker processes")
        def scheduler_task_count(dask_scheduler):
            return len(dask_scheduler.tasks)

        def dask_sum():
            total = client.compute(lazy.sum(dtype=np.int64)).result()
            assert int(total) == expected
            return total

        def wait_until_released():
            # A result the scheduler still holds would be handed straight to the next run.
            while client.run_on_scheduler(scheduler_task_count):
                time.sleep(0.005)

        dask_sum()  # the workers load the module once
        wait_until_released()
        dask_best, dask_median = best_of(args.repeats, dask_sum, wait_until_released)
    print(f"to_dask sum       best {dask_best:.3f} s  median {dask_median:.3f} s  "
          f"({size_mb / dask_median:.0f} MB/s)")


if __name__ == "__main__":
    main()
