#!/usr/bin/python3
# bench/memory_orders.py
#
# velkor.read in each memory order (F, C, bands) side by side, on 8192 x
# 8192 x 3 8-bit images in modes B and P with 256 and 1024 blocks and an
# 8192 x 8192 16-bit image of one band, at 1 and at 4 threads, beside GDAL's
# fresh ReadAsArray(interleave="pixel") and ReadAsArray(); then 64 windows of 1024 x 1024 x 3 from T Python threads
# into one reused out= array each (and without out=) against one thread,
# beside the same bytes read by plain preads into reused buffers (what the
# page-cache copy alone scales to), and to_dask(...).mean() with its default
# chunks and with chunks=2048 (16 chunks), the threaded scheduler against
# the synchronous one. Every ratio's jobs run in turn, run
# by run (paired medians of --runs), so load on the machine weighs on both
# alike. Images are written into --folder when missing (random samples, by
# GDAL's NITF driver; mode P rewritten from mode B block by block). Pin the
# run, e.g.:
#   PYTHONPATH=build/dev/python taskset -c 10-13 /usr/bin/python3 bench/memory_orders.py --folder /tmp/orders
"""Benchmark of velkor.read's memory orders, out= windows and to_dask against their references."""

import argparse
import os
import statistics
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import velkor

IMAGES = [  # name, bands, block, sample dtype, mode
    ("rgb8-B-256", 3, 256, np.uint8, "B"),
    ("rgb8-B-1024", 3, 1024, np.uint8, "B"),
    ("rgb8-P-256", 3, 256, np.uint8, "P"),
    ("rgb8-P-1024", 3, 1024, np.uint8, "P"),
    ("u16-B-1024", 1, 1024, np.dtype(">u2"), "B"),
]


def write_image(path, size, bands, block, dtype, mode):
    from osgeo import gdal

    gdal.UseExceptions()
    rng = np.random.default_rng(0)
    plain = path + ".B"
    kind = gdal.GDT_Byte if dtype == np.uint8 else gdal.GDT_UInt16
    dataset = gdal.GetDriverByName("NITF").Create(plain, size, size, bands, kind,
                                                  [f"BLOCKXSIZE={block}", f"BLOCKYSIZE={block}"])
    top = 256 if dtype == np.uint8 else 4096
    for band in range(bands):
        dataset.GetRasterBand(band + 1).WriteArray(rng.integers(0, top, (size, size)).astype(dtype))
    dataset = None
    if mode == "B":
        os.replace(plain, path)
        return
    # Mode P: each block's band planes interleaved by pixel, the subheader's IMODE changed.
    start = int(velkor.open(plain).images[0].metadata["layout"]["offsetStart"])
    across = size // block
    data = np.fromfile(plain, dtype, offset=start)[:across * across * bands * block * block]
    head = bytearray(open(plain, "rb").read(start))
    key = f"B{across:04d}{across:04d}{block:04d}{block:04d}".encode()
    at = head.find(key)
    assert at > 0, "the subheader's IMODE field was not found"
    head[at:at + 1] = mode.encode()
    with open(path, "wb") as f:
        f.write(head)
        f.write(np.ascontiguousarray(data.reshape(-1, bands, block, block).transpose(0, 2, 3, 1)).tobytes())
    assert np.array_equal(velkor.read(path, rows=slice(0, 2 * block, 7)), velkor.read(plain, rows=slice(0, 2 * block, 7)))
    os.remove(plain)


def paired(jobs, runs):
    """Medians of several jobs timed in turn, run by run (each run once first, untimed, to warm)."""
    for job in jobs.values():
        job()
    times = {name: [] for name in jobs}
    for _ in range(runs):
        for name, job in jobs.items():
            start = time.perf_counter()
            job()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}


def gdal_read(path, pixel):
    from osgeo import gdal

    dataset = gdal.Open(path)  # afresh: its block cache gives it nothing
    array = dataset.ReadAsArray(interleave="pixel") if pixel else dataset.ReadAsArray()
    dataset = None
    return array


def orders(path, runs, counts):
    """Times of each order at each thread count, with GDAL's two reads, all in one paired run."""
    jobs = {}
    for t in counts:
        for order in ("F", "C", "bands"):
            jobs[(order, t)] = lambda order=order, t=t: velkor.read(path, order=order, threads=t)
    jobs[("gdal pixel", 0)] = lambda: gdal_read(path, True)
    jobs[("gdal bands", 0)] = lambda: gdal_read(path, False)
    return paired(jobs, runs)


