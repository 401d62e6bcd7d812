// embed/parallel_read.cpp
//
// See parallel_read.h. Each worker reads its stripe on an instance of its
// own and puts the stripe's band runs into the joined output (moving whole
// pages where they lie alike), spread over the same threads as the reads.
#include "embed/parallel_read.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "embed/pool.h"
#include "host/layout_contract.h"

namespace velkor_embed {
namespace {

// A field that holds one finite whole number in 0..UINT32_MAX.
std::optional<uint32_t> wholeField(const hzArray& s, size_t element, const char* name)
{
    const double v = hzGetScalar(hzGetField_730(&s, element, name));
    if (!std::isfinite(v) || v < 0 || v > 4294967295.0 || v != std::floor(v)) return std::nullopt;
    return static_cast<uint32_t>(v);
}

std::optional<AxisRange> plainAxis(const hzArray& region, size_t element, uint32_t size)
{
    const auto start = wholeField(region, element, "start");
    const auto incr = wholeField(region, element, "incr");
    const auto stop = wholeField(region, element, "stop");
    if (!start || !incr || !stop || *incr == 0 || *start > *stop || *stop >= size) return std::nullopt;
    // The last position actually taken, as AxisRange keeps it.
    const uint32_t last = *start + (*stop - *start) / *incr * *incr;
    return AxisRange{*start, last > *start ? *incr : 1, last};
}

std::atomic<uint64_t> splitFromBytes{kParallelReadBytes};
std::atomic<uint64_t> largestStripeBytes{0};

hz::Array stripeRegion(const AxisRange& rows, const AxisRange& cols) { return regionInput(rows, cols); }

}  // namespace

uint64_t PlainRead::outputBytes() const
{
    return sizeProduct(sizeProduct(sizeProduct(rows.count(), cols.count()), bands),
                       elementBytesForDepth(bitsPerSample));
}

uint64_t PlainRead::blockBytesMet() const
{
    BlockStructure b;
    b.mode = mode;
    b.bitsPerSample = bitsPerSample;
    b.bands = bands;
    b.blockWidth = blockWidth;
    b.blockHeight = blockHeight;
    const uint64_t across = cols.stop / blockWidth - cols.start / blockWidth + 1;
    const uint64_t down = rows.stop / blockHeight - rows.start / blockHeight + 1;
    return sizeProduct(sizeProduct(sizeProduct(across, down), bands), bandBlockFileBytes(b));
}

namespace {

// The layout fields of a host array when each is one number (the mode one
// text): the module reads no other layout as a plain one.
std::optional<nitf::Layout> numericLayoutOf(const hzArray& layout)
{
    if (hz::classOf(layout) != hzSTRUCT_CLASS || hz::elementCount(layout) != 1) return std::nullopt;
    const hzArray* mode = hzGetField_730(&layout, 0, "planarConfiguration");
    if (!mode || hz::classOf(*mode) != hzCHAR_CLASS) return std::nullopt;
    nitf::Layout l;
    for (const LayoutField& f : kLayoutFields)
        if (f.number) l.*f.number = hzGetScalar(hzGetField_730(&layout, 0, f.name));
    l.planarConfiguration = hz::textOf(*mode);
    return l;
}

bool wholeNumber(double v) { return std::isfinite(v) && v >= 0 && v <= 4294967295.0 && v == std::floor(v); }

// Whole numbers, a block, a depth and pixel type the module gives an
// output class, and one of the four interleave letters.
bool plainLayout(const nitf::Layout& l)
{
    for (double v :
         {l.imageWidth, l.imageHeight, l.samplesPerPixel, l.bitsPerSample, l.tileWidth, l.tileHeight, l.pixelType})
        if (!wholeNumber(v)) return false;
    if (l.samplesPerPixel == 0 || l.tileWidth == 0 || l.tileHeight == 0 || l.bitsPerSample > 64) return false;
    const auto bits = static_cast<uint16_t>(l.bitsPerSample);
    if (!acceptedBitDepth(bits) || l.pixelType > 65535) return false;
    if (outputClassFor(bits, static_cast<uint16_t>(l.pixelType)).refusal != OutputRefusal::None) return false;
    return l.planarConfiguration.size() == 1 &&
           std::string_view("BPRS").find(l.planarConfiguration[0]) != std::string_view::npos;
}

bool insideAxis(const AxisRange& a, double size) { return a.incr != 0 && a.start <= a.stop && a.stop < size; }

}  // namespace

std::optional<PlainRead> plainReadOf(std::span<const hzArray* const> inputs)
{
    if (inputs.size() != 2 || !inputs[0] || !inputs[1]) return std::nullopt;
    try {
        const std::optional<nitf::Layout> layout = numericLayoutOf(*inputs[0]);
        const hzArray& region = *inputs[1];
        if (!layout || !plainLayout(*layout)) return std::nullopt;
        if (hz::classOf(region) != hzSTRUCT_CLASS || hz::elementCount(region) != 2) return std::nullopt;
        const auto rows = plainAxis(region, 0, static_cast<uint32_t>(layout->imageHeight));
        const auto cols = plainAxis(region, 1, static_cast<uint32_t>(layout->imageWidth));
        if (!rows || !cols) return std::nullopt;
        return plainReadOf(*layout, *rows, *cols);
    } catch (const hz::Error&) {
        return std::nullopt;
    }
}

std::optional<PlainRead> plainReadOf(const nitf::Layout& l, const AxisRange& rows, const AxisRange& cols)
{
    if (!plainLayout(l) || !insideAxis(rows, l.imageHeight) || !insideAxis(cols, l.imageWidth)) return std::nullopt;
    PlainRead read;
    read.rows = rows;
    read.cols = cols;
    read.bands = static_cast<uint64_t>(l.samplesPerPixel);
    read.blockWidth = static_cast<uint64_t>(l.tileWidth);
    read.blockHeight = static_cast<uint64_t>(l.tileHeight);
    read.mode = l.planarConfiguration[0];
    read.bitsPerSample = static_cast<uint16_t>(l.bitsPerSample);
    return read;
}

namespace {

// The stripes read in parallel and joined; empty when a stripe failed or
// the stripes disagree, so the caller makes the one call instead.
std::optional<ModuleOutput> readJoined(const hzArray& layout, const PlainRead& read,
                                       const std::vector<AxisStripe>& stripes, ByteOrder stored)
{
    hz::Array joined;
    std::vector<size_t> shape;
    std::mutex joinMutex;
    bool disagree = false;
    const uint64_t totalColumns = read.cols.count();
    const uint64_t rows = read.rows.count();
    try {
        runParallel(stripes.size(), [&](size_t i) {
            const hz::Array region = stripeRegion(read.rows, stripes[i].range);
            const hzArray* in[2] = {&layout, region.get()};
            ModuleOutput part = callModuleOnOneInstance(in, stored);
            const uint64_t stripeColumns = stripes[i].range.count();
            const uint64_t partElements = rows * stripeColumns * read.bands;
            if (!part.type || partElements == 0 || hz::bytesOf(*part.array) % partElements != 0 ||
                part.shape.size() < 2 || part.shape[0] != rows || part.shape[1] != stripeColumns) {
                std::lock_guard lock(joinMutex);
                disagree = true;
                return;
            }
            const uint64_t elementBytes = hz::bytesOf(*part.array) / partElements;
            {
                std::lock_guard lock(joinMutex);
                if (!joined) {
                    shape = part.shape;
                    shape[1] = totalColumns;
                    joined = hz::makeNumeric(hz::classOf(*part.array), shape);
                } else if (hz::classOf(*joined) != hz::classOf(*part.array) || part.shape.size() != shape.size()) {
                    disagree = true;
                    return;
                }
            }
            // Each band of the stripe is one run of the joined output; large
            // runs move their pages over instead of being copied.
            const uint64_t run = rows * stripeColumns * elementBytes;
            for (uint64_t b = 0; b < read.bands; ++b) {
                const uint64_t column = totalColumns * b + stripes[i].firstOutput;
                hz::moveElementBytes(*part.array, b * run, *joined, column * rows * elementBytes, run);
            }
        });
    } catch (const std::exception&) {
        return std::nullopt;  // the one call below meets the same trouble and names it
    }
    if (disagree || !joined) return std::nullopt;
    ModuleOutput out;
    out.array = std::move(joined);
    out.shape = shape;
    out.type = elementTypeOf(hz::classOf(*out.array));
    out.bitsPerSample = read.bitsPerSample;
    out.order = outputByteOrder(out.bitsPerSample, stored);
    return out;
}

}  // namespace

ModuleOutput callModuleOnOneInstance(std::span<const hzArray* const> inputs, ByteOrder stored)
{
    const InstanceLease lease = borrowInstance();
    return callModule(lease.module(), inputs, stored);
}

uint64_t stripeBytesFor(uint64_t outputBytes, uint64_t largest)
{
    const size_t threads = poolThreads();
    if (threads == 1) return largest;  // one instance: the stripes of a serial read
    const uint64_t parts = 4 * threads;
    return std::clamp<uint64_t>(outputBytes / parts, std::min<uint64_t>(largest, uint64_t(1) << 20), largest);
}

uint64_t parallelReadFromBytes() { return splitFromBytes.load(); }

void setParallelReadSizesForTests(uint64_t fromBytes, uint64_t stripeBytes)
{
    splitFromBytes = fromBytes ? fromBytes : kParallelReadBytes;
    largestStripeBytes = stripeBytes;
}

namespace {

// The split of a plain read over the pool, when it is large enough and the
// pool has more than one thread; empty otherwise (or when a stripe failed).
std::optional<ModuleOutput> readSplit(const hzArray& layout, const std::optional<PlainRead>& read, ByteOrder stored)
{
    const size_t threads = poolThreads();
    if (threads <= 1 || !read) return std::nullopt;
    // A read with steps copies little but reads every block it meets:
    // it is split by the larger of the two.
    const uint64_t work = std::max(read->outputBytes(), read->blockBytesMet());
    if (work < splitFromBytes.load() || read->outputBytes() == kSaturatedSize) return std::nullopt;
    const uint64_t columnBytes = read->outputBytes() / read->cols.count();
    const uint64_t largest = largestStripeBytes.load() ? largestStripeBytes.load() : read->outputBytes();
    const uint64_t stripeBytes =
        largestStripeBytes.load() ? largest : std::max<uint64_t>(uint64_t(256) << 10, largest / (8 * threads));
    const auto stripes = planStripes(read->cols, read->blockWidth, columnBytes, stripeBytes);
    if (stripes.size() < 2) return std::nullopt;
    return readJoined(layout, *read, stripes, stored);
}

}  // namespace

ModuleOutput callModulePooled(std::span<const hzArray* const> inputs, ByteOrder stored)
{
    if (poolThreads() > 1 && inputs.size() == 2 && inputs[0])
        if (auto joined = readSplit(*inputs[0], plainReadOf(inputs), stored)) return std::move(*joined);
    return callModuleOnOneInstance(inputs, stored);
}

ModuleOutput callLayoutPooled(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols,
                              ByteOrder stored)
{
    const hz::Array layoutArray = layoutInput(layout);
    if (auto joined = readSplit(*layoutArray, plainReadOf(layout, rows, cols), stored)) return std::move(*joined);
    const hz::Array region = regionInput(rows, cols);
    const std::array<const hzArray*, 2> inputs{layoutArray.get(), region.get()};
    const InstanceLease lease = borrowInstance();
    return callModule(lease.module(), inputs, stored, {}, toField16(layout.bitsPerSample));
}

}  // namespace velkor_embed
