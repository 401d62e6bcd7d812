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
import math
import operator
import os
from typing import Any, Optional, Sequence

import numpy as np

from . import _velkor
from ._arguments import checked_flag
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

    # numpy's view of the image: (rows, cols, bands) of dtype. The array exists only once read, so each
    # np.asarray(im) reads the whole image.
    ndim = 3

    @property
    def size(self) -> int:
        return self.shape[0] * self.shape[1] * self.shape[2]

    @property
    def nbytes(self) -> int:
        """The bytes np.asarray(im) holds; the segment's refusal when it cannot be read."""
        if self.dtype is None:
            self._checked_layout()
        return self.size * self.dtype.itemsize

    def __len__(self) -> int:
        return self.shape[0]

    def __array__(self, dtype: Any = None, copy: Optional[bool] = None) -> np.ndarray:
        """np.asarray(im) and np.array(im): the whole image read (order F, native byte order), as dtype when
        given. copy=False cannot be honoured: the samples are in the file, not in memory."""
        if copy is False:
            raise ValueError("velkor.Image holds no array to share: its samples are read from the file, "
                             "so copy=False cannot be honoured (use copy=None or True)")
        array = self.read()
        return array if dtype is None else array.astype(dtype, copy=False)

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
        if self._segment is not None and self._segment.stored_complex:
            return np.dtype(("=" if byteorder == "native" else ">") + self._segment.complex_bands()[1])
        found = _velkor.dtype_for(self._layout["bitsPerSample"], self._layout["pixelType"], byteorder, "big")
        return None if found is None else np.dtype(found)

    def read(self, rows: Optional[slice] = None, cols: Optional[slice] = None,
             bands: Optional[Sequence[int]] = None, order: str = "F", byteorder: str = "native",
             allow_truncated: bool = False, apply_lut: bool = False, threads: Optional[int] = None,
             bounds: Optional[Sequence[float]] = None, crs: Any = "EPSG:4326",
             complex: bool = False, reduce: int = 0,
             out: Optional[np.ndarray] = None) -> np.ndarray:  # noqa: A002 - the option's name
        """The region as velkor.read gives it (same arguments, bounds, crs, complex, reduce and out included)."""
        from . import _check_read_arguments, _checked_out_type, _checked_reduce, _checked_threads, _read_segment
        from ._arguments import checked_flag

        if bounds is not None:
            if reduce:
                raise ValueError("bounds chooses pixels of the whole resolution: give bounds or reduce, not both")
            rows, cols = self._bounds_slices(rows, cols, bounds, crs)
        _check_read_arguments(rows, cols, order, byteorder)
        _checked_threads(threads)
        _checked_reduce(reduce)
        _checked_out_type(out)
        if self._refusal is not None:
            raise Error(*self._refusal)
        return _read_segment(self._segment, rows, cols, bands, order, byteorder,
                             checked_flag(allow_truncated, "allow_truncated"), checked_flag(apply_lut, "apply_lut"),
                             threads, checked_flag(complex, "complex"), reduce, out)

    def xy(self, row: Any, col: Any, z: Optional[float] = None, offset: str = "center"):
        """The ground (x, y) of pixel (row, col), as rasterio's xy: its centre, or the corner `offset` names
        ("ul", "ur", "ll", "lr"); x, y in xy_crs (easting, northing or longitude, latitude). Through the
        geotransform, else the RPC model at height z (metres, default 0; its inverse by iteration), else the
        corner GCPs. Numbers give numbers, sequences lists."""
        from ._map import xy

        return xy(self, row, col, z, offset)

    def index(self, x: Any, y: Any, z: Optional[float] = None, op: Any = math.floor):
        """The (row, col) of the pixel holding ground (x, y) in xy_crs, as rasterio's index: op (default
        math.floor) rounds the fractional position, so index(*xy(r, c)) == (r, c)."""
        from ._map import index

        return index(self, x, y, z, op)

    @property
    def xy_crs(self) -> Optional[str]:
        """'EPSG:n' of the coordinates xy gives and index takes; None when nothing maps the pixels."""
        from ._map import crs_of

        return crs_of(self)

    def _bounds_slices(self, rows, cols, bounds, crs):
        from ._map import bounds_slices

        if rows is not None or cols is not None:
            raise ValueError("bounds chooses the rows and columns: give bounds or rows/cols, not both")
        return bounds_slices(self, bounds, crs)

    def _picks(self, key: Any):
        """The positions an index of the (rows, cols, bands) array takes on each axis, the axes an int drops,
        and whether the band axis took a list."""
        axes = _expand_key(key)
        picks, drop, listed = [], [], False
        for axis, (item, length) in enumerate(zip(axes, self.shape)):
            if isinstance(item, slice):
                positions = range(*item.indices(length))
            elif axis == 2 and _is_index_list(item):
                positions = _band_positions(item, length)
                listed = True
            else:
                index = operator.index(item)
                if not -length <= index < length:
                    raise IndexError(f"index {index} is out of bounds for axis {axis} with size {length}")
                positions = range(index % length, index % length + 1)
                drop.append(axis)
            picks.append(positions)
        return picks, drop, listed

    def readinto(self, out: np.ndarray, key: Any = Ellipsis, order: str = "F", byteorder: str = "native",
                 threads: Optional[int] = None) -> np.ndarray:
        """Reads self[key] into `out` and returns it: `out` has the shape and dtype self[key] gives (with
        order="bands", the bands first), is writeable and contiguous in `order`, as read(out=...) checks. The
        key's slices step forward (a reversed region is read with a forward key and reversed after)."""
        from . import _check_out, _checked_out_type

        _checked_out_type(out)
        picks, drop, listed = self._picks(key)
        if listed and drop:
            raise IndexError("readinto takes a band list beside slices only, not beside an integer index")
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
        """numpy indexing of the (rows, cols, bands) array: ints, slices and Ellipsis, and on the band axis a
        list of band indices (0-based, negative from the end, or booleans, one per band) in the order wanted:
        im[:, :, [2, 0]] is read(bands=[3, 1]). Only the region is read."""
        picks, drop, listed = self._picks(key)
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
        local = [0 if axis in drop else slice(None) for axis in range(3)]
        if listed and drop:
            # An integer beside a band list is numpy's mixed advanced indexing (where the picked axes go
            # depends on their places): numpy's own indexing of the region read gives that shape.
            local[2] = np.arange(len(picks[2]))
        return array[tuple(local)]

    def to_geotiff(self, path: "os.PathLike | str", rows: Optional[slice] = None, cols: Optional[slice] = None,
                   bands: Optional[Sequence[int]] = None, tile: int = 512, compress: str = "deflate",
                   planar: bool = False, cog: bool = False, overview_resampling: str = "nearest",
                   complex: bool = False) -> None:  # noqa: A002 - the option's name
        """Writes the region (rows, cols, 1-based bands as in read) as a tiled GeoTIFF, or a cloud-optimized
        one with cog=True, the same file `velkor read ... -o OUT.tif` writes with the same choices.
        complex=True (or a PVTYPE C image) writes complex samples (bands count pairs), as `--complex` does.

        All or nothing, through the tool's output file: `path` appears only once complete, with the mode the
        umask gives a new file; Ctrl-C stops the write (KeyboardInterrupt, nothing written), and SIGTERM or
        SIGHUP leave no temporary file beside `path`."""
        from ._region import checked_bands, checked_slice, resolve

        self._checked_layout()
        complex = checked_flag(complex, "complex") or self._segment.stored_complex
        if os.path.exists(path) and os.path.samefile(path, self._path):
            raise ValueError(f"{os.fspath(path)!r} is the file being read: the GeoTIFF would replace it")
        band_list = checked_bands(bands, int(self._segment.complex_bands()[0]) if complex else self.shape[2])
        row_axis = resolve(checked_slice(rows, "rows"), self.shape[0])
        col_axis = resolve(checked_slice(cols, "cols"), self.shape[1])
        if row_axis.count == 0 or col_axis.count == 0:
            raise ValueError("rows and cols select no pixel: a GeoTIFF needs at least one")
        _velkor.write_geotiff(self._segment, os.fspath(path), row_axis.pick(), col_axis.pick(),
                              [] if band_list is None else band_list, operator.index(tile), compress, bool(planar),
                              bool(cog), overview_resampling, complex)

    def to_dask(self, chunks: Any = "auto", byteorder: str = "native", allow_truncated: bool = False,
                complex: bool = False, reduce: int = 0):  # noqa: A002 - the option's name
        """This image as a lazy dask array (see velkor.to_dask), from the headers read at open: every chunk
        checks the file against the record made then; reduce=K a JPEG 2000 image's 1/2^K resolution."""
        from ._dask import to_dask

        self._checked_layout(allow_truncated)
        opened = None if self._segment is None else self._segment
        return to_dask(self._path, self.number, chunks=chunks, byteorder=byteorder, allow_truncated=allow_truncated,
                       complex=complex, reduce=reduce, _opened=opened)

    def to_xarray(self, chunks: Any = None, complex: bool = False, reduce: int = 0):  # noqa: A002 - the option's name
        """This image as an xarray DataArray with dims ("y", "x", "band"), lazily read (complex=True: band
        pairs as complex samples; reduce=K a JPEG 2000 image's 1/2^K resolution, chunked by its tiles)."""
        from ._xarray import image_data_array

        return image_data_array(ComplexView(self) if complex else self, chunks, reduce)

    def as_complex(self) -> "ComplexView":
        """This image's band pairs as complex samples: shape, dtype, read, indexing and to_dask of them."""
        return ComplexView(self)


