# tests/python/nitf_writer.py
#
# A small NITF 2.1 writer for the binding's tests: uncompressed image
# segments (IC NC) in the four interleave modes at any depth from 1 to 32
# bits and 64, written independently of the project's C++ writer so that the
# two cannot share a mistake. Samples are packed most significant bit first
# into one stream per band-block (B, S), per block (P, and R with one band)
# or per band-row (R with several bands, each band-row starting on a whole
# byte, as the module reads it); 8-, 16-, 32- and 64-bit samples
# are therefore stored big-endian. Edge blocks are stored whole, their
# pixels past the image holding a filler value that a reader must drop.
# Given `omitted`, `reverse` or `pad_code`, the segment is IC NM with a block
# mask: the omitted records (block numbers; band-major in IMODE S) are left
# out of the file, the others stored last record first when `reverse`.
# `isubcat` gives each band's ISUBCAT and `iloc` the (row, col) of ILOC;
# `des` documents are written as XML_DATA_CONTENT data extensions.
# Given `coded` (IC, one bytes object per block), those bytes are the blocks
# (a compressed image: IC C8/M8 and the like, COMRAT "N001"); an IC of M... is
# masked like NM.
"""Writes NITF 2.1 files with uncompressed image segments for tests."""

import numpy as np

WHOLE_BYTE_BITS = (8, 16, 32, 64)
PVTYPE_OF_KIND = {"u": "INT", "i": "SI", "f": "R", "b": "B"}


def raw_patterns(values, bits):
    """The stored bit patterns (uint64) of a typed array, or of unsigned values for packed widths."""
    values = np.asarray(values)
    if values.dtype == bool:
        return values.astype(np.uint64)
    if bits in WHOLE_BYTE_BITS and values.dtype.itemsize == bits // 8:
        native = values.astype(values.dtype.newbyteorder("="))
        return native.view(f"u{bits // 8}").astype(np.uint64)
    patterns = values.astype(np.uint64)
    if bits < 64 and np.any(patterns >> np.uint64(bits)):
        raise ValueError(f"values do not fit in {bits} bits")
    return patterns


def pack(patterns, bits):
    """One most-significant-bit-first stream of `bits`-bit samples, padded to a whole byte."""
    patterns = np.ascontiguousarray(patterns, dtype=np.uint64).ravel()
    if bits in WHOLE_BYTE_BITS:
        return patterns.astype(f">u{bits // 8}").tobytes()
    shifts = np.arange(bits - 1, -1, -1, dtype=np.uint64)
    bit_matrix = ((patterns[:, None] >> shifts) & np.uint64(1)).astype(np.uint8)
    return np.packbits(bit_matrix.ravel()).tobytes()


