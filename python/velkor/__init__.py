# python/velkor/__init__.py
#
# The Python face of velkor: NITF image segments as numpy arrays, read by
# the velkor module through the stand-in host runtime, and as dask arrays.
"""Read uncompressed NITF image segments into numpy and dask arrays.

    info(path)                      the file's description: markings, dates, images, TREs, segments
    read(path, image=1, rows=slice(...), cols=slice(...), bands=[...], order="F", byteorder="native")
    read_layout(layout, region=None)
    to_dask(path, image=1, chunks="auto")
    Error                           raised for every failed read, with .identifier

Arrays have shape (rows, columns, bands) in Fortran order and are the
module's own output, handed over without a copy.
"""

import os

import numpy as np

from . import _velkor
from ._arguments import checked_choice, checked_flag, checked_image, checked_path
from ._dask import to_dask
from ._error import Error
from ._version import __version__
from ._file import File, Image, open  # noqa: A004 - velkor.open, like io.open
from ._region import checked_bands, checked_slice, resolve

__all__ = ["__version__", "Error", "File", "Image", "info", "open", "read", "read_layout", "set_threads", "to_dask"]


def set_threads(n):
    """Sets how many module instances read at once (1 reads with one; 0
    returns to $VELKOR_THREADS, else the usable cores up to 8). Large reads
    are split over them, and reads from several threads run side by side."""
    if isinstance(n, bool) or not isinstance(n, int) or n < 0:
        raise ValueError(f"set_threads needs a whole number of threads, not {n!r}")
    _velkor.set_threads(n)

_velkor.set_module_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "velkor.so"))


def info(path):
    """The description of the NITF file at `path`, as one dict.

    It is exactly what the tool's `velkor info --json FILE` prints
    (json.loads of it): the file-level facts (version, title, security,
    fdt, ostaid, ..., fields: every header field as stored), "images" (one
    dict per image segment: the layout facts, readable, layout, refusal,
    security, idatim, footprint, band_info, tres, fields, ...) and one list
    per kind of the other segments ("graphics", "labels", "texts",
    "data_extensions", "reserved_extensions"). README lists every key.
    """
    return _velkor.info(checked_path(path))


def read(path, image=1, rows=None, cols=None, bands=None, order="F", byteorder="native", allow_truncated=False,
         apply_lut=False, threads=None, bounds=None, crs="EPSG:4326", complex=False,  # noqa: A002 - the option's name
         reduce=0, out=None):
    """Reads image segment `image` (1-based) of the NITF file at `path`.

    `rows` and `cols` are slices with numpy's rules (stop exclusive,
    negative indices from the end, None for the default, step >= 1).
    `bands` is a list of 1-based band numbers in the order wanted (None:
    every band); in IMODE S only those bands' bytes are read.
    order="F" (default) gives shape (rows, cols, bands) in Fortran order,
    the module's own buffer with no copy; "C" the same shape C-contiguous
    (pixel-interleaved); "bands" shape (bands, rows, cols) C-contiguous.
    byteorder="native" swaps 16-, 32- and 64-bit samples to the machine's
    order; "file" keeps them as stored, with a big-endian dtype.
    A file whose data ends before the image's blocks is refused
    (nitf:truncated) unless allow_truncated, which reads the missing
    samples as zeros. Masked images whose blocks are omitted read those
    blocks as the mask's pad value. apply_lut=True gives the values of the
    image's lookup tables (uint8, one band per table: three for RGB/LUT);
    a sample past the table's entries gives 0 (order F, every band). A file
    that shrinks, is rewritten or is replaced under its name after its
    headers were read fails (nitf:truncated, nitf:fileChanged); with
    allow_truncated only a replaced file does. threads=N reads this call
    with N module instances (1: one), whatever set_threads chose.
    bounds=(west, south, east, north) in crs (default EPSG:4326; any CRS
    PROJ takes) reads, instead of rows and cols, every pixel whose area
    meets that box, clipped to the image (geo:bounds when it misses it).
    complex=True joins band pairs into complex samples (shape (rows, cols,
    pairs), complex64, or complex128 from 64-bit floats): I/Q bands as I +
    1j*Q, amplitude/phase bytes (ISUBCAT M, P) as A*exp(2j*pi*P/256), A
    from the SICD XML's amplitude table (else M); `bands` then numbers
    pairs. A PVTYPE C image always reads as complex. image="sicd" reads the
    file's SICD, joined over its image segments (complex).
    reduce=K (JPEG 2000 images, IC C8/M8) reads the codestream's 1/2^K
    resolution, its wavelet lower resolution (not every 2^K-th pixel, which
    a step gives); rows and cols then count in it (read:reduce for another
    image or K past the codestream's levels, which info lists).
    out=ARRAY reads into that numpy array instead of a new one and returns
    it: it must have the shape and dtype the read gives, be writeable and
    be contiguous in `order` (Fortran-contiguous for "F", C-contiguous for
    "C" and "bands"); ValueError or TypeError naming what differs, before
    anything is read. Not with apply_lut. A read into an array reused from
    one read to the next allocates no output memory.
    """
    if bounds is not None:
        number = checked_image(image)
        images = File(checked_path(path)).images
        if number > len(images):
            _velkor.open_segment(checked_path(path), number)  # nitf:imageNumber, naming how many there are
        return images[number - 1].read(rows, cols, bands, order, byteorder, allow_truncated, apply_lut, threads,
                                       bounds, crs, complex, reduce, out)
    _check_read_arguments(rows, cols, order, byteorder)
    path = checked_path(path)
    allow_truncated = checked_flag(allow_truncated, "allow_truncated")
    apply_lut = checked_flag(apply_lut, "apply_lut")
    complex = checked_flag(complex, "complex")
    _checked_threads(threads)
    _checked_reduce(reduce)
    if isinstance(image, str) and image == "sicd":
        from ._sicd import sicd_of_path

        if out is not None:
            raise ValueError("out= is not taken with image=\"sicd\"")
        return sicd_of_path(path).read(rows, cols, bands, order, byteorder, allow_truncated, threads)
    _checked_out_type(out)
    image = checked_image(image)
    return _read_segment(_velkor.open_segment(path, image), rows, cols, bands, order, byteorder, allow_truncated,
                         apply_lut, threads, complex, reduce, out)


