# tests/python/test_threads.py
#
# threads= on read() and Image.read(): one call's instance count, set on
# the calling thread only and given back after the call (also when it
# fails), the same array whatever the count, and argument errors before
# any read.
import threading

import numpy as np
import pytest

import velkor
from velkor import _velkor


def test_threads_keyword_gives_the_same_array(written_image):
    # 4096 x 4160 32-bit samples: 65 MiB, a read large enough to be split over the instances.
    path, patterns = written_image(32, "INT", "B", shape=(4096, 4160, 1), block=(1024, 1024))
    one = velkor.read(path, threads=1)
    assert np.array_equal(one, patterns)
    assert np.array_equal(velkor.read(path, threads=4), one)
    with velkor.open(path) as f:
        assert np.array_equal(f.images[0].read(rows=slice(7, None, 3), order="C", threads=3), one[7::3])
    assert _velkor.set_call_threads(0) == 0  # nothing left set on this thread


def test_call_threads_are_this_threads_own_and_restored():
    velkor.set_threads(2)
    try:
        seen = {}
        previous = _velkor.set_call_threads(5)  # what a read with threads=5 sets for its calls
        seen["inside"] = _velkor.threads()
        other = threading.Thread(target=lambda: seen.setdefault("other", _velkor.threads()))
        other.start()
        other.join()
        _velkor.set_call_threads(previous)
        seen["after"] = _velkor.threads()
        assert seen == {"inside": 5, "other": 2, "after": 2}
        with pytest.raises(velkor.Error):
            velkor.read("/nonexistent/x.ntf", threads=3)
        assert _velkor.set_call_threads(0) == 0
    finally:
        velkor.set_threads(0)


@pytest.mark.parametrize("threads", [0, -1, 257, 2.0, True, "4"])
def test_bad_thread_counts_are_refused(written_image, threads):
    path, _ = written_image(8, "INT")
    with pytest.raises(ValueError, match="threads"):
        velkor.read(path, threads=threads)
    with velkor.open(path) as f, pytest.raises(ValueError, match="threads"):
        f.images[0].read(threads=threads)
