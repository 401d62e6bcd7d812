# python/velkor/_dask.py
#
# A NITF image as a lazy dask array. Each chunk is one region read the way
# velkor.read reads it (the segment's headers, then the module; a masked
# image whose blocks are omitted or reordered in block runs), so an image
# larger than memory can be reduced chunk by chunk, and the workers of a
# dask.distributed cluster each read their chunks in their own process,
# through their own copy of the module. Only the path, the image number,
# the file's identity and the chunk's rectangle travel with each task,
# never pixel data.
# Easy to get wrong: a chunk must not call the module with the segment's
# whole-image layout; for a masked image that layout is not where the
# blocks lie.
# Relies on: velkor._velkor, dask.
"""velkor.to_dask: a NITF image segment as a dask array."""

import math
import os

from . import _velkor


def _read_chunk(path, image, row_first, row_last, col_first, col_last, byteorder, allow_truncated, expected=None):
    """One chunk: the inclusive rectangle rows row_first..row_last, cols col_first..col_last."""
    rows = {"start": float(row_first), "incr": 1.0, "stop": float(row_last)}
    cols = {"start": float(col_first), "incr": 1.0, "stop": float(col_last)}
    # `expected` is the file as to_dask found it, allow_truncated included: a
    # chunk computed after the file shrank or changed fails, after its read,
    # instead of handing on zeros or other pixels.
    return _velkor.read_segment(path, image, rows, cols, byteorder, allow_truncated or expected is not None, False,
                                expected)


def _block_aligned_chunks(shape, block, itemsize, target_bytes):
    """Chunk sizes that are whole numbers of blocks, about target_bytes each."""
    rows, cols, bands = shape
    block_rows, block_cols = min(block[0], rows), min(block[1], cols)
    blocks_down, blocks_across = math.ceil(rows / block_rows), math.ceil(cols / block_cols)
    block_bytes = block_rows * block_cols * bands * itemsize
    wanted = max(1, int(target_bytes // block_bytes))
    # Square-ish groups of blocks; an axis that runs out gives its share to the other.
    down = min(blocks_down, max(1, math.isqrt(wanted)))
    across = min(blocks_across, max(1, wanted // down))
    down = min(blocks_down, max(down, wanted // across))
    return (down * block_rows, across * block_cols, bands)


def _chunk_spec(chunks, shape, block, dtype):
    import dask
    from dask.array.core import normalize_chunks
    from dask.utils import parse_bytes

    if isinstance(chunks, str) and chunks == "auto":
        target = parse_bytes(dask.config.get("array.chunk-size"))
        chunks = _block_aligned_chunks(shape, block, dtype.itemsize, target)
    elif isinstance(chunks, int):
        chunks = (chunks, chunks, -1)
    elif isinstance(chunks, (tuple, list)) and len(chunks) == 2:
        chunks = (*chunks, -1)
    normalized = normalize_chunks(chunks, shape, dtype=dtype)
    if len(normalized) != 3 or len(normalized[2]) != 1:
        raise ValueError("the band axis is read whole: give chunks for rows and columns only, "
                         f"or -1 for the bands (got {chunks!r})")
    return normalized


def to_dask(path, image=1, chunks="auto", byteorder="native", allow_truncated=False):
    """Image segment `image` of the NITF file at `path` as a dask array.

    The array has shape (rows, columns, bands) and the dtype velkor.read
    gives. chunks="auto" groups whole blocks of the image into chunks of
    about dask's "array.chunk-size"; an int, a (rows, cols) pair or any dask
    chunks argument is accepted too, with the band axis whole. The
    headers are read now, so a file that cannot be read fails here, not in
    a worker; a chunk computed after the file shrank, was rewritten or was
    replaced fails with nitf:truncated or nitf:fileChanged (with
    allow_truncated only a replaced file fails).
    """
    import dask.array as da
    from dask.base import tokenize
    from dask.highlevelgraph import HighLevelGraph
    import numpy as np

    path = os.fspath(path)
    layout, expected = _velkor.open_image(path, image, allow_truncated)
    shape = tuple(int(layout[k]) for k in ("imageHeight", "imageWidth", "samplesPerPixel"))
    dtype = np.dtype(_velkor.dtype_for(layout["bitsPerSample"], layout["pixelType"], byteorder, "big"))
    block = (int(layout["tileHeight"]), int(layout["tileWidth"]))
    chunk_sizes = _chunk_spec(chunks, shape, block, dtype)

    status = os.stat(path)
    name = "velkor-read-" + tokenize(path, image, status.st_mtime_ns, status.st_size, layout,
                                     chunk_sizes, byteorder)
    graph = {}
    row_first = 0
    for i, row_count in enumerate(chunk_sizes[0]):
        col_first = 0
        for j, col_count in enumerate(chunk_sizes[1]):
            graph[(name, i, j, 0)] = (_read_chunk, path, image, row_first, row_first + row_count - 1,
                                      col_first, col_first + col_count - 1, byteorder, allow_truncated, expected)
            col_first += col_count
        row_first += row_count
    return da.Array(HighLevelGraph.from_collections(name, graph, dependencies=()), name, chunk_sizes,
                    dtype=dtype, meta=np.empty((0, 0, 0), dtype=dtype))
