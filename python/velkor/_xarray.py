# python/velkor/_xarray.py
#
# The xarray backend: xarray.open_dataset(path, engine="velkor") and
# open_dataarray give one image segment with dims ("y", "x", "band"), a band
# coordinate 1..N with band names, and where the image has a grid the
# coordinates rioxarray gives: x/y at pixel centres and a "spatial_ref"
# coordinate holding the CRS (CF grid mapping: crs_wkt, spatial_ref,
# GeoTransform), so .rio.crs, .rio.transform() and .rio.bounds() work. Nothing
# is read at open: with chunks= the variable is a dask array of whole blocks
# (at reduce=K whole tiles of that level; xarray's chunks={} and "auto"
# follow them, as velkor.to_dask does),
# without it a lazily indexed array that reads only the region asked for.
# Registered as the "velkor" engine by the package's entry points.
# dask, when installed, is imported at open (its chunk size decides the
# preferred chunks xarray's chunks={} and "auto" follow); pyproj (for the
# CRS's WKT and CF attributes) only for a georeferenced image.
# Easy to get wrong: a rotated grid has no 1-D x/y: as rioxarray does, it
# gets 2-D "xc"/"yc" coordinates over (y, x) and its transform only in
# spatial_ref (rotation terms below 1e-5 per pixel still give 1-D x/y, the
# first row's and column's centres, with the whole transform in spatial_ref); the attributes are netCDF-serialisable (the nested records
# flattened under dotted names), the parsed records themselves are
# Image.metadata.
"""xarray backend entry point for velkor."""

from __future__ import annotations

import numbers

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import _velkor
from ._file import File, Image

DIMS = ("y", "x", "band")
GRID_MAPPING = "spatial_ref"

# Records left out of the flattened attributes: the raw subheader fields
# (the NITF_* items give them under GDAL's names), per-block tables and
# LUTs (sizes of the image, not facts about it), and what coordinates say.
_NOT_FLATTENED = {"fields", "layout", "georeference", "blocks", "luts"}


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


def _flattened(prefix: str, value, out: dict) -> None:
    """Nested records as attributes: dicts under "a.b", lists of records or texts under "a.0.b" and
    "a.0", lists of numbers as arrays, booleans as 0/1; None left out (netCDF 3 holds all of these)."""
    if value is None:
        return
    if isinstance(value, dict):
        for key, inner in value.items():
            if key not in _NOT_FLATTENED:
                _flattened(f"{prefix}.{key}" if prefix else str(key), inner, out)
    elif isinstance(value, (list, tuple)):
        if value and all(isinstance(v, numbers.Number) and not isinstance(v, bool) for v in value):
            out[prefix] = np.asarray(value)
        else:
            for k, inner in enumerate(value):
                _flattened(f"{prefix}.{k}", inner, out)
    elif isinstance(value, bool):
        out[prefix] = int(value)
    elif isinstance(value, (numbers.Number, str)):
        out[prefix] = value


def _fill_value(image: Image):
    """The pad value of a masked image in the array's dtype, or None."""
    mask = image.metadata.get("mask")
    if not isinstance(mask, dict) or not mask.get("pad_code_bits") or image.dtype is None:
        return None
    pattern, bits, dtype = int(mask["pad_value"]), int(image.metadata["nbpp"]), image.dtype
    if dtype.kind == "f":
        return np.array([pattern], dtype=f"u{dtype.itemsize}").view(dtype)[0]
    if dtype.kind == "i" and bits < 64 and pattern >> (bits - 1) & 1:
        pattern -= 1 << bits
    if dtype.kind == "b":
        return np.bool_(pattern)
    return dtype.type(pattern)


def _attrs(image: Image) -> dict:
    """GDAL's flat NITF_* items, the description's scalars, its nested records flattened, _FillValue."""
    attrs = {}
    if image._segment is not None:
        attrs.update(_velkor.gdal_items(image._segment))
    _flattened("", image.metadata, attrs)
    corners = (image.metadata.get("footprint") or {}).get("corners")
    if corners:
        # The four corners as lat, lon pairs in IGEOLO's order (BLOCKA's where it gives them).
        attrs["corners"] = np.array([v for c in corners for v in (c["lat"], c["lon"])])
    fill = _fill_value(image)
    if fill is not None:
        attrs["_FillValue"] = fill
    return attrs


