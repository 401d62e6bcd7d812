// embed/sicd_image.h
//
// A SICD's image segments read as one image. A SICD too large for one image
// segment is stored in several, IID1 SICD001, SICD002, ... in file order
// (one segment alone is SICD000), each as wide as the image, their rows one
// after another: each segment's ILOC puts it below the one before (its row
// the rows of that segment, or the rows of every segment before it, column
// 0). A read of rows and columns of the whole is a complex read of each
// segment it meets, joined; the segments a window does not meet are not
// read.
// A reader would get wrong: a SICD in one segment is read this way too,
// and the join is then a plain complex read of that one segment.
#pragma once

#include <memory>
#include <vector>

#include "embed/segment_read.h"

namespace velkor_embed {

struct SicdPiece {
    OpenedSegment segment;
    uint32_t firstRow = 0;  // in the whole image
};

struct SicdImage {
    std::vector<SicdPiece> pieces;  // top to bottom
    uint32_t rows = 0, cols = 0;
    uint32_t bands = 0;  // complex bands
};

// The file's SICD segments, checked: nitf::Error read:sicdSegments naming
// what is missing or does not line up (no SICD segment, a number out of
// sequence, widths or pixel forms that differ, an ILOC that does not put a
// segment below the one before, rows or columns other than the SICD XML's
// ImageData NumRows and NumCols, both numbers named), and each segment's
// own refusal.
SicdImage openSicdImage(std::shared_ptr<const RecordedNitf> headers);
SicdImage openSicdImage(const std::string& path);

// The request over the whole image (rows, cols and bands of it; `complex`
// is implied), read segment by segment into one array.
OrderedArray readSicdImage(const SicdImage& image, const SegmentRead& request);

}  // namespace velkor_embed