class ComplexView:
    """An image's band pairs as complex samples (Image.as_complex()): indexed and read like the Image."""

    def __init__(self, image: Image):
        self._image = image
        self.number = image.number
        self.metadata = image.metadata
        self._segment = image._segment
        if image._refusal is not None:
            raise Error(*image._refusal)
        pairs, kind = image._segment.complex_bands()
        self.shape: tuple = image.shape[:2] + (int(pairs),)
        self.dtype = np.dtype("=" + kind)
        self.block_shape = image.block_shape

    def __repr__(self) -> str:
        return f"<velkor.ComplexView of image {self.number}: shape {self.shape}, dtype {self.dtype}>"

    def read(self, *args, **kwargs) -> np.ndarray:
        return self._image.read(*args, **kwargs, complex=True)

    def _checked_layout(self, allow_truncated: bool = False) -> dict:
        return self._image._checked_layout(allow_truncated)

    _picks = Image._picks
    __getitem__ = Image.__getitem__

    def to_dask(self, chunks: Any = "auto", byteorder: str = "native", allow_truncated: bool = False,
                reduce: int = 0):
        return self._image.to_dask(chunks, byteorder, allow_truncated, complex=True, reduce=reduce)

    def to_geotiff(self, path: "os.PathLike | str", **kwargs) -> None:
        """Image.to_geotiff with complex=True."""
        self._image.to_geotiff(path, **kwargs, complex=True)


