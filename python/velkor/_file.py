# python/velkor/_file.py
#
# velkor.open: a NITF file parsed once, its image segments as objects that
# read regions, index like numpy arrays, and give dask and xarray views.
# Every read goes straight to the module with the layout found at open;
# the headers are not read again, and each read checks that the file is
# still the one that was opened. dask and xarray are imported only when
# to_dask / to_xarray are called.
"""velkor.open and the File and Image objects."""

from __future__ import annotations

import json
import operator
import os
from typing import Any, Optional, Sequence

import numpy as np

from . import _velkor
from ._error import Error


class Image:
    """One image segment of an open file (images[0] is image 1)."""

    def __init__(self, path: str, number: int, record: dict, segment=None):
        self._path = path
        self.number = number
        # The segment opened from the headers read at open (None when it cannot be read): every read goes
        # through it, so the headers are not read again.
        self._segment = segment
        self.metadata: dict = record["description"]
        self._layout: Optional[dict] = record["layout"]
        self._refusal = record["refusal"]
        self._truncation = record["truncation"]
        m = self.metadata
        self.shape: tuple = (int(m["rows"]), int(m["cols"]), int(m["bands"]))
        self.block_shape: tuple = (int(m["block_height"] or m["rows"]), int(m["block_width"] or m["cols"]))

    def __repr__(self) -> str:
        return f"<velkor.Image {self.number} of {self._path!r}: shape {self.shape}, dtype {self.dtype}>"

    def _checked_layout(self, allow_truncated: bool = False) -> dict:
        if self._refusal is not None:
            raise Error(*self._refusal)
        if self._truncation is not None and not allow_truncated:
            raise Error(*self._truncation)
        return self._layout

    @property
    def dtype(self) -> Optional[np.dtype]:
        """The dtype read() gives by default (native order); None when the segment cannot be read."""
        return self.dtype_for("native")

    def dtype_for(self, byteorder: str = "native") -> Optional[np.dtype]:
        if self._layout is None:
            return None
        found = _velkor.dtype_for(self._layout["bitsPerSample"], self._layout["pixelType"], byteorder, "big")
        return None if found is None else np.dtype(found)

    def read(self, rows: Optional[slice] = None, cols: Optional[slice] = None,
             bands: Optional[Sequence[int]] = None, order: str = "F", byteorder: str = "native",
             allow_truncated: bool = False, apply_lut: bool = False, threads: Optional[int] = None,
             out: Optional[np.ndarray] = None) -> np.ndarray:
        """The region as velkor.read gives it (same arguments, out= too)."""
        from . import _check_read_arguments, _checked_out_type, _checked_threads, _read_segment
        from ._arguments import checked_flag

        _check_read_arguments(rows, cols, order, byteorder)
        _checked_threads(threads)
        _checked_out_type(out)
        if self._refusal is not None:
            raise Error(*self._refusal)
        return _read_segment(self._segment, rows, cols, bands, order, byteorder,
                             checked_flag(allow_truncated, "allow_truncated"), checked_flag(apply_lut, "apply_lut"),
                             threads, out)

    def _picks(self, key: Any):
        """The positions an index of the (rows, cols, bands) array takes on each axis, and the axes an int drops."""
        axes = _expand_key(key)
        picks, drop = [], []
        for axis, (item, length) in enumerate(zip(axes, self.shape)):
            if isinstance(item, slice):
                positions = range(*item.indices(length))
            else:
                index = operator.index(item)
                if not -length <= index < length:
                    raise IndexError(f"index {index} is out of bounds for axis {axis} with size {length}")
                positions = range(index % length, index % length + 1)
                drop.append(axis)
            picks.append(positions)
        return picks, drop

    def readinto(self, out: np.ndarray, key: Any = Ellipsis, order: str = "F", byteorder: str = "native",
                 threads: Optional[int] = None) -> np.ndarray:
        """Reads self[key] into `out` and returns it: `out` has the shape and dtype self[key] gives (with
        order="bands", the bands first), is writeable and contiguous in `order`, as read(out=...) checks. The
        key's slices step forward (a reversed region is read with a forward key and reversed after)."""
        from . import _check_out, _checked_out_type

        _checked_out_type(out)
        picks, drop = self._picks(key)
        if any(len(p) > 1 and p.step < 0 for p in picks[:2]):
            raise ValueError("readinto reads rows and columns with forward steps; reverse the array after")
        shape = tuple(len(p) for p in picks)
        if order == "bands":
            shape = (shape[2], shape[0], shape[1])
            drop = [(axis + 1) % 3 for axis in drop]
        kept = tuple(n for axis, n in enumerate(shape) if axis not in drop)
        _check_out(out, kept, self.dtype_for(byteorder) if byteorder in ("native", "file") else None, order)
        whole = out.reshape(shape, order="F" if order == "F" else "C")  # a view: out is contiguous in that order
        if not all(shape):
            return out
        row_slice, _ = _forward_slice(picks[0])
        col_slice, _ = _forward_slice(picks[1])
        bands = None if picks[2] == range(self.shape[2]) else [b + 1 for b in picks[2]]
        self.read(rows=row_slice, cols=col_slice, bands=bands, order=order, byteorder=byteorder, threads=threads,
                  out=whole)
        return out

    def __getitem__(self, key: Any) -> np.ndarray:
        """numpy indexing of the (rows, cols, bands) array: ints, slices and Ellipsis; only the region is read."""
        picks, drop = self._picks(key)
        row_slice, row_flip = _forward_slice(picks[0])
        col_slice, col_flip = _forward_slice(picks[1])
        bands = [b + 1 for b in picks[2]]
        if not bands:
            dtype = self.dtype
            array = np.empty((len(picks[0]), len(picks[1]), 0), dtype)
        else:
            array = self.read(rows=row_slice, cols=col_slice, bands=bands)
        if row_flip or col_flip:
            array = array[::-1 if row_flip else 1, ::-1 if col_flip else 1]
        return array[tuple(0 if axis in drop else slice(None) for axis in range(3))]

    def to_geotiff(self, path: "os.PathLike | str", rows: Optional[slice] = None, cols: Optional[slice] = None,
                   bands: Optional[Sequence[int]] = None, tile: int = 512, compress: str = "deflate",
                   planar: bool = False, cog: bool = False, overview_resampling: str = "nearest") -> None:
        """Writes the region (rows, cols, 1-based bands as in read) as a tiled GeoTIFF, or a cloud-optimized
        one with cog=True, the same file `velkor read ... -o OUT.tif` writes with the same choices.

        All or nothing, through the tool's output file: `path` appears only once complete, with the mode the
        umask gives a new file; Ctrl-C stops the write (KeyboardInterrupt, nothing written), and SIGTERM or
        SIGHUP leave no temporary file beside `path`."""
        from ._region import checked_bands, checked_slice, resolve

        self._checked_layout()
        if os.path.exists(path) and os.path.samefile(path, self._path):
            raise ValueError(f"{os.fspath(path)!r} is the file being read: the GeoTIFF would replace it")
        band_list = checked_bands(bands, self.shape[2])
        row_axis = resolve(checked_slice(rows, "rows"), self.shape[0])
        col_axis = resolve(checked_slice(cols, "cols"), self.shape[1])
        if row_axis.count == 0 or col_axis.count == 0:
            raise ValueError("rows and cols select no pixel: a GeoTIFF needs at least one")
        _velkor.write_geotiff(self._segment, os.fspath(path), row_axis.pick(), col_axis.pick(),
                              [] if band_list is None else band_list, operator.index(tile), compress, bool(planar),
                              bool(cog), overview_resampling)

    def to_dask(self, chunks: Any = "auto", byteorder: str = "native", allow_truncated: bool = False):
        """This image as a lazy dask array (see velkor.to_dask), from the headers read at open: every chunk
        checks the file against the record made then."""
        from ._dask import to_dask

        self._checked_layout(allow_truncated)
        opened = None if self._segment is None else self._segment
        return to_dask(self._path, self.number, chunks=chunks, byteorder=byteorder, allow_truncated=allow_truncated,
                       _opened=opened)

    def to_xarray(self, chunks: Any = None):
        """This image as an xarray DataArray with dims ("y", "x", "band"), lazily read."""
        from ._xarray import image_data_array

        return image_data_array(self, chunks)


