# tests/python/test_dask.py
#
# velkor.to_dask: chunks aligned to the image's blocks, each chunk a region
# read, and a dask.distributed cluster of two worker processes reading one
# image in parallel (each worker calling the module in its own process)
# to exactly the numpy result. chunks="auto" is near dask's target size
# whatever the blocking. Errors raised in a worker reach the client
# as velkor.Error with their identifier.
import os

import numpy as np
import pytest

import velkor

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

RESULT_TIMEOUT = 120


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    client = distributed.Client(cluster, timeout="60s")
    try:
        client.wait_for_workers(2, timeout=60)
        yield client
    finally:
        client.close(timeout=30)
        cluster.close(timeout=30)


@pytest.fixture
def multi_block(written_image):
    # 200 x 150 x 3 at 16 bits in 32 x 48 blocks: 7 x 4 blocks, edge blocks on both axes.
    return written_image(16, "SI", "B", shape=(200, 150, 3), block=(32, 48))


def boundaries(chunks):
    return np.cumsum((0,) + tuple(chunks))[:-1]


def test_default_chunks_are_whole_blocks(multi_block):
    path, _ = multi_block
    with dask.config.set({"array.chunk-size": "40kB"}):
        lazy = velkor.to_dask(path)
    assert lazy.shape == (200, 150, 3) and lazy.dtype == np.int16
    assert lazy.numblocks[0] > 1 and lazy.numblocks[1] > 1 and lazy.numblocks[2] == 1
    assert all(b % 32 == 0 for b in boundaries(lazy.chunks[0]))
    assert all(b % 48 == 0 for b in boundaries(lazy.chunks[1]))
    assert max(lazy.chunks[0]) * max(lazy.chunks[1]) * 3 * 2 <= 40_000
    np.testing.assert_array_equal(lazy.compute(scheduler="sync"), velkor.read(path))


def _block_counts(chunks, block):
    return [-(-length // block) for length in chunks]


def test_auto_chunks_are_even_groups_of_whole_blocks(written_image):
    # 13 x 13 blocks of 16 x 16 bytes; the target holds 100 blocks. Square
    # groups of 10 x 10 blocks would leave 3-block chunks at the edges;
    # even groups are 7 and 6 blocks.
    path, _ = written_image(8, "INT", "B", shape=(208, 208, 1), block=(16, 16))
    with dask.config.set({"array.chunk-size": str(100 * 256)}):
        lazy = velkor.to_dask(path)
    for axis in lazy.chunks[:2]:
        assert all(b % 16 == 0 for b in boundaries(axis))
        counts = _block_counts(axis, 16)
        assert max(counts) - min(counts) <= 1, lazy.chunks
    assert max(lazy.chunks[0]) * max(lazy.chunks[1]) <= 100 * 256
    np.testing.assert_array_equal(lazy.compute(scheduler="sync"), velkor.read(path))


@pytest.mark.parametrize("mode", ["R", "B", "P", "S"])
def test_auto_chunks_of_an_image_stored_as_one_block(written_image, mode):
    # 300 x 200 x 3 at 16 bits in one block: 360,000 bytes against a 40 kB target.
    path, _ = written_image(16, "INT", mode, shape=(300, 200, 3), block=(0, 0))
    with dask.config.set({"array.chunk-size": "40kB"}):
        lazy = velkor.to_dask(path)
    if mode == "R":
        # Band-rows are read on their own: even bands of rows near the target.
        assert lazy.chunks[1] == (200,) and len(lazy.chunks[0]) > 1
        assert max(lazy.chunks[0]) - min(lazy.chunks[0]) <= 1
        assert all(20_000 <= rows * 200 * 3 * 2 <= 40_000 for rows in lazy.chunks[0]), lazy.chunks
    else:
        # Any part of the block reads all of it: the block is the chunk.
        assert lazy.chunks == ((300,), (200,), (3,))
    np.testing.assert_array_equal(lazy.compute(scheduler="sync"), velkor.read(path))


@pytest.mark.parametrize("chunks", [50, (64, 100), (17, 33, 3), ((100, 100), (20, 130), (3,)),
                                    ((0, 100, 100), (150, 0), (3,))])
def test_any_chunking_gives_the_same_array(multi_block, chunks):
    path, _ = multi_block
    lazy = velkor.to_dask(path, chunks=chunks)
    np.testing.assert_array_equal(lazy.compute(scheduler="threads"), velkor.read(path))


def test_band_axis_cannot_be_split(multi_block):
    path, _ = multi_block
    with pytest.raises(ValueError, match="band axis"):
        velkor.to_dask(path, chunks=(50, 50, 1))


@pytest.mark.parametrize("byteorder", ["native", "file"])
def test_dtype_and_byteorder_match_read(written_image, byteorder):
    for bits, pvtype in ((32, "R"), (12, "INT"), (1, "B"), (64, "SI")):
        path, _ = written_image(bits, pvtype, "B", shape=(40, 30, 2), block=(16, 16))
        lazy = velkor.to_dask(path, chunks=16, byteorder=byteorder)
        eager = velkor.read(path, byteorder=byteorder)
        computed = lazy.compute(scheduler="sync")
        assert lazy.dtype == eager.dtype == computed.dtype
        assert computed.tobytes() == eager.tobytes()


def test_two_worker_processes_read_one_image(client, multi_block):
    path, _ = multi_block
    expected = velkor.read(path)
    lazy = velkor.to_dask(path, chunks=(32, 48))
    assert lazy.npartitions == 28
    with distributed.get_task_stream(client) as stream:
        total = client.compute(lazy.sum(dtype=np.int64)).result(timeout=RESULT_TIMEOUT)
        whole = client.compute(lazy).result(timeout=RESULT_TIMEOUT)
    assert total == expected.sum(dtype=np.int64)
    np.testing.assert_array_equal(whole, expected)
    readers = {task["worker"] for task in stream.data if "velkor-read" in str(task["key"])}
    assert len(readers) == 2
    worker_pids = set(client.run(os.getpid).values())
    assert len(worker_pids) == 2 and os.getpid() not in worker_pids


def test_many_images_in_parallel(client, written_image):
    files = [written_image(bits, pvtype, mode, shape=(90, 70, 2), block=(32, 32))
             for bits, pvtype, mode in ((8, "INT", "P"), (32, "R", "S"), (12, "INT", "B"), (16, "INT", "R"))]
    arrays = [velkor.to_dask(path, chunks=32) for path, _ in files]
    results = client.gather(client.compute(arrays), errors="raise")
    for (path, _), result in zip(files, results):
        assert result.tobytes() == velkor.read(path).tobytes()


def test_worker_errors_reach_the_client_with_their_identifier(client, multi_block):
    path, _ = multi_block
    lazy = velkor.to_dask(path, chunks=64)
    os.remove(path)  # the headers were read; the chunks cannot be
    future = client.compute(lazy.sum())
    with pytest.raises(velkor.Error) as raised:
        future.result(timeout=RESULT_TIMEOUT)
    # Each chunk reads the way velkor.read does, headers first.
    assert raised.value.identifier == "nitf:fileOpen"
