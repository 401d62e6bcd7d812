// embed/segment_read.cpp
//
// See segment_read.h. A request is first checked against the headers
// (checkedRequest: no pixel is read and nothing is allocated before the
// region's bytes are known to be present), then read one of three ways:
// one pooled call (or block runs) for order F of every band, that call
// through the LUTs, or the ordered read for another order or a band choice.
#include "embed/segment_read.h"

#include "host/error_identifiers.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "codec/j2k_read.h"
#include "embed/complex_read.h"
#include "embed/compressed_region.h"
#include "embed/lut.h"
#include "embed/parallel_read.h"
#include "embed/pool.h"
#include "embed/row_major_read.h"
#include "host/layout_contract.h"

namespace velkor_embed {
namespace {

// What a request becomes once checked against its segment.
struct CheckedRequest {
    bool empty = false;        // no row or no column selected
    AxisRange rows, cols;      // when !empty
    bool inBlockRuns = false;  // the mask omits or reorders blocks
    bool compressed = false;   // JPEG or bi-level blocks, decoded by the codec layer
    ColourTables colours;      // read only for applyLut
    ReadExpectation expected;  // what the file must still be after every call
    // JPEG 2000: the bands the codec decodes, the only ones its output holds.
    std::vector<uint32_t> j2kBands;
};

}  // namespace

ImageExtent imageExtent(const OpenedSegment& s, int reduce, const std::string& what)
{
    const nitf::ImageSegment& image = s.image();
    if (reduce == 0) return {image.nrows, image.ncols, {}, {}};
    const std::string label = "image " + std::to_string(image.number) + ": " + what + " " + std::to_string(reduce);
    if (!nitf::isJ2k(image))
        throw hz::Error(error_id::readReduce, label +
                                                  " reads a JPEG 2000 image's lower resolution, and this image "
                                                  "is IC " +
                                                  image.ic);
    const int levels = velkor_codec::j2kLevelsOf(s.path, image);
    if (reduce < 0 || reduce > levels)
        throw hz::Error(error_id::readReduce, label + " is outside 0 to " + std::to_string(levels) +
                                                  ", the resolution levels its codestream holds");
    velkor_codec::J2kExtent e = velkor_codec::j2kReducedExtent(s.path, image, reduce);
    return {e.rows, e.cols, std::move(e.rowEdges), std::move(e.colEdges)};
}

namespace {

CheckedRequest checkedRequest(const OpenedSegment& s, const SegmentRead& q)
{
    const nitf::ImageSegment& image = s.image();
    if (q.reduce != 0) imageExtent(s, q.reduce);
    CheckedRequest c;
    c.empty = q.rows.count == 0 || q.cols.count == 0;
    if (!c.empty) c.rows = rangeOf(q.rows), c.cols = rangeOf(q.cols);
    if (q.applyLut) {
        c.colours = colourTablesOf(image);
        if (c.colours.count == 0)
            throw nitf::Error(error_id::nitfLut, "image " + std::to_string(image.number) + ": " + q.applyLutName +
                                                     " needs an image of one band with lookup tables");
    }
    c.inBlockRuns = nitf::readsInBlockRuns(image);
    c.compressed = nitf::hasCodec(image);
    const uint64_t fileSize = s.headers->file.fileSize;
    if (c.compressed) {
        // Each block's stream is checked against the file when it is read.
        c.expected = {s.path, s.headers->identity, q.neededEndAtLeast, q.allowTruncated, image.number};
        return c;
    }
    if (!q.allowTruncated && c.inBlockRuns) nitf::checkDataPresent(image, fileSize);
    else if (!q.allowTruncated && !c.empty) checkRegionPresent(s.layout, c.rows, c.cols, fileSize, image.number);
    // The bytes checked up front are the bytes the file must still hold
    // after each call. A read that needs no bytes (an empty selection,
    // every block omitted) needs no file length either.
    const uint64_t regionBytes = c.inBlockRuns || c.empty ? 0 : neededDataBytes(s.layout, c.rows, c.cols);
    const uint64_t needed = c.inBlockRuns      ? nitf::requiredDataEnd(image)
                            : regionBytes == 0 ? 0
                                               : sizeSum(static_cast<uint64_t>(s.layout.offsetStart), regionBytes);
    c.expected = {s.path, s.headers->identity, std::max(needed, q.neededEndAtLeast), q.allowTruncated, image.number};
    return c;
}

// The request's threads for the calls made inside it.
class ReadThreads {
public:
    explicit ReadThreads(size_t n) : active_(n != 0), previous_(n ? setCallThreads(n) : 0) {}
    ~ReadThreads()
    {
        if (active_) setCallThreads(previous_);
    }
    ReadThreads(const ReadThreads&) = delete;
    ReadThreads& operator=(const ReadThreads&) = delete;

private:
    bool active_;
    size_t previous_;
};

// Rows x cols of the segment, read with `layout` (the segment's, or one
// band's alone): the codec for JPEG blocks, block runs for a mask that
// omits or reorders blocks, else the pool's call of the module.
// Decoded 12-bit samples come in `words`, the order the caller hands on.
ModuleOutput readRegion(const OpenedSegment& s, const SegmentRead& q, const CheckedRequest& c,
                        const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols,
                        ByteOrder words = ByteOrder::Big)
{
    if (c.compressed)
        return readCompressedRegion(s.path, s.image(), rows, cols, q.allowTruncated, words, q.reduce, c.j2kBands);
    if (c.inBlockRuns) return readInBlockRuns(s.path, s.image(), rows, cols);
    return callLayoutPooled(layout, rows, cols, ByteOrder::Big);
}

// After every read of the file's pixels (a module call, a decode, a read
// of its rows): the caller's hook, then the check that the file is still
// the one its headers came from. The module reads a shrunken file's missing
// bytes as zeros: refused here, before anything is handed on.
void afterRead(const SegmentRead& q, const CheckedRequest& c)
{
    if (q.afterModuleCall) q.afterModuleCall();
    checkFileUnchanged(c.expected);
}

ModuleOutput readChecked(const OpenedSegment& s, const SegmentRead& q, const CheckedRequest& c, const AxisRange& cols,
                         ByteOrder words = ByteOrder::Big)
{
    ModuleOutput output = readRegion(s, q, c, s.layout, c.rows, cols, words);
    afterRead(q, c);
    return output;
}

// The array of an empty selection: its shape and type, no elements.
OrderedArray emptyArray(const OpenedSegment& s, const SegmentRead& q, const CheckedRequest& c)
{
    OrderedArray a;
    const size_t rows = q.rows.count, cols = q.cols.count;
    if (q.applyLut) {
        a.type = {ElementKind::Unsigned, 1};
        a.shape = {rows, cols, c.colours.count};
        return a;
    }
    const uint16_t bits = toField16(s.layout.bitsPerSample);
    const OutputClassChoice choice = outputClassFor(bits, toField16(s.layout.pixelType));
    if (choice.refusal != OutputRefusal::None) {
        // The module's own refusal, from a read of the first pixel.
        CheckedRequest probe = c;
        probe.rows = probe.cols = AxisRange{0, 1, 0};
        readChecked(s, q, probe, probe.cols);
        throw hz::Error(error_id::readOutputClass, "the module read a depth it refuses");
    }
    a.type = *elementTypeOf(choice.classId);
    a.bitsPerSample = bits;
    a.order = q.toNative ? nativeByteOrder() : outputByteOrder(bits, ByteOrder::Big);
    const size_t bands = q.bands.empty() ? static_cast<size_t>(s.layout.samplesPerPixel) : q.bands.size();
    a.fortran = q.order == MemoryOrder::Fortran;
    a.shape =
        q.order == MemoryOrder::Bands ? std::vector<size_t>{bands, rows, cols} : std::vector<size_t>{rows, cols, bands};
    return a;
}

}  // namespace

void checkRegionPresent(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols, uint64_t fileSize,
                        int imageNumber)
{
    const auto offset = static_cast<uint64_t>(layout.offsetStart);
    const uint64_t end = sizeSum(offset, neededDataBytes(layout, rows, cols));
    if (end <= fileSize) return;
    throw nitf::Error(error_id::nitfTruncated, "image " + std::to_string(imageNumber) +
                                                   ": the blocks this read needs end at byte " + std::to_string(end) +
                                                   ", but the file ends at " + std::to_string(fileSize) + ": " +
                                                   std::to_string(end - fileSize) +
                                                   " bytes are missing (--allow-truncated reads them as zeros)");
}

OpenedSegment openSegment(std::shared_ptr<const RecordedNitf> headers, int number)
{
    OpenedSegment s;
    const nitf::ImageSegment& image = nitf::imageNumber(headers->file, number);
    s.path = headers->path;
    s.number = image.number;
    s.layout = nitf::layoutFor(s.path, image);
    s.headers = std::move(headers);
    return s;
}

OpenedSegment openSegment(const std::string& path, int number)
{
    return openSegment(std::make_shared<const RecordedNitf>(readNitfRecorded(path)), number);
}

namespace {

// A read whose decoder fills an array of its own (JPEG and bi-level
// blocks, complex samples), moved into the caller's array when one is given.
OrderedArray handedInto(OrderedArray a, const SegmentRead& q)
{
    if (!q.into) return a;
    const uint64_t bytes = a.storage.bytes();
    if (bytes != q.intoBytes)
        throw std::invalid_argument("the array to read into holds " + std::to_string(q.intoBytes) +
                                    " bytes, the read " + std::to_string(bytes));
    if (bytes) std::memcpy(q.into, a.storage.data(), bytes);
    a.storage = hz::Storage();
    return a;
}

}  // namespace

OrderedArray readSegment(const OpenedSegment& s, const SegmentRead& q)
{
    if (q.complex || isStoredComplex(s.image())) {
        SegmentRead own = q;  // the halves are read into arrays of their own, then joined
        own.into = nullptr, own.intoBytes = 0;
        return handedInto(readComplex(s, own), q);
    }
    return readStored(s, q);
}

OrderedArray readStored(const OpenedSegment& s, const SegmentRead& q)
{
    const CheckedRequest c = checkedRequest(s, q);
    const ReadThreads threads(q.threads);
    if (q.into && q.applyLut) throw std::invalid_argument("the LUTs' colours are not read into a given array");
    if (c.empty) return emptyArray(s, q, c);
    if (q.order == MemoryOrder::Fortran && q.bands.empty() && !q.into) {
        ModuleOutput out = readChecked(s, q, c, c.cols, q.toNative ? nativeByteOrder() : ByteOrder::Big);
        if (q.applyLut) out = applyColourTables(out, c.colours);
        if (q.toNative) swapToNative(out);
        return orderedArrayOf(std::move(out));
    }
    if (c.compressed && !nitf::isJ2k(s.image())) {
        // Decoded straight into the order and bands asked for: no second pass.
        OrderedArray a =
            readCompressedOrdered(s.path, s.image(), c.rows, c.cols, q.bands, q.order, q.toNative, q.allowTruncated);
        afterRead(q, c);
        return handedInto(std::move(a), q);
    }
    if (!c.compressed && !c.inBlockRuns && readsRowMajor(s.layout, c.rows, c.cols, q.order)) {
        // A row-major order from the file's rows, with no column-major pass between.
        RowMajorRead direct{s.layout,   c.rows, c.cols, q.bands, q.order, q.toNative, static_cast<uint8_t*>(q.into),
                            q.intoBytes};
        OrderedArray a = readRowMajor(direct);
        afterRead(q, c);
        return a;
    }
    OrderedReadRequest ordered;
    ordered.layout = s.layout;
    ordered.rows = c.rows;
    ordered.cols = c.cols;
    ordered.bands = q.bands;
    CheckedRequest j2k = c;
    if (c.compressed && !q.bands.empty()) {
        // JPEG 2000 decodes only the chosen bands: what the ordered read
        // gets holds them alone, as its every band.
        j2k.j2kBands = q.bands;
        ordered.layout.samplesPerPixel = double(q.bands.size());
        ordered.bands.clear();
    }
    ordered.order = q.order;
    ordered.toNative = q.toNative;
    ordered.readRegion = [&](const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols) {
        return readRegion(s, q, j2k, layout, rows, cols);
    };
    ordered.bandsApart = s.layout.planarConfiguration == "S" && !c.inBlockRuns && !c.compressed;
    if (q.stripeBytes) ordered.stripeBytes = q.stripeBytes;
    ordered.into = static_cast<uint8_t*>(q.into);
    ordered.intoBytes = q.intoBytes;
    ordered.afterCall = [&] { afterRead(q, c); };
    return readOrdered(ordered);
}

namespace {

// The column stripes of a complex read of every complex band in order F:
// each stripe a complex read of its own columns (readSegment), checked
// there as every read is; the bands are checked here first.
std::vector<AxisStripe> complexStripes(const OpenedSegment& s, const SegmentRead& q, uint64_t fromBytes,
                                       uint64_t stripeBytes)
{
    const nitf::ImageSegment& image = s.image();
    const ComplexBands form = complexBandsOf(image);
    if (q.rows.count == 0 || q.cols.count == 0 || !q.bands.empty() || q.order != MemoryOrder::Fortran) return {};
    // complex128 from 64-bit float parts (NBPP 64 pairs, NBPP 128 PVTYPE C), else complex64.
    const bool wide = image.pvtype == "R" ? image.nbpp == 64 : image.nbpp == 128;
    const uint64_t columnBytes = uint64_t(q.rows.count) * form.count * (wide ? 16 : 8);
    const uint64_t outputBytes = columnBytes * q.cols.count;
    if (outputBytes < fromBytes) return {};
    std::vector<AxisStripe> stripes = planStripes(rangeOf(q.cols), static_cast<uint64_t>(s.layout.tileWidth),
                                                  columnBytes, stripeBytesFor(outputBytes, stripeBytes));
    if (stripes.size() < 2) return {};
    return stripes;
}

}  // namespace

std::vector<AxisStripe> streamedStripes(const OpenedSegment& s, const SegmentRead& q, uint64_t fromBytes,
                                        uint64_t stripeBytes)
{
    if (q.complex || isStoredComplex(s.image())) return complexStripes(s, q, fromBytes, stripeBytes);
    const CheckedRequest c = checkedRequest(s, q);
    if (c.empty || q.reduce != 0 || q.applyLut || !q.bands.empty() || q.order != MemoryOrder::Fortran) return {};
    const uint16_t bits = toField16(s.layout.bitsPerSample);
    if (c.inBlockRuns && bits == 1) return {};
    const uint64_t columnBytes =
        uint64_t(c.rows.count()) * static_cast<uint64_t>(s.layout.samplesPerPixel) * elementBytesForDepth(bits);
    const uint64_t outputBytes = columnBytes * c.cols.count();
    if (columnBytes == 0 || outputBytes < fromBytes) return {};
    const ReadThreads threads(q.threads);
    std::vector<AxisStripe> stripes = planStripes(c.cols, static_cast<uint64_t>(s.layout.tileWidth), columnBytes,
                                                  stripeBytesFor(outputBytes, stripeBytes));
    if (stripes.size() < 2) return {};
    return stripes;
}

ModuleOutput readStripe(const OpenedSegment& s, const SegmentRead& q, const AxisRange& cols)
{
    return readChecked(s, q, checkedRequest(s, q), cols);
}

ReadExpectation checkRead(const OpenedSegment& s, const SegmentRead& q) { return checkedRequest(s, q).expected; }

}  // namespace velkor_embed