def _expand_key(key: Any) -> list:
    items = list(key) if isinstance(key, tuple) else [key]
    if any(item is None for item in items):
        raise IndexError("new axes (None) are not supported; index the array read")
    if sum(item is Ellipsis for item in items) > 1:
        raise IndexError("an index can only have a single ellipsis ('...')")
    if Ellipsis in items:
        at = items.index(Ellipsis)
        items[at:at + 1] = [slice(None)] * (3 - len(items) + 1)
    if len(items) > 3:
        raise IndexError(f"too many indices for an array of 3 dimensions: {len(items)} were given")
    for item in items:
        if not isinstance(item, slice):
            try:
                operator.index(item)
            except TypeError:
                raise IndexError("only integers, slices and ellipsis (...) are valid indices, "
                                 f"not {type(item).__name__}") from None
    return items + [slice(None)] * (3 - len(items))


def _forward_slice(positions: range):
    """A slice with a positive step reading the same positions, and whether to reverse them after."""
    if len(positions) == 0:
        return slice(0, 0), False
    if positions.step > 0:
        return slice(positions.start, positions.stop, positions.step), False
    last = positions[-1]
    return slice(last, positions.start + 1, -positions.step), True


class File:
    """An open NITF file: `images` holds one Image per image segment."""

    def __init__(self, path: "os.PathLike | str"):
        self.path = os.fspath(path)
        records, segments = _velkor.open_file(self.path)
        self.images: list = [Image(self.path, k + 1, r, s) for k, (r, s) in enumerate(zip(records, segments))]

    def __enter__(self) -> "File":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        """Nothing is held open between reads; kept so File works as a context manager."""

    def __repr__(self) -> str:
        return f"<velkor.File {self.path!r}: {len(self.images)} image segment(s)>"


def open(path: "os.PathLike | str") -> File:  # noqa: A001 - velkor.open, like io.open
    """Parses the NITF file at `path` once; returns a File (a context manager) with `.images`."""
    return File(path)