def _expand_key(key: Any) -> list:
    items = list(key) if isinstance(key, tuple) else [key]
    if any(item is None for item in items):
        raise IndexError("new axes (None) are not supported; index the array read")
    if sum(item is Ellipsis for item in items) > 1:
        raise IndexError("an index can only have a single ellipsis ('...')")
    at = next((k for k, item in enumerate(items) if item is Ellipsis), None)
    if at is not None:
        items[at:at + 1] = [slice(None)] * (3 - len(items) + 1)
    if len(items) > 3:
        raise IndexError(f"too many indices for an array of 3 dimensions: {len(items)} were given")
    for axis, item in enumerate(items):
        if axis == 2 and _is_index_list(item):
            continue
        if _is_index_list(item):
            raise IndexError("index lists are taken on the band axis only; rows and columns take "
                             "integers and slices")
        if not isinstance(item, slice):
            try:
                operator.index(item)
            except TypeError:
                raise IndexError("only integers, slices and ellipsis (...) are valid indices, "
                                 f"not {type(item).__name__}") from None
    return items + [slice(None)] * (3 - len(items))


def _is_index_list(item: Any) -> bool:
    return isinstance(item, (list, np.ndarray))


def _band_positions(item: Any, length: int) -> list:
    """The 0-based bands a list (or 1-d array) on the band axis picks, as numpy's fancy indexing does."""
    values = np.asarray(item)
    if values.ndim != 1:
        raise IndexError(f"a band index list must be one-dimensional, not of shape {values.shape}")
    if values.dtype == np.bool_:
        if len(values) != length:
            raise IndexError(f"boolean index did not match the band axis: {len(values)} values for {length} bands")
        return [int(k) for k in np.flatnonzero(values)]
    if len(values) and not np.issubdtype(values.dtype, np.integer):
        raise IndexError(f"band index lists hold integers or booleans, not {values.dtype}")
    positions = []
    for index in values.tolist():
        if not -length <= index < length:
            raise IndexError(f"index {index} is out of bounds for axis 2 with size {length}")
        positions.append(index % length)
    return positions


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

    @property
    def sicd_metadata(self) -> Optional[dict]:
        """The description's "sicd" record: the SICD XML's facts and whole tree, or its problem; None when the
        file holds no XML_DATA_CONTENT DES. Read when first asked for."""
        if not hasattr(self, "_sicd_metadata"):
            self._sicd_metadata = _velkor.info(self.path)["sicd"]
        return self._sicd_metadata

    @property
    def sicd(self):
        """The file's SICD as one complex image joined over its image segments (velkor._sicd.SicdImage), or None
        when no image segment is a SICD's (IID1 SICD000, SICD001, ...); read:sicdSegments when they do not line
        up."""
        from ._sicd import sicd_of_path

        if not any(str(i.metadata.get("iid1", "")).startswith("SICD") for i in self.images):
            return None
        return sicd_of_path(self.path)


def open(path: "os.PathLike | str") -> File:  # noqa: A001 - velkor.open, like io.open
    """Parses the NITF file at `path` once; returns a File (a context manager) with `.images`."""
    return File(path)