def windows(path, runs, threads):
    """64 windows of 1024 x 1024, from 1 and from `threads` Python threads, into reused out= arrays and not."""
    image = velkor.open(path).images[0]
    size = image.shape[0]
    step = max(1, (size - 1024) // 7)
    places = [(slice(r, r + 1024), slice(c, c + 1024))
              for r in range(0, size - 1023, step)[:8] for c in range(0, size - 1023, step)[:8]]

    def run(count, into):
        velkor.set_threads(count)
        local = _Local()
        with ThreadPoolExecutor(count) as pool:
            list(pool.map(lambda p: local.read(image, p, into), places))

    return paired({("windows", n, into): (lambda n=n, into=into: run(n, into))
                   for n in (1, threads) for into in (True, False)}, runs)


class _Local:
    """Per thread: one out= array, reused for every window that thread reads."""

    def __init__(self):
        import threading

        self._local = threading.local()

    def read(self, image, place, into):
        if not into:
            return image.read(rows=place[0], cols=place[1])
        out = getattr(self._local, "out", None)
        if out is None:
            out = self._local.out = np.empty((1024, 1024, image.shape[2]), image.dtype, order="F")
        return image.read(rows=place[0], cols=place[1], out=out)


def dask_mean(path, runs, threads, chunks):
    import dask

    def mean(scheduler, n):
        velkor.set_threads(n)
        with dask.config.set(scheduler=scheduler, num_workers=n):
            return velkor.to_dask(path, chunks=chunks).mean().compute()

    return paired({"synchronous": lambda: mean("synchronous", 1), "threads": lambda: mean("threads", threads)}, runs)


def plain_preads(path, runs, threads):
    """64 preads of 3 MiB into a buffer per thread, from 1 and from `threads` threads."""
    import threading

    fd = os.open(path, os.O_RDONLY)
    piece = 3 << 20
    offsets = [k * piece for k in range(64)]
    local = threading.local()

    def read(offset):
        if not hasattr(local, "buffer"):
            local.buffer = bytearray(piece)
        os.preadv(fd, [local.buffer], offset)

    def run(count):
        with ThreadPoolExecutor(count) as pool:
            list(pool.map(read, offsets))

    try:
        return paired({n: (lambda n=n: run(n)) for n in (1, threads)}, runs)
    finally:
        os.close(fd)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--folder", required=True, help="where the images are kept (written when missing)")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--only", nargs="*", help="names of the images to time (default: all)")
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    counts = (1, args.threads)
    print(f"usable cores {len(os.sched_getaffinity(0))}; paired medians of {args.runs} runs")
    print("| image | threads | F ms | C ms (C/F) | bands ms (bands/F) | GDAL pixel / C | GDAL bands / bands |")
    print("|---|---|---|---|---|---|---|")
    for name, bands, block, dtype, mode in IMAGES:
        if args.only and name not in args.only:
            continue
        path = os.path.join(args.folder, name + ".ntf")
        if not os.path.exists(path):
            write_image(path, 8192, bands, block, dtype, mode)
        m = orders(path, args.runs, counts)
        for t in counts:
            f, c, b = m[("F", t)], m[("C", t)], m[("bands", t)]
            gdal = (f"{m[('gdal pixel', 0)] / c:.1f}x | {m[('gdal bands', 0)] / b:.1f}x" if t == args.threads
                    else "— | —")
            print(f"| {name} | {t} | {1e3 * f:.0f} | {1e3 * c:.0f} ({c / f:.2f}) | {1e3 * b:.0f} ({b / f:.2f}) | "
                  f"{gdal} |", flush=True)
    path = os.path.join(args.folder, "rgb8-B-256.ntf")
    if os.path.exists(path):
        w = windows(path, args.runs, args.threads)
        for into in (True, False):
            one, many = w[("windows", 1, into)], w[("windows", args.threads, into)]
            print(f"64 windows of 1024 x 1024 x 3 {'into out=' if into else 'fresh'}: 1 thread {1e3 * one:.0f} ms, "
                  f"{args.threads} threads {1e3 * many:.0f} ms: {one / many:.2f}x")
        r = plain_preads(path, args.runs, args.threads)
        print(f"the same 192 MiB by 64 plain preads into reused buffers: 1 thread {1e3 * r[1]:.1f} ms, "
              f"{args.threads} threads {1e3 * r[args.threads]:.1f} ms: {r[1] / r[args.threads]:.2f}x")
        for chunks in ("auto", 2048):
            d = dask_mean(path, args.runs, args.threads, chunks)
            print(f"to_dask(chunks={chunks!r}).mean(): synchronous {1e3 * d['synchronous']:.0f} ms, {args.threads} "
                  f"threads {1e3 * d['threads']:.0f} ms: {d['synchronous'] / d['threads']:.2f}x")
    velkor.set_threads(0)


if __name__ == "__main__":
    main()