class ImageSegment:
    """One image segment: stored patterns of shape (rows, cols, bands) and how they are laid out."""

    def __init__(self, patterns, bits, pvtype, mode="B", block=(0, 0), filler=None, iid1="TEST",
                 omitted=None, reverse=False, pad_code=None, isubcat=None, iloc=(0, 0), coded=None, igeolo=None):
        self.isubcat, self.iloc, self.igeolo = isubcat, iloc, igeolo  # igeolo: ICORDS D's 60 characters
        self.patterns = np.asarray(patterns, dtype=np.uint64)
        if self.patterns.ndim == 2:
            self.patterns = self.patterns[:, :, None]
        self.bits, self.pvtype, self.mode, self.iid1 = bits, pvtype, mode, iid1
        rows, cols, _ = self.patterns.shape
        # 0 means one block as wide or as high as the image (written as 0000).
        self.block_height = block[0] or rows
        self.block_width = block[1] or cols
        self.written_block = block
        mask = (1 << bits) - 1
        self.filler = (0xA5C3A5C3A5C3A5C3 if filler is None else filler) & mask
        self.ic, self.coded_units = ("NC", None) if coded is None else coded
        self.masked = omitted is not None or reverse or pad_code is not None or self.ic.startswith("M")
        self.omitted, self.reverse, self.pad_code = set(omitted or ()), reverse, pad_code

    def expected(self):
        """The array a reader gives: the patterns, omitted blocks holding the pad code (0 without one)."""
        out = self.patterns.copy()
        rows, cols, bands = out.shape
        bh, bw = self.block_height, self.block_width
        down, across = -(-rows // bh), -(-cols // bw)
        pad = (self.pad_code or 0) & ((1 << self.bits) - 1)
        for record in self.omitted:
            band, block = (record // (down * across), record % (down * across)) if self.mode == "S" else (None, record)
            r, c = divmod(block, across)
            out[r * bh:(r + 1) * bh, c * bw:(c + 1) * bw, slice(None) if band is None else band] = pad
        return out

    def data(self):
        units = self._units()
        if not self.masked:
            return b"".join(units)
        order = list(range(len(units)))[::-1] if self.reverse else range(len(units))
        offsets = [0xFFFFFFFF] * len(units)
        stored = []
        at = 0
        for record in order:
            if record in self.omitted:
                continue
            offsets[record] = at
            at += len(units[record])
            stored.append(units[record])
        pad_bits = 0 if self.pad_code is None else max(8, self.bits)
        pad = b"" if self.pad_code is None else int(self.pad_code).to_bytes(-(-pad_bits // 8), "big")
        table_length = 10 + len(pad) + 4 * len(units)
        table = (table_length.to_bytes(4, "big") + (4).to_bytes(2, "big") + (0).to_bytes(2, "big")
                 + pad_bits.to_bytes(2, "big") + pad + b"".join(o.to_bytes(4, "big") for o in offsets))
        return table + b"".join(stored)

    def _units(self):
        """The bytes of each block record (each band-block in IMODE S), in record order."""
        if self.coded_units is not None:
            return list(self.coded_units)
        rows, cols, bands = self.patterns.shape
        bh, bw = self.block_height, self.block_width
        down, across = -(-rows // bh), -(-cols // bw)
        padded = np.full((down * bh, across * bw, bands), self.filler, dtype=np.uint64)
        padded[:rows, :cols, :] = self.patterns
        blocks = [padded[r * bh:(r + 1) * bh, c * bw:(c + 1) * bw, :] for r in range(down) for c in range(across)]
        if self.mode == "B":
            return [b"".join(pack(b[:, :, k], self.bits) for k in range(bands)) for b in blocks]
        if self.mode == "S":
            return [pack(b[:, :, k], self.bits) for k in range(bands) for b in blocks]
        if self.mode == "P" or (self.mode == "R" and bands == 1):
            # With one band every mode stores the same bytes: one stream per block.
            return [pack(b, self.bits) for b in blocks]
        if self.mode == "R":
            return [b"".join(pack(b[y, :, k], self.bits) for y in range(bh) for k in range(bands)) for b in blocks]
        raise ValueError(f"unknown mode {self.mode!r}")

    def subheader(self):
        rows, cols, bands = self.patterns.shape
        down, across = -(-rows // self.block_height), -(-cols // self.block_width)
        irep = "MONO" if bands == 1 else "MULTI"
        subcats = self.isubcat or [""] * bands
        band_fields = "".join(_text("M" if bands == 1 else "", 2) + _text(subcats[k], 6) + "N" + _text("", 3) + "0"
                              for k in range(bands))
        band_count = str(bands) if bands <= 9 else "0" + _number(bands, 5)
        fields = [
            "IM", _text(self.iid1, 10), "20240101000000", _text("", 17), _text("velkor test image", 80),
            "U", _text("", 2), _text("", 11), _text("", 2), _text("", 20), _text("", 2), _text("", 8),
            _text("", 4), _text("", 1), _text("", 8), _text("", 43), _text("", 1), _text("", 40),
            _text("", 1), _text("", 8), _text("", 15), "0", _text("", 42),
            _number(rows, 8), _number(cols, 8), _text(self.pvtype, 3), _text(irep, 8), _text("VIS", 8),
            _number(self.bits, 2), "R", "D" + self.igeolo if self.igeolo else " ", "0", self._compression(),
            band_count, band_fields,
            "0", self.mode, _number(across, 4), _number(down, 4),
            _number(self.written_block[1], 4), _number(self.written_block[0], 4), _number(self.bits, 2),
            "001", "000", _number(self.iloc[0], 5) + _number(self.iloc[1], 5), "1.0 ", "00000", "00000",
        ]
        header = "".join(fields).encode("ascii")
        assert len(header) == 372 + 1 + len(self._compression()) + len(band_count) + 13 * bands + 50 + (
            60 if self.igeolo else 0)
        return header

    def _compression(self):
        """IC, and COMRAT after a compressed one."""
        if self.coded_units is not None:
            return self.ic + "N001"
        return "NM" if self.masked else "NC"


def _text(value, width):
    value = str(value)
    assert len(value) <= width, (value, width)
    return value.ljust(width)


def _number(value, width):
    text = str(int(value)).zfill(width)
    assert len(text) == width, (value, width)
    return text


def des_subheader():
    """An XML_DATA_CONTENT DES subheader without user fields, unclassified."""
    return ("DE" + _text("XML_DATA_CONTENT", 25) + "01" + "U" + _text("", 166) + "0000").encode("ascii")


def nitf_bytes(segments, des=()):
    """A whole NITF 2.1 file holding these image segments and XML documents (bytes) as DES."""
    parts = [(s.subheader(), s.data()) for s in segments]
    extensions = [(des_subheader(), bytes(d)) for d in des]
    header_length = 363 + 16 * len(parts) + 25 + 13 * len(extensions)
    file_length = header_length + sum(len(h) + len(d) for h, d in parts + extensions)
    fields = [
        "NITF", "02.10", "03", "BF01", _text("VELKOR", 10), "20240101000000", _text("velkor test file", 80),
        "U", _text("", 2), _text("", 11), _text("", 2), _text("", 20), _text("", 2), _text("", 8),
        _text("", 4), _text("", 1), _text("", 8), _text("", 43), _text("", 1), _text("", 40), _text("", 1),
        _text("", 8), _text("", 15), "00000", "00000", "0",
    ]
    head = "".join(fields).encode("ascii") + b"\x00\x00\x00"
    head += (_text("", 24) + _text("", 18) + _number(file_length, 12) + _number(header_length, 6)
             + _number(len(parts), 3)).encode("ascii")
    head += "".join(_number(len(h), 6) + _number(len(d), 10) for h, d in parts).encode("ascii")
    head += b"000" b"000" b"000" + _number(len(extensions), 3).encode("ascii")
    head += "".join(_number(len(h), 4) + _number(len(d), 9) for h, d in extensions).encode("ascii")
    head += b"000" b"00000" b"00000"
    assert len(head) == header_length
    return head + b"".join(h + d for h, d in parts + extensions)


def write_nitf(path, segments, des=()):
    """Writes the file and returns its path."""
    if isinstance(segments, ImageSegment):
        segments = [segments]
    with open(path, "wb") as f:
        f.write(nitf_bytes(segments, des))
    return path
