# python/velkor/_xarray.py
#
# The xarray backend: xarray.open_dataset(path, engine="velkor") and
# open_dataarray give one image segment with dims ("y", "x", "band"), a band
# coordinate 1..N and the segment's metadata as attrs. Nothing is read at
# open: with chunks= the variable is a dask array of whole blocks, without
# it a lazily indexed array that reads only the region asked for.
# Registered as the "velkor" engine by the package's entry points.
# dask is imported only when chunks= is given.
"""xarray backend entry point for velkor."""

from __future__ import annotations

import json

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from ._file import File, Image

DIMS = ("y", "x", "band")


class VelkorBackendArray(BackendArray):
    """One image segment; xarray asks for regions with basic (int / slice) keys."""

    def __init__(self, image: Image, reduce: int = 0):
        self.image, self.reduce = image, reduce
        self.shape = image.shape if reduce == 0 else (*image._segment.extent(reduce), image.shape[2])
        self.dtype = image.dtype

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC,
                                                  self._raw_getitem)

    def _raw_getitem(self, key):
        if self.reduce == 0:
            return self.image[key]
        # The JPEG 2000 level: ints and slices of (y, x, band) read as one region of it.
        picks = [slice(k, k + 1) if isinstance(k, int) else k for k in key]
        bands = list(range(self.shape[2]))[picks[2]]
        out = self.image.read(rows=picks[0], cols=picks[1], bands=[b + 1 for b in bands] or None,
                              reduce=self.reduce)
        if not bands:
            out = out[:, :, :0]
        return out[tuple(0 if isinstance(k, int) else slice(None) for k in key)]


def _attrs(image: Image) -> dict:
    """The metadata as attrs: netCDF-friendly scalars and texts; nested records as JSON text."""
    attrs = {}
    for key, value in image.metadata.items():
        if value is None:
            continue
        if isinstance(value, (bool, int, float, str)):
            attrs[key] = int(value) if isinstance(value, bool) else value
        else:
            attrs[key] = json.dumps(value)
    footprint = image.metadata.get("footprint")
    corners = image.metadata.get("corners")
    if corners is None and isinstance(footprint, dict):
        corners = footprint.get("corners")
    if corners:
        # Corners only: no regular grid is claimed where the file gives none.
        attrs["corners"] = json.dumps(corners)
    return attrs


def image_data_array(image: Image, chunks=None, reduce=0) -> xr.DataArray:
    """The image as a lazy DataArray (dask when `chunks` is given); at reduce K a JPEG 2000 image's 1/2^K level."""
    if image.dtype is None:
        image.read(rows=slice(0, 0))  # raises the segment's refusal
    if reduce:
        if chunks is not None:
            raise ValueError("reduce= reads lazily without chunks= (dask chunks are of the whole resolution)")
        image.read(rows=slice(0, 0), reduce=reduce)  # read:reduce for another image or a level it lacks
        data = indexing.LazilyIndexedArray(VelkorBackendArray(image, reduce))
    elif chunks is not None:
        data = image.to_dask(chunks="auto" if chunks in ({}, "auto") else chunks)
    else:
        data = indexing.LazilyIndexedArray(VelkorBackendArray(image))
    variable = xr.Variable(DIMS, data, attrs=_attrs(image) | ({"reduce": reduce} if reduce else {}))
    coords = {"band": np.arange(1, image.shape[2] + 1)}
    return xr.DataArray(variable, coords=coords, name=f"image{image.number}")


class VelkorBackendEntrypoint(BackendEntrypoint):
    """engine="velkor": uncompressed NITF image segments."""

    description = "Uncompressed NITF image segments read by velkor"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "image", "reduce")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, image=1, reduce=0):
        segments = File(filename_or_obj).images
        if not isinstance(image, int) or not 1 <= image <= len(segments):
            raise ValueError(f"image must be 1 to {len(segments)}, not {image!r}")
        chosen = segments[image - 1]
        if chosen.dtype is None or reduce:
            chosen.read(rows=slice(0, 0), reduce=reduce)  # raises the segment's refusal, or reduce's
        variable = xr.Variable(DIMS, indexing.LazilyIndexedArray(VelkorBackendArray(chosen, reduce)),
                               attrs=_attrs(chosen) | ({"reduce": reduce} if reduce else {}))
        dataset = xr.Dataset({"image": variable}, coords={"band": np.arange(1, chosen.shape[2] + 1)})
        dataset.attrs["image"] = image
        if drop_variables:
            dataset = dataset.drop_vars(drop_variables)
        return dataset

    def guess_can_open(self, filename_or_obj):
        try:
            with open(filename_or_obj, "rb") as f:
                return f.read(4) in (b"NITF", b"NSIF")
        except (OSError, TypeError):
            return False