def _rpc_attrs(image: Image) -> dict:
    """RPC00B under GDAL's RPC metadata names (RPC_LINE_OFF, RPC_LINE_NUM_COEFF as 20 numbers...)."""
    for tre in image.metadata.get("tres") or ():
        if tre.get("tag") != "RPC00B" or not tre.get("decoded"):
            continue
        fields = {str(k).upper(): v for k, v in (tre.get("fields") or {}).items()}
        try:
            out = {f"RPC_{k}": float(fields[k]) for k in (
                "ERR_BIAS", "ERR_RAND", "LINE_OFF", "SAMP_OFF", "LAT_OFF", "LONG_OFF", "HEIGHT_OFF",
                "LINE_SCALE", "SAMP_SCALE", "LAT_SCALE", "LONG_SCALE", "HEIGHT_SCALE")}
            for group in ("LINE_NUM", "LINE_DEN", "SAMP_NUM", "SAMP_DEN"):
                out[f"RPC_{group}_COEFF"] = np.array([float(fields[f"{group}_COEFF_{i}"]) for i in range(1, 21)])
        except (KeyError, TypeError, ValueError):
            return {}
        return out
    return {}


def _grid_mapping_attrs(crs_text: str) -> dict:
    """The CF grid mapping of a CRS as rioxarray writes it (pyproj's to_cf, spatial_ref, crs_wkt)."""
    try:
        import pyproj
    except ImportError:  # pragma: no cover - Debian's python3-pyproj is a dependency
        return {"spatial_ref": crs_text}
    crs = pyproj.CRS.from_user_input(crs_text)
    try:
        attrs = crs.to_cf()
    except KeyError:
        attrs = {}
    wkt = crs.to_wkt()
    attrs["spatial_ref"] = wkt
    attrs["crs_wkt"] = wkt
    return attrs


# rioxarray's (affine's) precision for calling a transform rectilinear.
_RECTILINEAR = 1e-5


def _one_dimensional(t) -> bool:
    """Whether rioxarray gives this transform 1-D x/y: rectilinear within 1e-5 (the cross terms, or the
    direct ones, below it) and not a rotation of equal cross terms; 2-D xc/yc otherwise."""
    rectilinear = (abs(t[1]) < _RECTILINEAR and abs(t[5]) < _RECTILINEAR) or (
        abs(t[4]) < _RECTILINEAR and abs(t[2]) < _RECTILINEAR)
    return rectilinear and not (t[2] == t[4] != 0)


def _coordinates(image: Image, shape: tuple) -> tuple:
    """(coordinates, data attributes) of the image's grid, GCPs and RPC model.

    A north-up transform (rotation terms below 1e-5, as rioxarray decides) gives 1-D x (columns) and
    y (rows) at pixel centres; a rotated or sheared one 2-D xc/yc over (y, x), as rioxarray gives them;
    both put the whole transform, rotation included, in
    spatial_ref's GeoTransform (GDAL's order: x0, dx/dcol, dx/drow, y0, dy/dcol, dy/drow).
    Corners that fit no grid are GCPs in spatial_ref's "gcps" (a GeoJSON FeatureCollection record,
    as rioxarray keeps it: drop it before writing netCDF); the RPC model is on the data's attributes."""
    rows, cols, bands = shape
    band_info = image.metadata.get("band_info") or []
    names = []
    for k in range(bands):
        info = band_info[k] if k < len(band_info) else {}
        names.append((info.get("irepband") or "").strip() or (info.get("isubcat") or "").strip())
    coords = {"band": np.arange(1, bands + 1), "band_name": ("band", np.array(names, dtype=str))}
    attrs = _rpc_attrs(image)
    g = image.metadata.get("georeference") or {}
    kind = g.get("kind")
    if kind not in ("transform", "gcps") or not g.get("crs"):
        return coords, attrs
    mapping = _grid_mapping_attrs(g["crs"])
    if kind == "transform":
        t = [float(v) for v in g["transform"]]
        # A lower resolution (reduce) spans the same ground with fewer, larger pixels.
        fx, fy = image.shape[1] / cols, image.shape[0] / rows
        t = [t[0], t[1] * fx, t[2] * fy, t[3], t[4] * fx, t[5] * fy]
        mapping["GeoTransform"] = " ".join(str(v) for v in t)
        if _one_dimensional(t):
            # Along the first row and the first column's centres, as rioxarray places them.
            coords["x"] = t[0] + t[1] * (np.arange(cols) + 0.5) + t[2] * 0.5
            coords["y"] = t[3] + t[4] * 0.5 + t[5] * (np.arange(rows) + 0.5)
        else:
            col, row = np.meshgrid(np.arange(cols) + 0.5, np.arange(rows) + 0.5)
            coords["xc"] = (("y", "x"), t[0] + t[1] * col + t[2] * row)
            coords["yc"] = (("y", "x"), t[3] + t[4] * col + t[5] * row)
    else:
        names = ("UpperLeft", "UpperRight", "LowerRight", "LowerLeft")
        features = [{"type": "Feature",
                     "properties": {"id": names[k] if k < 4 else str(k + 1), "info": "", "row": p["line"],
                                    "col": p["pixel"]},
                     "geometry": {"type": "Point", "coordinates": [p["x"], p["y"], 0.0]}}
                    for k, p in enumerate(g.get("gcps") or ())]
        # A GeoJSON record, as rioxarray keeps it (its .rio.get_gcps() reads it).
        mapping["gcps"] = {"type": "FeatureCollection", "features": features}
    coords[GRID_MAPPING] = xr.Variable((), 0, attrs=mapping)
    attrs["grid_mapping"] = GRID_MAPPING
    return coords, attrs


