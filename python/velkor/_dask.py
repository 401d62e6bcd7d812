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
"""velkor.to_dask: a NITF image segment as a dask array."""

import math
import numbers
import os

from . import _velkor
from ._arguments import checked_choice, checked_flag, checked_image, checked_path


def _read_chunk(path, image, row_first, row_last, col_first, col_last, byteorder, allow_truncated, record,
                complex=False, reduce=0):  # noqa: A002 - the option's name
    """One chunk: the inclusive rectangle rows row_first..row_last, cols col_first..col_last (at reduce K
    positions of the JPEG 2000 image's 1/2^K resolution)."""
    # `record` is the file as to_dask found it: a chunk computed after the
    # file shrank or changed fails, after its read, instead of handing on
    # zeros or other pixels.
    segment = _velkor.open_segment(path, image, record)
    rows = [row_first, 1, row_last - row_first + 1]
    cols = [col_first, 1, col_last - col_first + 1]
    return _velkor.read(segment, rows, cols, [], "F", byteorder, allow_truncated, False, 0, 0, complex, reduce)


def _empty_chunk(shape, dtype):
    """A chunk with no rows or no columns: nothing to read."""
    import numpy as np

    return np.empty(shape, dtype, order="F")


def _even_groups(count, most):
    """`count` items in the fewest groups of at most `most`, the sizes differing by one at most."""
    groups = -(-count // most)
    size, larger = divmod(count, groups)
    return [size + 1] * larger + [size] * (groups - larger)


def _axis_chunks(length, block, blocks_per_chunk):
    """Chunk lengths along one axis: whole blocks, grouped evenly; the image's edge ends the last."""
    blocks = -(-length // block)
    lengths = [group * block for group in _even_groups(blocks, blocks_per_chunk)]
    lengths[-1] -= blocks * block - length
    return tuple(lengths)


def _auto_chunks(shape, block, itemsize, target_bytes, rows_alone):
    """Chunks of about target_bytes that never split a block the module would read whole.

    Blocks smaller than the target are grouped, square-ish, into chunks of
    whole blocks, in even groups (never 13 blocks and then 3). A block larger
    than the target is split into even bands of its rows when `rows_alone`
    (mode R: the module reads each band-row on its own and passes the others
    with a seek). In the other modes the module reads a whole block (B, S:
    a whole band-block; P: the whole block) for any part of it, so a chunk
    smaller than a block would read and buffer the block once per chunk:
    there a chunk is one whole block, however much larger than the target.
    """
    rows, cols, bands = shape
    block_rows, block_cols = max(1, min(block[0], rows)), max(1, min(block[1], cols))
    blocks_down, blocks_across = -(-rows // block_rows), -(-cols // block_cols)
    block_bytes = block_rows * block_cols * bands * itemsize
    if block_bytes > target_bytes and rows_alone:
        band_rows = max(1, int(target_bytes // (block_cols * bands * itemsize)))
        row_chunks = []
        for first in range(0, rows, block_rows):
            row_chunks += _even_groups(min(block_rows, rows - first), band_rows)
        return (tuple(row_chunks), _axis_chunks(cols, block_cols, 1), (bands,))
    down, across = _blocks_per_chunk(blocks_down, blocks_across, max(1, int(target_bytes // block_bytes)))
    return (_axis_chunks(rows, block_rows, down), _axis_chunks(cols, block_cols, across), (bands,))


def _blocks_per_chunk(blocks_down, blocks_across, wanted):
    """Square-ish groups of about `wanted` blocks; an axis that runs out gives its share to the other."""
    down = min(blocks_down, max(1, math.isqrt(wanted)))
    across = min(blocks_across, max(1, wanted // down))
    down = min(blocks_down, max(down, wanted // across))
    return down, across


def _edge_chunks(edges, tiles_per_chunk):
    """Chunk lengths along one axis of tiles spanning [edges[p], edges[p + 1]): whole tiles, grouped evenly."""
    lengths, first = [], 0
    for group in _even_groups(len(edges) - 1, tiles_per_chunk):
        lengths.append(edges[first + group] - edges[first])
        first += group
    return tuple(lengths)


def _reduced_auto_chunks(row_edges, col_edges, bands, itemsize, target_bytes):
    """chunks="auto" at a JPEG 2000 resolution level: groups of whole tiles of that level, of about
    target_bytes. A tile is decoded whole for any part of it, so a chunk is never less than a tile; the
    level's tiles are uneven where the codestream rounds a tile's side that 2^K does not divide."""
    tile_rows = max(b - a for a, b in zip(row_edges, row_edges[1:]))
    tile_cols = max(b - a for a, b in zip(col_edges, col_edges[1:]))
    tile_bytes = max(1, tile_rows * tile_cols * bands * itemsize)
    down, across = _blocks_per_chunk(len(row_edges) - 1, len(col_edges) - 1,
                                     max(1, int(target_bytes // tile_bytes)))
    return (_edge_chunks(row_edges, down), _edge_chunks(col_edges, across), (bands,))


def _checked_axis_chunk(value):
    """One axis of an int or (rows, cols) chunks argument."""
    if isinstance(value, bool):
        raise TypeError(f"chunks must hold numbers of rows and columns, not {value!r}")
    if isinstance(value, numbers.Integral) and value != -1 and value < 1:
        raise ValueError(f"chunks must be at least 1 row or column (or -1 for the whole axis), not {value}")
    return value


def _chunk_spec(chunks, shape, block, dtype, rows_alone, edges=None):
    import dask
    from dask.array.core import normalize_chunks
    from dask.utils import parse_bytes

    if isinstance(chunks, str) and chunks == "auto":
        target = parse_bytes(dask.config.get("array.chunk-size"))
        if edges is not None:
            return _reduced_auto_chunks(*edges, shape[2], dtype.itemsize, target)
        return _auto_chunks(shape, block, dtype.itemsize, target, rows_alone)
    if chunks is None or isinstance(chunks, bool):
        raise TypeError(f"chunks must be 'auto', a number of rows and columns, or dask chunks, not {chunks!r}")
    if isinstance(chunks, numbers.Integral):
        chunks = (chunks, chunks, -1)
    elif isinstance(chunks, (tuple, list)) and len(chunks) == 2:
        chunks = (*chunks, -1)
    if isinstance(chunks, (tuple, list)) and len(chunks) == 3:
        for axis in chunks[:2]:
            _checked_axis_chunk(axis)
    normalized = normalize_chunks(chunks, shape, dtype=dtype)
    if len(normalized) != 3 or len(normalized[2]) != 1:
        raise ValueError("the band axis is read whole: give chunks for rows and columns only, "
                         f"or -1 for the bands (got {chunks!r})")
    return normalized


def to_dask(path, image=1, chunks="auto", byteorder="native", allow_truncated=False, complex=False,  # noqa: A002
            reduce=0, _opened=None):
    """Image segment `image` of the NITF file at `path` as a dask array.

    The array has shape (rows, columns, bands) and the dtype velkor.read
    gives. chunks="auto" makes even chunks of about dask's
    "array.chunk-size": groups of whole blocks where blocks are smaller,
    even bands of a block's rows where a block is larger and the image is
    interleaved by row (mode R), and otherwise one whole block per chunk,
    since the module reads a whole block for any part of it (see
    _auto_chunks). An int, a (rows, cols) pair or any dask chunks argument
    is accepted too, with the band axis whole. The headers are read now, so
    a file that cannot be read fails here, not in a worker; a chunk computed
    after the file shrank, was rewritten or was replaced fails with
    nitf:truncated or nitf:fileChanged (with allow_truncated only a replaced
    file fails). complex=True gives complex samples of band pairs, as
    velkor.read's complex=True (a PVTYPE C image is complex without it).
    reduce=K (JPEG 2000 images) is the codestream's 1/2^K resolution, as
    velkor.read's reduce=K: the shape is that level's, chunks="auto" groups
    whole tiles of that level (the tile's side / 2^K, rounded up as the
    codestream rounds it), and each chunk is a reduce=K read of its region.
    (`_opened`: the (layout, read record) of a velkor.open image, whose
    headers were read once already.)
    """
    import dask.array as da
    from dask.base import tokenize
    from dask.highlevelgraph import HighLevelGraph
    import numpy as np

    from . import _checked_reduce

    path = os.fspath(path)
    checked_choice(byteorder, "byteorder", ("native", "file"))
    _checked_reduce(reduce)
    encoded, image = checked_path(path), checked_image(image)
    allow_truncated = checked_flag(allow_truncated, "allow_truncated")
    segment = _opened if _opened is not None else _velkor.open_segment(encoded, image)
    layout = segment.layout
    if not allow_truncated and _opened is None:
        segment.check_present()
    expected = segment.record(allow_truncated)
    shape = tuple(int(layout[k]) for k in ("imageHeight", "imageWidth", "samplesPerPixel"))
    complex = checked_flag(complex, "complex") or segment.stored_complex
    if complex:
        pairs, kind = segment.complex_bands()
        shape, dtype = shape[:2] + (int(pairs),), np.dtype(("=" if byteorder == "native" else ">") + kind)
    else:
        dtype = np.dtype(_velkor.dtype_for(layout["bitsPerSample"], layout["pixelType"], byteorder, "big"))
    block = (int(layout["tileHeight"]), int(layout["tileWidth"]))
    rows_alone = str(layout["planarConfiguration"]).upper().startswith("R")
    edges = None
    if reduce:
        # read:reduce here for another image or a level the codestream lacks, not in a worker.
        shape = (*(int(n) for n in segment.extent(reduce)), shape[2])
        edges = segment.tile_edges(reduce)
    chunk_sizes = _chunk_spec(chunks, shape, block, dtype, rows_alone, edges)

    status = os.stat(path)
    name = "velkor-read-" + tokenize(path, image, status.st_mtime_ns, status.st_size, layout,
                                     chunk_sizes, byteorder, complex, reduce)
    graph = {}
    row_first = 0
    for i, row_count in enumerate(chunk_sizes[0]):
        col_first = 0
        for j, col_count in enumerate(chunk_sizes[1]):
            if row_count == 0 or col_count == 0:
                # The module has no empty region: an inclusive stop before the start reads on to the end.
                graph[(name, i, j, 0)] = (_empty_chunk, (row_count, col_count, shape[2]), dtype.str)
            else:
                graph[(name, i, j, 0)] = (_read_chunk, encoded, image, row_first, row_first + row_count - 1,
                                          col_first, col_first + col_count - 1, byteorder, allow_truncated,
                                          expected, complex, reduce)
            col_first += col_count
        row_first += row_count
    return da.Array(HighLevelGraph.from_collections(name, graph, dependencies=()), name, chunk_sizes,
                    dtype=dtype, meta=np.empty((0, 0, 0), dtype=dtype))
