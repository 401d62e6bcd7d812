# python/velkor/_sicd.py
#
# velkor.open(f).sicd and velkor.read(f, image="sicd"): the image segments
# of a file's SICD (IID1 SICD000, or SICD001, SICD002, ... stacked by their
# ILOC) as one complex image, read, indexed and chunked like an Image.
# Every read is one request of the embedding layer over the whole image,
# which reads only the segments the window meets.
# Easy to get wrong: the shape is the whole SICD's, not one segment's, and
# its bands are complex bands (pairs, or PVTYPE C bands).
"""The SICD of a file as one complex image."""

from __future__ import annotations

from typing import Any, Optional, Sequence

import numpy as np

from . import _velkor
from ._arguments import checked_flag


class SicdImage:
    """A file's SICD, joined over the image segments it is split into; complex samples."""

    def __init__(self, path: str, opened):
        self._path = path
        self._sicd = opened
        self.shape: tuple = tuple(int(n) for n in opened.shape)
        self.segments: list = list(opened.segments)  # the image segment numbers, top to bottom
        self.first_rows: list = list(opened.first_rows)  # each segment's first row in the whole
        self.dtype = np.dtype(_velkor.open_segment(path, self.segments[0]).complex_bands()[1])

    @property
    def metadata(self) -> Optional[dict]:
        """The description's "sicd" member: the XML's facts and its whole tree (None without an XML DES)."""
        if not hasattr(self, "_metadata"):
            self._metadata = _velkor.info(self._path)["sicd"]
        return self._metadata

    def __repr__(self) -> str:
        return f"<velkor.SicdImage of {self._path!r}: shape {self.shape} over image segments {self.segments}>"

    def read(self, rows: Optional[slice] = None, cols: Optional[slice] = None,
             bands: Optional[Sequence[int]] = None, order: str = "F", byteorder: str = "native",
             allow_truncated: bool = False, threads: Optional[int] = None) -> np.ndarray:
        """The region of the whole SICD as complex samples; arguments as velkor.read's (bands number pairs)."""
        from . import _check_read_arguments, _checked_threads
        from ._region import checked_bands, checked_slice, resolve

        _check_read_arguments(rows, cols, order, byteorder)
        _checked_threads(threads)
        band_list = checked_bands(bands, self.shape[2])
        row_axis = resolve(checked_slice(rows, "rows"), self.shape[0])
        col_axis = resolve(checked_slice(cols, "cols"), self.shape[1])
        return _velkor.read_sicd(self._sicd, row_axis.pick(), col_axis.pick(), [] if band_list is None else band_list,
                                 order, byteorder == "native", checked_flag(allow_truncated, "allow_truncated"),
                                 0 if threads is None else threads)

    def to_geotiff(self, path: "os.PathLike | str", rows: Optional[slice] = None, cols: Optional[slice] = None,
                   bands: Optional[Sequence[int]] = None, tile: int = 512, compress: str = "deflate",
                   planar: bool = False, cog: bool = False, overview_resampling: str = "nearest") -> None:
        """The region of the whole SICD written as a GeoTIFF (or COG) of complex samples, as Image.to_geotiff
        writes one image (`velkor read FILE --sicd -o OUT.tif`): the footprint joined over the segments."""
        import operator
        import os

        from ._region import checked_bands, checked_slice, resolve

        if os.path.exists(path) and os.path.samefile(path, self._path):
            raise ValueError(f"{os.fspath(path)!r} is the file being read: the GeoTIFF would replace it")
        band_list = checked_bands(bands, self.shape[2])
        row_axis = resolve(checked_slice(rows, "rows"), self.shape[0])
        col_axis = resolve(checked_slice(cols, "cols"), self.shape[1])
        if row_axis.count == 0 or col_axis.count == 0:
            raise ValueError("rows and cols select no pixel: a GeoTIFF needs at least one")
        _velkor.write_sicd_geotiff(self._sicd, os.fspath(path), row_axis.pick(), col_axis.pick(),
                                   [] if band_list is None else band_list, operator.index(tile), compress,
                                   bool(planar), bool(cog), overview_resampling)

    def __getitem__(self, key: Any) -> np.ndarray:
        """numpy indexing of the (rows, cols, bands) array; only the segments the region meets are read."""
        from ._file import Image

        return Image.__getitem__(self, key)  # the same indexing, through this read

    def _picks(self, key: Any):
        from ._file import Image

        return Image._picks(self, key)

    def to_dask(self, chunks: Any = "auto"):
        """The SICD as a lazy dask array; each chunk reads its own window."""
        import dask.array as da

        return da.from_array(self, chunks=chunks, asarray=False, fancy=False, meta=np.empty((0, 0, 0), self.dtype))


def sicd_of_path(path) -> SicdImage:
    """Opens the SICD of the file at `path` (read:sicdSegments when it has none)."""
    return SicdImage(path, _velkor.open_sicd(path))
