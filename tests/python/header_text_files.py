# tests/python/header_text_files.py
#
# NITF 2.1 files for the description tests, built on nitf_writer.py's image
# segments: any bytes in the text fields a person reads (FTITLE, IID1,
# IID2, ISORCE, IREPBAND, ICOM, TEXTID, TXTITL, DESID), TRE areas in the
# file header and in each image subheader, and text and DES segments.
# Easy to get wrong: nitf_writer writes every image subheader with NICOM 0
# and empty TRE areas; the patches here keep each field at its place and
# let the file header's length table follow the new subheader lengths.
"""NITF files with hostile header text, TRE areas and text/DES segments."""

import numpy as np

from nitf_writer import ImageSegment

SECURITY = b"U" + b" " * 166


def field(value, width):
    """`value` (bytes) padded with spaces to `width` bytes."""
    assert len(value) <= width, (value, width)
    return value + b" " * (width - len(value))


def tre_area(area):
    """A TRE area field: its 5-digit length (the 3-byte overflow included), the overflow field and the TREs."""
    return b"%05d" % (len(area) + 3) + b"000" + area if area else b"00000"


def blank_tres(count):
    """`count` TREs of an unknown tag with no data: 11 bytes each."""
    return b"ZZZZZZ00000" * count


class PatchedImage(ImageSegment):
    """An 8-bit one-band image whose subheader text fields and TRE areas are given as bytes."""

    def __init__(self, rows=2, cols=3, iid1=b"", iid2=b"", isorce=b"", irepband=b"M", comments=(), udid=b"",
                 ixshd=b""):
        super().__init__(np.arange(rows * cols, dtype=np.uint64).reshape(rows, cols) % 251, 8, "INT")
        self.patches = {2: field(iid1, 10), 43: field(iid2, 80), 291: field(isorce, 42)}
        self.irepband, self.comments, self.udid, self.ixshd = irepband, list(comments), udid, ixshd

    def subheader(self):
        h = bytearray(super().subheader())
        for at, value in self.patches.items():
            h[at:at + len(value)] = value
        assert h[372:373] == b"0" and h[376:378] == b"M "  # NICOM, then IC, NBANDS and band 1's IREPBAND
        h[376:378] = field(self.irepband, 2)
        comments = b"%d" % len(self.comments) + b"".join(field(c, 80) for c in self.comments)
        h[372:373] = comments
        assert h.endswith(b"0000000000")  # UDIDL, IXSHDL
        return bytes(h[:-10]) + tre_area(self.udid) + tre_area(self.ixshd)


def text_subheader(textid=b"", title=b""):
    return b"TE" + field(textid, 7) + b"000" + b"20240101000000" + field(title, 80) + SECURITY + b"0" + b"STA" + b"00000"


def des_subheader(desid=b"", after=b""):
    """A DES subheader; `after` is put past its last field (a length the fields do not fill)."""
    return b"DE" + field(desid, 25) + b"01" + SECURITY + b"0000" + after


def nitf_file(images, ftitle=b"", udhd=b"", texts=(), des=()):
    """A whole file: image segments, then text and DES segments given as (subheader, data) pairs."""
    images = [(s.subheader(), s.data()) for s in images]
    texts, des = list(texts), list(des)
    header_length = 363 + 16 * len(images) + 3 + 3 + 3 + 9 * len(texts) + 3 + 13 * len(des) + 3 + len(tre_area(udhd)) + 5
    file_length = header_length + sum(len(h) + len(d) for h, d in images + texts + des)
    head = (b"NITF02.1003BF01" + field(b"VELKOR", 10) + b"20240101000000" + field(ftitle, 80) + SECURITY
            + b"00000" + b"00000" + b"0" + b"\x00\x00\x00" + field(b"", 24) + field(b"", 18)
            + b"%012d%06d" % (file_length, header_length))
    head += b"%03d" % len(images) + b"".join(b"%06d%010d" % (len(h), len(d)) for h, d in images)
    head += b"000" + b"000" + b"%03d" % len(texts) + b"".join(b"%04d%05d" % (len(h), len(d)) for h, d in texts)
    head += b"%03d" % len(des) + b"".join(b"%04d%09d" % (len(h), len(d)) for h, d in des)
    head += b"000" + tre_area(udhd) + b"00000"
    assert len(head) == header_length, (len(head), header_length)
    return head + b"".join(h + d for h, d in images + texts + des)
