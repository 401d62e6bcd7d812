// embed/sicd_image.cpp
//
// See sicd_image.h. Each segment's part of the picked rows is read as the
// complex read of that segment alone and copied into its rows of the
// output, in the output's own memory order.
#include "embed/sicd_image.h"

#include "host/error_identifiers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "embed/complex_read.h"
#include "embed/sicd_xml.h"
#include "nitf/error.h"

namespace velkor_embed {
namespace {

// Raises every refusal in this code under one identifier, with a common opening to the message.
// What openSegment refuses about a single segment passes through with its own identifier instead.
[[noreturn]] void refuse(const std::string& why)
{
    throw nitf::Error(error_id::readSicdSegments, "no SICD image: " + why);
}

// The number of IID1 "SICDnnn", or -1.
int sicdNumber(const std::string& iid1)
{
    // IID1 can arrive padded with trailing blanks, so these are dropped before the length test.
    // After that exactly three digits must follow SICD: "SICD012  " gives 12, while "SICD12" and
    // "SICD0001" give -1 and the segment is passed over, not refused.
    std::string id = iid1;
    while (!id.empty() && id.back() == ' ') id.pop_back();
    if (id.size() != 7 || id.compare(0, 4, "SICD") != 0) return -1;
    int n = 0;
    for (size_t k = 4; k < 7; ++k) {
        if (id[k] < '0' || id[k] > '9') return -1;
        n = n * 10 + (id[k] - '0');
    }
    return n;
}

// Copies `part`, rows [0, n) of it, into rows [at, at + n) of `out`: both
// (rows, cols, bands) in order F or C, or (bands, rows, cols).
void placeRows(const OrderedArray& part, OrderedArray& out, MemoryOrder order, size_t at)
{
    // A complex sample is two reals side by side and moves as one unit, so complex 4-byte samples
    // make an element of 8 bytes.
    const size_t element = out.type.bytes * (out.complex ? 2 : 1);
    auto* to = static_cast<uint8_t*>(out.storage.data());
    const auto* from = static_cast<const uint8_t*>(part.storage.data());
    const bool bands = order == MemoryOrder::Bands;
    const size_t n = bands ? part.shape[1] : part.shape[0];
    const size_t all = bands ? out.shape[1] : out.shape[0];
    const size_t cols = bands ? out.shape[2] : out.shape[1];
    const size_t k = bands ? out.shape[0] : out.shape[2];
    switch (order) {
    case MemoryOrder::C:  // each row is a run
        std::memcpy(to + at * cols * k * element, from, n * cols * k * element);
        return;
    case MemoryOrder::Bands:  // each band's rows are a run
        for (size_t b = 0; b < k; ++b)
            std::memcpy(to + (b * all + at) * cols * element, from + b * n * cols * element, n * cols * element);
        return;
    // The step from column to column is the whole image's height in `out` but only the part's
    // height in `part`. With 10 rows in all and a part of 4 rows placed at 6, column 2 is copied
    // from element 8 to element 26.
    case MemoryOrder::Fortran:  // each column of each band is a run
        for (size_t c = 0; c < cols * k; ++c)
            std::memcpy(to + (c * all + at) * element, from + c * n * element, n * element);
        return;
    }
}

// ImageData's NumRows or NumCols, when the XML gives it; read:sicdSegments
// when it is not a whole number.
std::optional<uint64_t> sizeOf(const XmlElement& root, std::string_view name)
{
    const XmlElement* e = elementAt(root, {"ImageData", name});
    if (!e) return std::nullopt;
    const std::string& t = e->text;
    uint64_t v = 0;
    // from_chars takes neither a sign nor leading blanks for an unsigned value, and the test of
    // `end` refuses anything left after the digits, so "12.5" and "-3" are both refused.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        refuse("the SICD XML's ImageData/" + std::string(name) + " '" + t + "' is not a whole number");
    return v;
}

// The segments must hold the image the XML describes: ImageData's NumRows
// (every segment's rows together) and NumCols (each segment's width). An
// XML that cannot be read is the description's problem, not the pixels'.
void checkAgainstXml(const SicdImage& image, const SicdXml& xml)
{
    if (!xml.isSicd()) return;
    const std::optional<uint64_t> rows = sizeOf(*xml.root, "NumRows"), cols = sizeOf(*xml.root, "NumCols");
    // A size the XML leaves out is not compared, so an XML with neither NumRows nor NumCols
    // passes.
    const bool rowsDiffer = rows && *rows != image.rows, colsDiffer = cols && *cols != image.cols;
    if (!rowsDiffer && !colsDiffer) return;
    const std::string count = std::to_string(image.pieces.size());
    std::string why = "the SICD XML (DES " + std::to_string(xml.desNumber) + ") gives ImageData ";
    if (rowsDiffer) why += "NumRows " + std::to_string(*rows) + (colsDiffer ? " and " : "");
    if (colsDiffer) why += "NumCols " + std::to_string(*cols);
    why += " where the " + count + " SICD image segment" + (image.pieces.size() == 1 ? "" : "s") + " hold " +
           std::to_string(image.rows) + " rows of " + std::to_string(image.cols) + " columns";
    refuse(why);
}

}  // namespace

SicdImage openSicdImage(std::shared_ptr<const RecordedNitf> headers)
{
    // Walks the images in file order, skipping those whose IID1 is not a SICD number, and keeps
    // `rows` as the height collected so far. That sum is at once the next piece's firstRow and one
    // of the two ILOC rows accepted for it.
    SicdImage image;
    const nitf::NitfFile& file = headers->file;
    int expected = -1;
    uint64_t rows = 0;
    for (const nitf::ImageSegment& s : file.images) {
        const int n = sicdNumber(s.iid1);
        if (n < 0) continue;
        // The first SICD segment settles where the count starts: SICD000 starts it at 0, any other
        // number at 1. A file whose first one is SICD002 is therefore refused, with SICD001 named
        // as due.
        if (expected < 0) expected = n == 0 ? 0 : 1;
        if (n != expected || (expected == 0 && !image.pieces.empty()))
            refuse("image segment " + std::to_string(s.number) + " is " + s.iid1 + " where SICD" +
                   (expected < 10    ? "00"
                    : expected < 100 ? "0"
                                     : "") +
                   std::to_string(expected) + " was due");
        ++expected;
        // `rows` has not yet taken in this segment, so it is the segment's first row in the whole
        // image. The cast loses nothing, because the sum is held to 32 bits after each addition.
        SicdPiece piece{openSegment(headers, s.number), static_cast<uint32_t>(rows)};
        const ComplexBands form = complexBandsOf(s);
        if (image.pieces.empty()) {
            image.cols = s.ncols;
            image.bands = form.count;
        } else {
            const nitf::ImageSegment& first = image.pieces.front().segment.image();
            const nitf::ImageSegment& above = image.pieces.back().segment.image();
            // Pieces are later copied into one array with one element type and one row length, so
            // width, band count and pixel form must agree with the first segment.
            if (s.ncols != image.cols || form.count != image.bands || s.pvtype != first.pvtype || s.nbpp != first.nbpp)
                refuse("image segment " + std::to_string(s.number) + " (" + std::to_string(s.ncols) +
                       " columns, PVTYPE " + s.pvtype + ", NBPP " + std::to_string(s.nbpp) + ") does not match " +
                       "the first SICD segment (" + std::to_string(image.cols) + " columns, PVTYPE " + first.pvtype +
                       ", NBPP " + std::to_string(first.nbpp) + ")");
            // The ILOC row may count from the segment above or from the top of the image. With
            // segments of 100, 100 and 50 rows, the third may give row 100 or row 200; for the
            // second segment both readings are the same.
            const bool below = s.iloc.decoded && s.iloc.column == 0 &&
                               (uint64_t(s.iloc.row) == above.nrows || uint64_t(s.iloc.row) == rows);
            if (!below)
                refuse("image segment " + std::to_string(s.number) + "'s ILOC '" + s.iloc.raw +
                       "' does not put it below the segment before (row " + std::to_string(above.nrows) + " or " +
                       std::to_string(rows) + ", column 0)");
        }
        rows += s.nrows;
        if (rows > UINT32_MAX) refuse("the segments hold more than 2^32 - 1 rows");
        image.pieces.push_back(std::move(piece));
    }
    if (image.pieces.empty()) refuse("the file has no image segment of IID1 SICD000 or SICD001, SICD002, ...");
    image.rows = static_cast<uint32_t>(rows);
    // Runs last because it compares the finished totals. Failure to parse the XML does not stop
    // the image from opening; only sizes that were read and disagree do.
    checkAgainstXml(image, readSicdXml(image.pieces.front().segment.path, file));
    return image;
}

SicdImage openSicdImage(const std::string& path)
{
    return openSicdImage(std::make_shared<const RecordedNitf>(readNitfRecorded(path)));
}

OrderedArray readSicdImage(const SicdImage& image, const SegmentRead& q)
{
    // Works on a copy of the request in which only the rows change from piece to piece; columns,
    // bands, order and the other options go to each segment's read as the caller gave them.
    SegmentRead each = q;
    each.complex = true;
    if (image.pieces.size() == 1) return readSegment(image.pieces.front().segment, each);
    // The rows each segment holds of the pick, and where they go.
    struct Part {
        size_t piece;
        AxisPick rows;
        size_t at;
    };
    std::vector<Part> parts;
    // A pick of no rows skips the loop, which also keeps `count - 1` below from wrapping around.
    for (size_t p = 0; p < image.pieces.size() && q.rows.count; ++p) {
        const uint64_t first = image.pieces[p].firstRow;
        const uint64_t end = first + image.pieces[p].segment.image().nrows;
        const uint64_t step = q.rows.step, start = q.rows.start;
        const uint64_t last = start + (uint64_t(q.rows.count) - 1) * step;
        // Passes over segments wholly outside the picked span. It also guarantees `start < end`,
        // which the unsigned subtraction for `i1` relies on.
        if (last < first || start >= end) continue;
        // i0 and i1 bound the output rows that fall in this segment, both rounded up. For a pick
        // of start 5, step 10, count 15 and a segment holding rows 100 to 199, i0 is 104 / 10 =
        // 10, the local start is 105 - 100 = 5 and i1 is min(15, 20) = 15: five rows, placed from
        // output row 10.
        const uint64_t i0 = start >= first ? 0 : (first - start + step - 1) / step;
        const uint64_t local = start + i0 * step - first;
        // A step longer than a segment can jump right over it. With start 0, step 25 and a segment
        // of rows 10 to 19, the next picked row is 25, local row 15 of 10, so nothing is read
        // here.
        if (local >= end - first) continue;
        const uint64_t i1 = std::min<uint64_t>(q.rows.count, (end - start + step - 1) / step);
        parts.push_back({p, {static_cast<uint32_t>(local), q.rows.step, static_cast<uint32_t>(i1 - i0)}, i0});
    }
    if (parts.empty()) {  // nothing picked: the shape and type of the first segment's empty read
        each.rows.count = 0;
        OrderedArray empty = readSegment(image.pieces.front().segment, each);
        return empty;
    }
    OrderedArray out;
    for (const Part& part : parts) {
        each.rows = part.rows;
        OrderedArray piece = readSegment(image.pieces[part.piece].segment, each);
        // The joined array is made only once the first piece is in, since its type, order and
        // shape come from that piece. Only the row dimension is replaced, by the full count of the
        // pick: index 1 in order Bands, index 0 otherwise.
        if (!out.storage.data()) {
            out.complex = piece.complex;
            out.type = piece.type;
            out.order = piece.order;
            out.bitsPerSample = piece.bitsPerSample;
            out.fortran = piece.fortran;
            out.shape = piece.shape;
            (q.order == MemoryOrder::Bands ? out.shape[1] : out.shape[0]) = q.rows.count;
            // Storage is allocated as plain reals, two for each complex sample, matching the
            // doubled element size placeRows uses.
            const size_t elements = 2 * out.shape[0] * out.shape[1] * out.shape[2];
            const std::array<size_t, 1> dims{elements};
            hz::Array joined = hz::makeNumeric(out.type.bytes == 8 ? hzDOUBLE_CLASS : hzSINGLE_CLASS, dims);
            out.storage = hz::takeStorage(*joined);
        }
        placeRows(piece, out, q.order, part.at);
    }
    return out;
}

}  // namespace velkor_embed
