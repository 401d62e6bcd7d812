// embed/block_runs.cpp
//
// See block_runs.h.
#include "embed/block_runs.h"

#include "host/error_identifiers.h"

#include "embed/parallel_read.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "embed/compressed_region.h"
#include "embed/module.h"
#include "host/layout_contract.h"
#include "nitf/byte_source.h"

namespace velkor_embed {
namespace {

constexpr uint32_t kOmittedBlock = 0xFFFFFFFF;
constexpr uint64_t kMaskFixedPartBytes = 10;  // IMDATOFF, BMRLNTH, TMRLNTH, TPXCDLNTH

// The output positions of one axis whose image positions lie in
// [first, end): output indices lo .. hi; empty when lo > hi.
struct Span {
    uint64_t lo = 1, hi = 0;
    bool empty() const { return lo > hi; }
};

Span positionsWithin(const AxisRange& a, uint64_t first, uint64_t end)
{
    const uint64_t last = uint64_t(a.stop);
    if (end <= a.start || first > last || end == 0) return {};
    const uint64_t lo = first <= a.start ? 0 : ceilDivide(first - a.start, a.incr);
    const uint64_t hi = (std::min(end - 1, last) - a.start) / a.incr;
    return {lo, hi};
}

AxisRange runAxis(const AxisRange& a, const Span& s, uint64_t origin)
{
    AxisRange r;
    r.start = uint32_t(a.start + s.lo * a.incr - origin);
    r.stop = uint32_t(a.start + s.hi * a.incr - origin);
    r.incr = s.lo == s.hi ? 1 : a.incr;
    return r;
}

// One element of the pad value in the output's representation.
std::array<uint8_t, 8> padElement(uint64_t pad, ElementType type, ByteOrder order)
{
    std::array<uint8_t, 8> e{};
    if (type.kind == ElementKind::Logical) {
        e[0] = pad != 0;
        return e;
    }
    for (size_t i = 0; i < type.bytes; ++i) {
        const size_t shift = order == ByteOrder::Big ? (type.bytes - 1 - i) * 8 : i * 8;
        e[i] = uint8_t(pad >> shift);
    }
    return e;
}

void fillWith(void* data, size_t count, const std::array<uint8_t, 8>& element, size_t bytes)
{
    auto* p = static_cast<uint8_t*>(data);
    if (std::all_of(element.begin(), element.begin() + bytes, [&](uint8_t b) { return b == element[0]; })) {
        std::memset(p, element[0], count * bytes);
        return;
    }
    for (size_t i = 0; i < count; ++i, p += bytes) std::memcpy(p, element.data(), bytes);
}

uint64_t bigEndian32(const uint8_t* p) { return (uint64_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// What every run of one read shares.
struct RunRead {
    const nitf::ImageSegment* image;
    nitf::Layout whole;   // the segment's layout
    std::string runMode;  // the interleave letter each run is read in
    uint32_t runBands;    // bands each run reads: 1 in IMODE S
    AxisRange rows, cols;
    uint64_t blockWidth, blockHeight;
    uint64_t outRows, outCols;
    uint8_t* out;
    size_t elementBytes;
    const ModuleCalls* calls;
    size_t callsMade = 0;
    uint64_t unit = 0;  // bytes of one record's unit
    // Blocks of rows whose runs are many and scattered, waiting to be read
    // in file order (see readScattered).
    struct Scattered {
        uint64_t offset;
        uint32_t blockRow, blockColumn, band;  // band: IMODE S's pass, else 0
    };
    std::vector<Scattered> scattered;
};

ModuleOutput callFor(RunRead& r, std::span<const hzArray* const> inputs)
{
    const size_t n = r.callsMade++;
    // Without a given module or options, a run is one call on whichever
    // instance of the pool is free, so reads from several threads overlap.
    if (!r.calls->module && !r.calls->options) return callModuleOnOneInstance(inputs, ByteOrder::Big);
    const hz::Module& module = r.calls->module ? *r.calls->module : loadedModule();
    const hz::CallOptions options = r.calls->options ? r.calls->options(n) : hz::CallOptions{};
    return callModule(module, inputs, ByteOrder::Big, options);  // NITF stores big-endian
}

// Reads blocks firstColumn .. lastColumn of block row `blockRow` (band
// `band` in IMODE S, every band otherwise), which lie one after another
// from `recorded` bytes past the first block, and copies them into place.
void readRun(RunRead& r, uint64_t blockRow, uint64_t firstColumn, uint64_t lastColumn, uint32_t band, uint64_t recorded)
{
    const nitf::ImageSegment& image = *r.image;
    const uint64_t x0 = firstColumn * r.blockWidth, y0 = blockRow * r.blockHeight;
    const uint64_t x1 = std::min<uint64_t>((lastColumn + 1) * r.blockWidth, image.ncols);
    const uint64_t y1 = std::min<uint64_t>(y0 + r.blockHeight, image.nrows);
    const Span rowSpan = positionsWithin(r.rows, y0, y1);
    const Span colSpan = positionsWithin(r.cols, x0, x1);
    if (rowSpan.empty() || colSpan.empty()) return;

    nitf::Layout l = r.whole;
    l.imageWidth = double(x1 - x0);
    l.imageHeight = double(y1 - y0);
    l.samplesPerPixel = r.runBands;
    l.planarConfiguration = r.runMode;
    l.offsetStart = double(image.dataOffset + recorded);
    const hz::Array layout = layoutInput(l);
    const hz::Array region = regionInput(runAxis(r.rows, rowSpan, y0), runAxis(r.cols, colSpan, x0));
    const std::array<const hzArray*, 2> inputs{layout.get(), region.get()};
    ModuleOutput run = callFor(r, inputs);

    const uint64_t runRows = rowSpan.hi - rowSpan.lo + 1, runCols = colSpan.hi - colSpan.lo + 1;
    if (hz::bytesOf(*run.array) < runRows * runCols * r.runBands * r.elementBytes)
        throw hz::Error(error_id::readRunOutput, "the module returned fewer elements than a run of blocks holds");
    const auto* from = static_cast<const uint8_t*>(hz::dataOf(*run.array));
    const uint64_t columnBytes = runRows * r.elementBytes;
    for (uint32_t b = 0; b < r.runBands; ++b) {
        const uint64_t outBand = r.runBands == 1 ? band : b;
        for (uint64_t c = 0; c < runCols; ++c) {
            const uint64_t at = rowSpan.lo + r.outRows * ((colSpan.lo + c) + r.outCols * outBand);
            std::memcpy(r.out + at * r.elementBytes, from + (c + runCols * b) * columnBytes, columnBytes);
        }
    }
}

// The present blocks of one block row as one stretch of the file, when they
// lie on one grid of whole units close together (blocks recorded in
// reverse, or with omitted blocks between them): the slot of each block in
// that stretch. Empty when they do not, or when one stretch would hold
// more than twice the blocks wanted (plus a few) or a large output.
// Fewer runs than this stay one call each: the calls cost little next to
// their blocks, and only the blocks' own bytes are read.
constexpr size_t kMinRunsForStretch = 4;

struct Stretch {
    uint64_t first = 0, slots = 0;  // offset of slot 0 (from the image data), number of slots
};

std::optional<Stretch> stretchOf(const RunRead& r, const std::vector<uint64_t>& recorded, uint64_t unit,
                                 const Span& rowSpan)
{
    constexpr uint64_t kSlack = 8, kMaxOutputBytes = uint64_t(64) << 20;
    uint64_t lo = UINT64_MAX, hi = 0, present = 0;
    for (uint64_t record : recorded) {
        if (record == kOmittedBlock) continue;
        lo = std::min(lo, record), hi = std::max(hi, record), ++present;
    }
    if (present < 2 || unit == 0) return std::nullopt;
    for (uint64_t record : recorded)
        if (record != kOmittedBlock && (record - lo) % unit != 0) return std::nullopt;
    const uint64_t slots = (hi - lo) / unit + 1;
    if (slots > 2 * present + kSlack || slots * r.blockWidth > UINT32_MAX) return std::nullopt;
    const uint64_t outputBytes = (rowSpan.hi - rowSpan.lo + 1) * slots * r.blockWidth * r.runBands * r.elementBytes;
    if (outputBytes > kMaxOutputBytes) return std::nullopt;
    return Stretch{lo, slots};
}

// Reads a block row's present blocks in one call, as a one-block-row image
// of the stretch's slots in file order, and copies each block's columns the
// region wants from its slot.
void readStretch(RunRead& r, uint64_t blockRow, uint64_t firstColumn, const std::vector<uint64_t>& recorded,
                 uint32_t band, const Stretch& stretch, uint64_t unit, const Span& rowSpan)
{
    const nitf::ImageSegment& image = *r.image;
    const uint64_t y0 = blockRow * r.blockHeight;
    const uint64_t y1 = std::min<uint64_t>(y0 + r.blockHeight, image.nrows);
    const uint64_t stripCols = stretch.slots * r.blockWidth;
    nitf::Layout l = r.whole;
    l.imageWidth = double(stripCols);
    l.imageHeight = double(y1 - y0);
    l.samplesPerPixel = r.runBands;
    l.planarConfiguration = r.runMode;
    l.offsetStart = double(image.dataOffset + stretch.first);
    const hz::Array layout = layoutInput(l);
    const hz::Array region = regionInput(runAxis(r.rows, rowSpan, y0), AxisRange{0, 1, uint32_t(stripCols - 1)});
    const std::array<const hzArray*, 2> inputs{layout.get(), region.get()};
    ModuleOutput strip = callFor(r, inputs);

    const uint64_t runRows = rowSpan.hi - rowSpan.lo + 1;
    if (hz::bytesOf(*strip.array) < runRows * stripCols * r.runBands * r.elementBytes)
        throw hz::Error(error_id::readRunOutput, "the module returned fewer elements than a run of blocks holds");
    const auto* from = static_cast<const uint8_t*>(hz::dataOf(*strip.array));
    const uint64_t columnBytes = runRows * r.elementBytes;
    for (uint64_t i = 0; i < recorded.size(); ++i) {
        if (recorded[i] == kOmittedBlock) continue;
        const uint64_t x0 = (firstColumn + i) * r.blockWidth;
        const Span colSpan = positionsWithin(r.cols, x0, std::min<uint64_t>(x0 + r.blockWidth, image.ncols));
        if (colSpan.empty()) continue;
        const uint64_t slotColumn = (recorded[i] - stretch.first) / unit * r.blockWidth;
        for (uint64_t oc = colSpan.lo; oc <= colSpan.hi; ++oc) {
            const uint64_t stripColumn = slotColumn + (r.cols.start + oc * r.cols.incr - x0);
            for (uint32_t b = 0; b < r.runBands; ++b) {
                const uint64_t outBand = r.runBands == 1 ? band : b;
                const uint64_t at = rowSpan.lo + r.outRows * (oc + r.outCols * outBand);
                std::memcpy(r.out + at * r.elementBytes, from + (stripColumn + stripCols * b) * columnBytes,
                            columnBytes);
            }
        }
    }
}

// A stretch of the file read as one block row of `slots` whole blocks (no
// more than this many bytes of output per call).
constexpr uint64_t kMaxStretchOutputBytes = uint64_t(64) << 20;
// Scattered blocks gathered before they are read in file order: enough for
// a million one-pixel blocks in any order, 16 bytes each.
constexpr size_t kMaxScatteredBlocks = size_t(1) << 22;

// Reads scattered[first, last) (sorted by offset, on one grid of units
// from the first) in one call, whole blocks, and copies each block's wanted
// samples from its slot.
void readScatteredStretch(RunRead& r, size_t first, size_t last)
{
    const nitf::ImageSegment& image = *r.image;
    const uint64_t start = r.scattered[first].offset;
    const uint64_t slots = (r.scattered[last - 1].offset - start) / r.unit + 1;
    const uint64_t stripCols = slots * r.blockWidth, stripRows = r.blockHeight;
    nitf::Layout l = r.whole;
    l.imageWidth = double(stripCols);
    l.imageHeight = double(stripRows);
    l.samplesPerPixel = r.runBands;
    l.planarConfiguration = r.runMode;
    l.offsetStart = double(image.dataOffset + start);
    const hz::Array layout = layoutInput(l);
    const hz::Array region =
        regionInput(AxisRange{0, 1, uint32_t(stripRows - 1)}, AxisRange{0, 1, uint32_t(stripCols - 1)});
    const std::array<const hzArray*, 2> inputs{layout.get(), region.get()};
    ModuleOutput strip = callFor(r, inputs);
    if (hz::bytesOf(*strip.array) < stripRows * stripCols * r.runBands * r.elementBytes)
        throw hz::Error(error_id::readRunOutput, "the module returned fewer elements than a run of blocks holds");
    const auto* from = static_cast<const uint8_t*>(hz::dataOf(*strip.array));
    const size_t eb = r.elementBytes;
    for (size_t k = first; k < last; ++k) {
        const RunRead::Scattered& block = r.scattered[k];
        const uint64_t y0 = uint64_t(block.blockRow) * r.blockHeight, x0 = uint64_t(block.blockColumn) * r.blockWidth;
        const Span rowSpan = positionsWithin(r.rows, y0, std::min<uint64_t>(y0 + r.blockHeight, image.nrows));
        const Span colSpan = positionsWithin(r.cols, x0, std::min<uint64_t>(x0 + r.blockWidth, image.ncols));
        if (rowSpan.empty() || colSpan.empty()) continue;
        const uint64_t slotColumn = (block.offset - start) / r.unit * r.blockWidth;
        const uint64_t firstRow = r.rows.start + rowSpan.lo * r.rows.incr - y0;
        const uint64_t rowCount = rowSpan.hi - rowSpan.lo + 1;
        for (uint64_t oc = colSpan.lo; oc <= colSpan.hi; ++oc) {
            const uint64_t stripColumn = slotColumn + (r.cols.start + oc * r.cols.incr - x0);
            for (uint32_t b = 0; b < r.runBands; ++b) {
                const uint64_t outBand = r.runBands == 1 ? block.band : b;
                const uint8_t* column = from + (stripColumn + stripCols * b) * stripRows * eb;
                uint8_t* to = r.out + (rowSpan.lo + r.outRows * (oc + r.outCols * outBand)) * eb;
                if (r.rows.incr == 1) {
                    std::memcpy(to, column + firstRow * eb, rowCount * eb);
                    continue;
                }
                for (uint64_t i = 0; i < rowCount; ++i)
                    std::memcpy(to + i * eb, column + (firstRow + i * r.rows.incr) * eb, eb);
            }
        }
    }
}

// Reads the gathered scattered blocks in file order: sorted by offset, each
// longest stretch on one grid of units, close together (at most twice its
// blocks plus a few slots) and of bounded output is one call; a block alone
// is a run of its own.
void readScattered(RunRead& r)
{
    std::sort(r.scattered.begin(), r.scattered.end(),
              [](const RunRead::Scattered& a, const RunRead::Scattered& b) { return a.offset < b.offset; });
    const uint64_t slotBytes = r.blockWidth * r.blockHeight * r.runBands * r.elementBytes;
    for (size_t first = 0; first < r.scattered.size();) {
        const uint64_t start = r.scattered[first].offset;
        size_t last = first + 1;
        while (last < r.scattered.size()) {
            const uint64_t distance = r.scattered[last].offset - start;
            const uint64_t slots = distance / r.unit + 1;
            if (distance % r.unit != 0 || slots > 2 * (last - first + 1) + 8 || slots * r.blockWidth > UINT32_MAX ||
                slots * slotBytes > kMaxStretchOutputBytes)
                break;
            ++last;
        }
        if (last - first >= 2) {
            readScatteredStretch(r, first, last);
        } else {
            const RunRead::Scattered& block = r.scattered[first];
            readRun(r, block.blockRow, block.blockColumn, block.blockColumn, block.band, block.offset);
        }
        first = last;
    }
    r.scattered.clear();
}

// One block row: its longest stretches of blocks that lie one after another
// in the file, each one call; or, when there are several and they lie close
// together on one grid, one call for the whole row.
// The runs of one block row's records: the longest stretches of present
// blocks lying one after another in the file, as first and last index into
// `recorded` and the first block's offset.
std::vector<std::array<uint64_t, 3>> runsOf(const std::vector<uint64_t>& recorded, uint64_t unit)
{
    std::vector<std::array<uint64_t, 3>> runs;
    uint64_t runStart = 0, runOffset = 0;
    bool inRun = false;
    const uint64_t count = recorded.size();
    for (uint64_t i = 0; i <= count; ++i) {
        const uint64_t record = i < count ? recorded[i] : kOmittedBlock;
        const bool continues = inRun && record != kOmittedBlock && record == runOffset + (i - runStart) * unit;
        if (inRun && !continues) {
            runs.push_back({runStart, i - 1, runOffset});
            inRun = false;
        }
        if (!inRun && record != kOmittedBlock) inRun = true, runStart = i, runOffset = record;
    }
    return runs;
}

// The present blocks of a row scattered over the file, gathered to be read
// in file order with other rows' blocks.
void gatherScattered(RunRead& r, uint64_t blockRow, uint64_t firstColumn, const std::vector<uint64_t>& recorded,
                     uint32_t band)
{
    for (uint64_t i = 0; i < recorded.size(); ++i)
        if (recorded[i] != kOmittedBlock)
            r.scattered.push_back({recorded[i], uint32_t(blockRow), uint32_t(firstColumn + i), band});
    if (r.scattered.size() >= kMaxScatteredBlocks) readScattered(r);
}

void readBlockRow(RunRead& r, uint64_t blockRow, uint64_t firstColumn, const std::vector<uint64_t>& recorded,
                  uint32_t band, uint64_t unit)
{
    const uint64_t y0 = blockRow * r.blockHeight;
    const Span rowSpan = positionsWithin(r.rows, y0, std::min<uint64_t>(y0 + r.blockHeight, r.image->nrows));
    const std::vector<std::array<uint64_t, 3>> runs = runsOf(recorded, unit);
    if (runs.size() >= kMinRunsForStretch && !rowSpan.empty()) {
        if (const std::optional<Stretch> stretch = stretchOf(r, recorded, unit, rowSpan))
            return readStretch(r, blockRow, firstColumn, recorded, band, *stretch, unit, rowSpan);
        if (unit != 0) return gatherScattered(r, blockRow, firstColumn, recorded, band);
    }
    for (const auto& [first, last, offset] : runs)
        readRun(r, blockRow, firstColumn + first, firstColumn + last, band, offset);
}

}  // namespace

uint64_t padValue(const nitf::ImageSegment& image)
{
    const nitf::MaskTable& m = image.mask;
    if (!m.present || m.tpxcdlnth == 0) return 0;
    return image.nbpp >= 64 ? m.padCode : m.padCode & ((uint64_t(1) << image.nbpp) - 1);
}

ModuleOutput readInBlockRuns(const std::string& path, const nitf::ImageSegment& image, const AxisRange& rows,
                             const AxisRange& cols, const ModuleCalls& calls)
{
    RunRead r;
    r.calls = &calls;
    r.image = &image;
    r.whole = nitf::layoutFor(path, image);
    const bool sequential = image.imode == 'S';
    r.runMode = sequential ? "B" : r.whole.planarConfiguration;  // one band of S is B with one band
    r.runBands = sequential ? 1 : image.bands;
    r.rows = rows, r.cols = cols;
    r.blockWidth = nitf::blockWidth(image), r.blockHeight = nitf::blockHeight(image);
    r.outRows = rows.count(), r.outCols = cols.count();

    const uint16_t bits = uint16_t(image.nbpp);
    const OutputClassChoice choice = outputClassFor(bits, uint16_t(r.whole.pixelType));
    if (choice.refusal != OutputRefusal::None)
        throw hz::Error("velkor:badSampleFormat", "no output class for NBPP = " + std::to_string(bits));
    const ElementType type = *elementTypeOf(choice.classId);
    r.elementBytes = type.bytes;
    const ByteOrder order = outputByteOrder(bits, ByteOrder::Big);
    const std::array<size_t, 3> shape{size_t(r.outRows), size_t(r.outCols), size_t(image.bands)};
    ModuleOutput out;
    out.array = hz::makeNumeric(type.kind == ElementKind::Logical ? hzUINT8_CLASS : choice.classId, shape);
    out.shape.assign(shape.begin(), shape.end());
    out.type = type;
    out.order = order;
    out.bitsPerSample = bits;
    r.out = static_cast<uint8_t*>(hz::dataOf(*out.array));
    const uint64_t pad = padValue(image);
    if (r.out && pad != 0 && image.mask.omittedBlocks > 0)
        fillWith(r.out, r.outRows * r.outCols * image.bands, padElement(pad, type, order), type.bytes);
    if (!r.out) return out;

    // The records of the block rows and columns the region meets, read one
    // block row at a time: a region of a huge grid reads few records.
    const nitf::FileSource source(path);
    const uint64_t recordsAt = image.segmentDataOffset + kMaskFixedPartBytes + packedBytes(image.mask.tpxcdlnth);
    const uint64_t unit = nitf::recordedBlockBytes(image);
    r.unit = unit;
    const uint64_t across = image.nbpr, down = image.nbpc;
    const uint64_t firstColumn = cols.start / r.blockWidth, lastColumn = cols.stop / r.blockWidth;
    const uint64_t firstRow = rows.start / r.blockHeight, lastRow = rows.stop / r.blockHeight;
    const uint32_t passes = sequential ? image.bands : 1;
    std::vector<uint8_t> records;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        for (uint64_t blockRow = firstRow; blockRow <= lastRow; ++blockRow) {
            const uint64_t y0 = blockRow * r.blockHeight;
            if (positionsWithin(rows, y0, std::min<uint64_t>(y0 + r.blockHeight, image.nrows)).empty()) continue;
            const uint64_t firstRecord = (uint64_t(pass) * down + blockRow) * across + firstColumn;
            const uint64_t count = lastColumn - firstColumn + 1;
            records = source.read(recordsAt + firstRecord * 4, count * 4);
            std::vector<uint64_t> recorded(count);
            for (uint64_t i = 0; i < count; ++i) recorded[i] = bigEndian32(&records[i * 4]);
            readBlockRow(r, blockRow, firstColumn, recorded, pass, unit);
        }
    }
    readScattered(r);  // with every band's blocks in IMODE S, as they share the file
    return out;
}

ModuleOutput readSegmentRegion(const std::string& path, const nitf::ImageSegment& image, const AxisRange& rows,
                               const AxisRange& cols, const ModuleCalls& calls)
{
    if (nitf::hasCodec(image)) return readCompressedRegion(path, image, rows, cols);
    if (nitf::readsInBlockRuns(image)) return readInBlockRuns(path, image, rows, cols, calls);
    // The pool's call: split over its instances when large, on a free one otherwise.
    if (!calls.module && !calls.options)
        return callLayoutPooled(nitf::layoutFor(path, image), rows, cols, ByteOrder::Big);
    const hz::Array layout = layoutInput(nitf::layoutFor(path, image));
    const hz::Array region = regionInput(rows, cols);
    const std::array<const hzArray*, 2> inputs{layout.get(), region.get()};
    const hz::Module& module = calls.module ? *calls.module : loadedModule();
    const hz::CallOptions options = calls.options ? calls.options(0) : hz::CallOptions{};
    return callModule(module, inputs, ByteOrder::Big, options);  // NITF stores big-endian
}

}  // namespace velkor_embed
