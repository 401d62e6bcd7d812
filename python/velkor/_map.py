# python/velkor/_map.py
#
# Map coordinates of an image: Image.xy and Image.index with rasterio's
# names and conventions (pixel centres by default, an `offset` naming a
# corner instead, `op` rounding the fractional row and column, math.floor
# by default), and the window read(bounds=...) reads. The map itself, and
# every projection, is the C++ side's (geo/map_coordinates.h through
# _velkor.pixel_map): the geotransform, else the RPC model, else the GCPs.
# A reader would get wrong: the crossing is pixel-is-area, so the centre of
# row r, column c is (c + 0.5, r + 0.5); an RPC model maps at height z
# (metres above the ellipsoid, 0 when not given, as rasterio takes it).
"""Pixels to ground and back, and the pixel window of an area."""

import math
import numbers

import numpy as np

from . import _velkor

# rasterio's offsets: where in the pixel xy() gives the ground, as (column, row) fractions.
OFFSETS = {"center": (0.5, 0.5), "ul": (0.0, 0.0), "ur": (1.0, 0.0), "ll": (0.0, 1.0), "lr": (1.0, 1.0)}


def pixel_map(image):
    """The image's map, made once per Image from the headers read at open."""
    found = image.__dict__.get("_pixel_map")
    if found is None:
        if image._segment is None:
            image._checked_layout()
        found = image.__dict__["_pixel_map"] = _velkor.pixel_map(image._segment)
    return found


def _height(z):
    if z is None:
        return 0.0
    if isinstance(z, bool) or not isinstance(z, numbers.Real) or not math.isfinite(z):
        raise TypeError(f"z must be a finite height in metres, not {z!r}")
    return float(z)


def _coordinates(a, b, names):
    """Two scalars or two equal-length sequences as float lists, and whether they were scalars."""
    scalar = np.ndim(a) == 0 and np.ndim(b) == 0
    first, second = (np.atleast_1d(np.asarray(v, dtype=np.float64)) for v in (a, b))
    if first.ndim != 1 or second.ndim != 1 or len(first) != len(second):
        raise ValueError(f"{names[0]} and {names[1]} must be two numbers or two sequences of the same length")
    if not (np.isfinite(first).all() and np.isfinite(second).all()):
        raise ValueError(f"{names[0]} and {names[1]} must be finite numbers")
    return first.tolist(), second.tolist(), scalar


def xy(image, row, col, z=None, offset="center"):
    if offset not in OFFSETS:
        raise ValueError(f"offset must be one of {', '.join(map(repr, OFFSETS))}, not {offset!r}")
    rows, cols, scalar = _coordinates(row, col, ("row", "col"))
    dc, dr = OFFSETS[offset]
    xs, ys = _velkor.ground_of(pixel_map(image), [c + dc for c in cols], [r + dr for r in rows], _height(z))
    return (xs[0], ys[0]) if scalar else (xs, ys)


def index(image, x, y, z=None, op=math.floor):
    xs, ys, scalar = _coordinates(x, y, ("x", "y"))
    cols, rows = _velkor.pixel_of(pixel_map(image), xs, ys, _height(z))
    rows, cols = [op(r) for r in rows], [op(c) for c in cols]
    return (rows[0], cols[0]) if scalar else (rows, cols)


def crs_of(image):
    """'EPSG:n' of the ground coordinates xy gives and index takes; None when the image has no map."""
    found = pixel_map(image)
    return None if found.kind == "none" else f"EPSG:{found.epsg}"


def bounds_slices(image, bounds, crs):
    """(rows, cols) slices of the pixels the area (west, south, east, north) in `crs` meets."""
    if isinstance(bounds, (str, bytes)) or np.ndim(bounds) != 1 or len(bounds) != 4:
        raise ValueError(f"bounds must be (west, south, east, north), four numbers, not {bounds!r}")
    box = []
    for value in bounds:
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            raise TypeError(f"bounds must hold numbers, not {type(value).__name__}")
        box.append(float(value))
    if hasattr(crs, "to_wkt"):  # a pyproj or rasterio CRS
        crs = crs.to_wkt()
    if not isinstance(crs, str) or not crs:
        raise TypeError(f"crs must name a CRS ('EPSG:4326', WKT or a PROJ string), not {crs!r}")
    r0, r1, c0, c1 = _velkor.window_of_bounds(pixel_map(image), box, crs, 0.0)
    return slice(r0, r1), slice(c0, c1)