def _preferred_chunks(image: Image, reduce: int = 0) -> dict:
    """velkor.to_dask's chunks="auto" per dimension: whole blocks (at reduce K whole tiles of that level),
    the bands together."""
    import dask.array  # noqa: F401 - loads the array defaults (array.chunk-size) into dask's config
    from dask import config
    from dask.utils import parse_bytes

    from ._dask import _auto_chunks, _reduced_auto_chunks

    if reduce:
        chunks = _reduced_auto_chunks(*image._segment.tile_edges(reduce), image.shape[2], image.dtype.itemsize,
                                      parse_bytes(config.get("array.chunk-size")))
        return dict(zip(DIMS, chunks))
    layout = image._checked_layout(allow_truncated=True)
    rows_alone = str(layout["planarConfiguration"]).upper().startswith("R")
    block = (int(layout["tileHeight"]), int(layout["tileWidth"]))
    chunks = _auto_chunks(image.shape, block, image.dtype.itemsize, parse_bytes(config.get("array.chunk-size")),
                          rows_alone)
    return dict(zip(DIMS, chunks))


def _variable(image: Image, data, reduce: int = 0) -> tuple:
    coords, grid_attrs = _coordinates(image, data.shape)
    variable = xr.Variable(DIMS, data, attrs={**_attrs(image), **grid_attrs, **({"reduce": reduce} if reduce else {})})
    try:
        variable.encoding["preferred_chunks"] = _preferred_chunks(image, reduce)
    except ImportError:  # without dask there is nothing to chunk
        pass
    return variable, coords


def image_data_array(image: Image, chunks=None, reduce=0) -> xr.DataArray:
    """The image as a lazy DataArray (dask when `chunks` is given); at reduce K a JPEG 2000 image's 1/2^K level."""
    if image.dtype is None:
        image.read(rows=slice(0, 0))  # raises the segment's refusal
    if reduce:
        image.read(rows=slice(0, 0), reduce=reduce)  # read:reduce for another image or a level it lacks
    if chunks is not None:
        data = image.to_dask(chunks="auto" if chunks in ({}, "auto") else chunks, reduce=reduce)
    elif reduce:
        data = indexing.LazilyIndexedArray(VelkorBackendArray(image, reduce))
    else:
        data = indexing.LazilyIndexedArray(VelkorBackendArray(image))
    variable, coords = _variable(image, data, reduce)
    return xr.DataArray(variable, coords=coords, name=f"image{image.number}")


class VelkorBackendEntrypoint(BackendEntrypoint):
    """engine="velkor": uncompressed NITF image segments."""

    description = "Uncompressed NITF image segments read by velkor"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "image", "complex", "reduce")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, image=1, complex=False, reduce=0):  # noqa: A002
        segments = File(filename_or_obj).images
        if not isinstance(image, int) or not 1 <= image <= len(segments):
            raise ValueError(f"image must be 1 to {len(segments)}, not {image!r}")
        chosen = segments[image - 1]
        if chosen.dtype is None or reduce:
            chosen.read(rows=slice(0, 0), reduce=reduce)  # raises the segment's refusal, or reduce's
        if complex:
            chosen = chosen.as_complex()  # band pairs as complex samples
        variable, coords = _variable(chosen, indexing.LazilyIndexedArray(VelkorBackendArray(chosen, reduce)), reduce)
        dataset = xr.Dataset({"image": variable}, coords=coords)
        dataset.attrs["image"] = image
        dataset.attrs.update({k: v for k, v in variable.attrs.items() if k.startswith("NITF_F")})
        if drop_variables:
            dataset = dataset.drop_vars(drop_variables)
        return dataset

    def guess_can_open(self, filename_or_obj):
        try:
            with open(filename_or_obj, "rb") as f:
                return f.read(4) in (b"NITF", b"NSIF")
        except (OSError, TypeError):
            return False