def _checked_reduce(reduce):
    if isinstance(reduce, bool) or not isinstance(reduce, int) or not 0 <= reduce <= 32:
        raise ValueError(f"reduce must be a whole number from 0 to 32, not {reduce!r}")


def _checked_threads(threads):
    most = _velkor.MAX_THREADS
    if threads is not None and (isinstance(threads, bool) or not isinstance(threads, int) or not 1 <= threads <= most):
        raise ValueError(f"threads must be a whole number from 1 to {most}, or None, not {threads!r}")


def _check_read_arguments(rows, cols, order, byteorder):
    """Argument errors raised before any file is touched."""
    checked_slice(rows, "rows")
    checked_slice(cols, "cols")
    if byteorder not in ("native", "file"):
        raise ValueError(f"byteorder must be 'native' or 'file', not {byteorder!r}")
    if order not in ("F", "C", "bands"):
        raise ValueError(f"order must be 'F', 'C' or 'bands', not {order!r}")


def _checked_out_type(out):
    if out is not None and not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")


def _check_out(out, shape, dtype, order):
    """out= against the array the read gives: shape, dtype, writeability and the memory order asked."""
    _checked_out_type(out)
    if out.shape != shape:
        raise ValueError(f"out has shape {out.shape}, but the read gives {shape}")
    if dtype is not None and out.dtype != dtype:
        raise ValueError(f"out has dtype {out.dtype.str}, but the read gives {dtype.str}")
    if not out.flags.writeable:
        raise ValueError("out is not writeable")
    if order == "F" and not out.flags.f_contiguous:
        raise ValueError("out must be Fortran-contiguous for order 'F'")
    if order != "F" and not out.flags.c_contiguous:
        raise ValueError(f"out must be C-contiguous for order {order!r}")


def _read_segment(segment, rows, cols, bands, order, byteorder, allow_truncated, apply_lut, threads,
                  complex=False, reduce=0, out=None):  # noqa: A002 - the option's name
    """A read of an opened segment (velkor.read's, velkor.open's images'): the arguments checked against its
    shape, then one read request of the embedding layer."""
    _check_read_arguments(rows, cols, order, byteorder)
    layout = segment.layout
    complex = complex or segment.stored_complex
    if complex and apply_lut:
        raise ValueError("apply_lut gives the tables' colours, not complex samples")
    band_count = segment.complex_bands()[0] if complex else int(layout["samplesPerPixel"])
    band_list = checked_bands(bands, band_count)
    if apply_lut and (band_list is not None or order != "F"):
        raise ValueError("apply_lut gives the tables' colours in order F with every band")
    height, width = (int(layout["imageHeight"]), int(layout["imageWidth"])) if reduce == 0 else segment.extent(reduce)
    row_axis = resolve(checked_slice(rows, "rows"), height)
    col_axis = resolve(checked_slice(cols, "cols"), width)
    if out is not None:
        if apply_lut:
            raise ValueError("out= is not taken with apply_lut")
        count = band_count if band_list is None else len(band_list)
        shape = (count, row_axis.count, col_axis.count) if order == "bands" else (row_axis.count, col_axis.count,
                                                                                  count)
        if complex:
            kind = segment.complex_bands()[1]
            found = ("=" if byteorder == "native" else ">") + kind
        else:
            found = _velkor.dtype_for(layout["bitsPerSample"], layout["pixelType"], byteorder, "big")
        _check_out(out, shape, None if found is None else np.dtype(found), order)
    return _velkor.read(segment, row_axis.pick(), col_axis.pick(), [] if band_list is None else band_list, order,
                        byteorder, allow_truncated, apply_lut, 0 if threads is None else threads, 0, complex, reduce,
                        out)


def read_layout(layout, region=None, byteorder="native", stored="big"):
    """Calls the module with exactly these inputs.

    `layout` holds the ten fields (filename, imageWidth, imageHeight,
    samplesPerPixel, bitsPerSample, planarConfiguration, offsetStart,
    tileWidth, tileHeight, pixelType); `region`, when given, two dicts (rows,
    then columns) with "start", "incr" and "stop", inclusive, stop may be
    math.inf. Values pass as they are, NaN and infinities included: numbers
    become doubles, str texts, bool logicals, None empty arrays, dicts and
    lists of dicts structures. `stored` is the byte order of 16-, 32- and
    64-bit samples in the file; byteorder="file" keeps it in the dtype.
    A value that contains itself, nests more than 64 levels deep or passes
    the size caps (a million elements or field names to a structure, two
    million values in all) raises velkor.Error naming where (identifiers
    hz:containsItself, hz:nestedTooDeep, hz:tooManyElements,
    hz:tooManyFields, hz:tooManyValues).
    """
    checked_choice(byteorder, "byteorder", ("native", "file"))
    checked_choice(stored, "stored", ("big", "little"))
    return _velkor.call(layout, region, byteorder, stored)
