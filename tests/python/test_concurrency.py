# tests/python/test_concurrency.py
#
# velkor among other threads and processes: a child forked while threads are
# inside reads can read (multiprocessing's default start on Linux), and the
# NITF headers are read without the GIL, so a long header read (a large NM
# block mask) does not stop every other thread.
import os
import signal
import threading
import time

import numpy as np

import velkor
from nitf_writer import ImageSegment, write_nitf

CHILD_TIMEOUT = 20


def _wait_or_kill(pid):
    """The child's exit code, or None when it had to be killed for hanging."""
    deadline = time.monotonic() + CHILD_TIMEOUT
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.005)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


def test_children_forked_while_threads_read_can_read(written_image):
    path, _ = written_image(8, "INT", "R", shape=(512, 512, 3), block=(64, 64))
    expected = velkor.read(path)
    stop = threading.Event()

    def read_on():
        while not stop.is_set():
            velkor.read(path)

    readers = [threading.Thread(target=read_on) for _ in range(3)]
    for reader in readers:
        reader.start()
    codes = []
    try:
        for _ in range(12):
            time.sleep(0.005)
            pid = os.fork()
            if pid == 0:
                try:
                    ok = np.array_equal(velkor.read(path), expected)
                except BaseException:
                    ok = False
                os._exit(0 if ok else 1)
            codes.append(_wait_or_kill(pid))
    finally:
        stop.set()
        for reader in readers:
            reader.join()
    assert codes == [0] * 12, "None: the child hung in its read and was killed"


class _MaskedSegment(ImageSegment):
    """Mode S in 1 x 1 blocks of one byte behind an NM mask table: one record per band-block."""

    def subheader(self):
        header = super().subheader()
        assert header.count(b"R 0NC") == 1
        return header.replace(b"R 0NC", b"R 0NM")

    def data(self):
        records = int(np.prod(self.patterns.shape))
        table = (10 + 4 * records).to_bytes(4, "big") + (4).to_bytes(2, "big") + bytes(4)
        return table + np.arange(records, dtype=">u4").tobytes() + bytes(records)


def test_headers_are_read_without_the_gil(tmp_path):
    # 100 x 100 blocks of 2,000 bands: a mask table of 20 million records (80 MB).
    segment = _MaskedSegment(np.broadcast_to(np.uint64(0), (100, 100, 2000)), 8, "INT", "S", (1, 1))
    path = write_nitf(str(tmp_path / "masked.ntf"), segment)
    assert velkor.info(path)["images"][0]["readable"]

    def measure():
        # The ticker wakes every millisecond; a held GIL would stop it for the
        # whole header read, leaving one gap as long as the read.
        ticks, span, done = [], {}, threading.Event()

        def tick():
            while not done.is_set():
                ticks.append(time.perf_counter())
                time.sleep(0.001)

        def read():
            # One pixel: the time goes to the headers (velkor.info would
            # spend most of it building the description, which needs the GIL).
            span["start"] = time.perf_counter()
            velkor.read(path, rows=slice(0, 1), cols=slice(0, 1))
            span["end"] = time.perf_counter()

        ticker = threading.Thread(target=tick)
        ticker.start()
        time.sleep(0.02)
        reader = threading.Thread(target=read)
        reader.start()
        reader.join()
        done.set()
        ticker.join()
        edges = [span["start"]] + [t for t in ticks if span["start"] <= t <= span["end"]] + [span["end"]]
        return span["end"] - span["start"], max(b - a for a, b in zip(edges, edges[1:]))

    # The best of three, so that one late wake-up on a busy machine does not decide.
    results = [measure() for _ in range(3)]
    call, gap = min(results, key=lambda r: r[1] / r[0])
    assert call > 0.005, results
    assert gap < call / 3, results
