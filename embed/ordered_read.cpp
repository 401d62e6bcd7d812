// embed/ordered_read.cpp
//
// See ordered_read.h. A stripe arrives as band planes, each rows x cols with
// rows fastest (the module's order); the copy into the final array is split
// by columns over worker threads. C order goes through a small buffer of
// one square's rows in band-sequential order, so both steps use 16-byte
// transposes and interleave only within cache-resident rows.
#include "embed/ordered_read.h"

#include <algorithm>
#include <cstring>

#include "embed/block_runs.h"
#include "embed/pool.h"
#include "embed/stripes.h"
#include "host/layout_contract.h"
#include "host/transpose.h"

namespace velkor_embed {
namespace {

// Where a stripe's planes go: the final array's geometry.
struct Target {
    uint8_t* data = nullptr;
    MemoryOrder order = MemoryOrder::C;
    size_t rows = 0, cols = 0, bands = 0;  // of the final array
};

// Columns placed through one scratch buffer at most.
constexpr size_t kPlacedColumns = 1024;

// A stripe as the module gives it: one plane per kept band, rows fastest.
struct StripePlanes {
    std::vector<const uint8_t*> planes;
    size_t rows = 0;      // of the stripe
    size_t firstRow = 0;  // its first row in the final array
};

template <unsigned W>
const uint8_t* sampleAt(const StripePlanes& s, size_t b, size_t r, size_t c)
{
    return s.planes[b] + (r + s.rows * c) * W;
}

template <unsigned W>
void copyFortranColumns(const StripePlanes& s, size_t c0, size_t c1, const Target& t)
{
    for (size_t b = 0; b < s.planes.size(); ++b)
        for (size_t c = c0; c < c1; ++c)
            std::memcpy(t.data + (s.firstRow + t.rows * (c + t.cols * b)) * W, sampleAt<W>(s, b, 0, c), s.rows * W);
}

// Rows r .. r + rowsHere - 1 of band b, columns [c0, c1), transposed into
// rows: row rr starts at rowStart(rr), which holds column c0.
template <unsigned W, typename RowStart>
void transposeRows(const StripePlanes& s, size_t b, size_t r, size_t rowsHere, size_t c0, size_t c1,
                   const RowStart& rowStart)
{
    constexpr size_t T = kSquareSide<W>;
    size_t c = c0;
    if (rowsHere == T) {
        for (; c + T <= c1; c += T) {
            const uint8_t* columns[T];
            for (size_t j = 0; j < T; ++j) columns[j] = sampleAt<W>(s, b, r, c + j);  // rows r..r+T-1
            transposeSquare<W>(columns, 0, [&](unsigned j) { return rowStart(j) + (c - c0) * W; });
        }
    }
    for (; c < c1; ++c)
        for (size_t rr = 0; rr < rowsHere; ++rr)
            std::memcpy(rowStart(rr) + (c - c0) * W, sampleAt<W>(s, b, r + rr, c), W);
}

// Band-sequential scratch rows (band after band, `width` columns each)
// interleaved into `rowsHere` pixel-interleaved rows of the final array.
template <unsigned W>
void interleaveRows(const uint8_t* scratch, size_t rowsHere, size_t nb, size_t width, uint8_t* firstOut,
                    const Target& t)
{
    for (size_t rr = 0; rr < rowsHere; ++rr) {
        uint8_t* out = firstOut + rr * t.cols * nb * W;
        const uint8_t* in = scratch + rr * nb * width * W;
        for (size_t c = 0; c < width; ++c)
            for (size_t b = 0; b < nb; ++b) std::memcpy(out + (c * nb + b) * W, in + (b * width + c) * W, W);
    }
}

// Copies columns [c0, c1) of every plane of the stripe into the final
// array. Band-sequential rows are written straight into a Bands array; for
// C order the rows of a square go to a scratch buffer first, band by band,
// then are interleaved, at most kPlacedColumns columns at a time so the
// scratch stays in cache whatever the image's width.
template <unsigned W>
void placeColumns(const StripePlanes& s, size_t c0, size_t c1, const Target& t)
{
    if (t.order == MemoryOrder::Fortran) return copyFortranColumns<W>(s, c0, c1, t);
    constexpr size_t T = kSquareSide<W>;
    const size_t nb = s.planes.size();
    std::vector<uint8_t> scratch(t.order == MemoryOrder::C ? T * nb * std::min(kPlacedColumns, c1 - c0) * W : 0);
    for (size_t from = c0; from < c1; from += kPlacedColumns) {
        const size_t to = std::min(c1, from + kPlacedColumns), width = to - from;
        for (size_t r = 0; r < s.rows; r += T) {
            const size_t rowsHere = std::min(T, s.rows - r);
            for (size_t b = 0; b < nb; ++b) {
                if (t.order == MemoryOrder::Bands)
                    transposeRows<W>(s, b, r, rowsHere, from, to, [&](size_t rr) {
                        return t.data + ((b * t.rows + s.firstRow + r + rr) * t.cols + from) * W;
                    });
                else
                    transposeRows<W>(s, b, r, rowsHere, from, to,
                                     [&](size_t rr) { return scratch.data() + ((rr * nb + b) * width) * W; });
            }
            if (t.order == MemoryOrder::C)
                interleaveRows<W>(scratch.data(), rowsHere, nb, width,
                                  t.data + ((s.firstRow + r) * t.cols + from) * nb * W, t);
        }
    }
}

void placeStripe(const StripePlanes& s, size_t c0, size_t c1, const Target& t, size_t width)
{
    switch (width) {
    case 1: placeColumns<1>(s, c0, c1, t); break;
    case 2: placeColumns<2>(s, c0, c1, t); break;
    case 4: placeColumns<4>(s, c0, c1, t); break;
    default: placeColumns<8>(s, c0, c1, t); break;
    }
}

// The stripe placed by column groups on the pool's threads (none but the
// caller's when the read has one thread).
void placeOnPool(const StripePlanes& s, const Target& t, size_t elementWidth)
{
    const size_t nc = t.cols;
    const size_t wanted = std::min<size_t>(poolThreads(), std::max<size_t>(1, nc / 16));
    const size_t per = (nc / wanted + 15) / 16 * 16;  // whole squares of columns
    runParallel(ceilDivide(nc, per),
                [&](size_t g) { placeStripe(s, g * per, std::min(nc, g * per + per), t, elementWidth); });
}

}  // namespace

nitf::Layout singleBandLayout(const nitf::Layout& layout, uint32_t band)
{
    BlockStructure b = blockStructureOf(layout);
    b.mode = 'S';
    b.bands = 1;
    nitf::Layout one = layout;
    one.samplesPerPixel = 1;
    one.offsetStart = layout.offsetStart + static_cast<double>(band) * static_cast<double>(imageDataBytes(b));
    return one;
}

OrderedArray orderedArrayOf(ModuleOutput&& out)
{
    OrderedArray a;
    a.type = *out.type;
    a.order = out.order;
    a.bitsPerSample = out.bitsPerSample;
    a.shape = {1, 1, 1};
    for (size_t d = 0; d < out.shape.size() && d < 3; ++d) a.shape[d] = out.shape[d];
    a.storage = hz::takeStorage(*out.array);
    return a;
}

namespace {

// What a request reads: the kept bands and whether each is read alone.
struct BandPlan {
    std::vector<uint32_t> bands;  // 0-based, in output order
    bool every = true;            // every band, in file order
    bool oneByOne = false;        // mode S: each kept band from its own run of blocks
};

BandPlan bandPlanOf(const OrderedReadRequest& q)
{
    BandPlan p;
    p.bands = q.bands;
    p.every = p.bands.empty();
    for (uint32_t b = 0; p.every && b < static_cast<uint32_t>(q.layout.samplesPerPixel); ++b) p.bands.push_back(b);
    p.oneByOne = !p.every && q.bandsApart;
    return p;
}

ModuleOutput callFor(const OrderedReadRequest& q, const nitf::Layout& layout, const AxisRange& rows)
{
    ModuleOutput out = q.readRegion(layout, rows, q.cols);
    if (q.afterCall) q.afterCall();
    if (q.toNative) swapToNative(out);
    return out;
}

std::vector<ModuleOutput> readStripe(const OrderedReadRequest& q, const BandPlan& p, const AxisRange& rows)
{
    std::vector<ModuleOutput> outputs;
    if (!p.oneByOne) outputs.push_back(callFor(q, q.layout, rows));
    else
        for (uint32_t b : p.bands) outputs.push_back(callFor(q, singleBandLayout(q.layout, b), rows));
    return outputs;
}

// The final array, of the first stripe's class (1-bit output's storage
// kept as bytes of the same size).
hz::Array finalArrayFor(const ModuleOutput& first, OrderedArray& result)
{
    result.type = *first.type;
    result.order = first.order;
    result.bitsPerSample = first.bitsPerSample;
    const size_t dims[3] = {result.shape[0], result.shape[1], result.shape[2]};
    const hzClassID cls = hz::classOf(*first.array);
    return hz::makeNumeric(cls == hzLOGICAL_CLASS ? hzUINT8_CLASS : cls, dims);
}

StripePlanes planesOf(const std::vector<ModuleOutput>& outputs, const BandPlan& p, const AxisStripe& stripe,
                      size_t columns, size_t elementBytes)
{
    StripePlanes planes;
    planes.rows = stripe.range.count();
    planes.firstRow = stripe.firstOutput;
    for (size_t i = 0; i < p.bands.size(); ++i) {
        const auto* data = static_cast<const uint8_t*>(hz::dataOf(*outputs[p.oneByOne ? i : 0].array));
        planes.planes.push_back(p.oneByOne ? data : data + size_t(p.bands[i]) * planes.rows * columns * elementBytes);
    }
    return planes;
}

}  // namespace

OrderedArray readOrdered(const OrderedReadRequest& q)
{
    const BandPlan plan = bandPlanOf(q);
    const size_t nr = q.rows.count(), nc = q.cols.count(), nb = plan.bands.size();
    OrderedArray result;
    result.fortran = q.order == MemoryOrder::Fortran;
    result.shape = q.order == MemoryOrder::Bands ? std::vector<size_t>{nb, nr, nc} : std::vector<size_t>{nr, nc, nb};
    if (q.order == MemoryOrder::Fortran && plan.every) {
        OrderedArray whole = orderedArrayOf(callFor(q, q.layout, q.rows));
        whole.shape = result.shape;
        return whole;
    }
    const size_t width = std::max<size_t>(1, elementBytesForDepth(toField16(q.layout.bitsPerSample)));
    const uint64_t readBands = plan.oneByOne ? nb : static_cast<uint64_t>(q.layout.samplesPerPixel);
    const uint64_t bytesPerRow = uint64_t(nc) * readBands * width;  // of one stripe as read
    const std::vector<AxisStripe> stripes =
        planStripes(q.rows, static_cast<uint64_t>(q.layout.tileHeight), bytesPerRow, q.stripeBytes);
    // The first stripe says the class of the final array. A single stripe
    // is placed by column groups on the pool; otherwise each of the pool's
    // threads reads a stripe on its own instance and places it, so reading
    // and placing overlap, with about one stripe per thread in flight.
    const std::vector<ModuleOutput> first = readStripe(q, plan, stripes[0].range);
    hz::Array final = finalArrayFor(first.front(), result);
    const Target target{static_cast<uint8_t*>(hz::dataOf(*final)), q.order, nr, nc, nb};
    const size_t bytes = result.type.bytes;
    if (stripes.size() == 1) {
        placeOnPool(planesOf(first, plan, stripes[0], nc, bytes), target, bytes);
    } else {
        placeStripe(planesOf(first, plan, stripes[0], nc, bytes), 0, nc, target, bytes);
        runParallel(stripes.size() - 1, [&](size_t i) {
            const AxisStripe& stripe = stripes[i + 1];
            placeStripe(planesOf(readStripe(q, plan, stripe.range), plan, stripe, nc, bytes), 0, nc, target, bytes);
        });
    }
    result.storage = hz::takeStorage(*final);
    return result;
}

}  // namespace velkor_embed
