// embed/ordered_read.cpp
//
// See ordered_read.h. A stripe arrives as band planes, each rows x cols with
// rows fastest (the module's order); the copy into the final array is split
// by columns over worker threads. C order goes through a small buffer of
// one square's rows in band-sequential order, so both steps use 16-byte
// transposes and interleave only within cache-resident rows.
// Relies on: host/transpose.h, embed/call.h, embed/inputs.h.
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

// Copies columns [c0, c1) of every plane of a stripe of `stripeRows` rows
// starting at output row `r0`.
template <unsigned W>
void placeColumns(const std::vector<const uint8_t*>& planes, size_t stripeRows, size_t r0, size_t c0, size_t c1,
                  const Target& t)
{
    constexpr size_t T = kSquareSide<W>;
    const size_t nb = planes.size();
    auto src = [&](size_t b, size_t r, size_t c) { return planes[b] + (r + stripeRows * c) * W; };
    if (t.order == MemoryOrder::Fortran) {
        for (size_t b = 0; b < nb; ++b)
            for (size_t c = c0; c < c1; ++c)
                std::memcpy(t.data + ((r0) + t.rows * (c + t.cols * b)) * W, src(b, 0, c), stripeRows * W);
        return;
    }
    // Band-sequential rows of one band: dst(b, r, c) for MemoryOrder::Bands;
    // for C order the rows of a square go to `scratch` first, band by band,
    // a group of columns at a time so the scratch stays in cache whatever
    // the image's width.
    if (c1 - c0 > kPlacedColumns) {
        for (size_t from = c0; from < c1; from += kPlacedColumns)
            placeColumns<W>(planes, stripeRows, r0, from, std::min(c1, from + kPlacedColumns), t);
        return;
    }
    const size_t width = c1 - c0;
    std::vector<uint8_t> scratch(t.order == MemoryOrder::C ? T * nb * width * W : 0);
    for (size_t r = 0; r < stripeRows; r += T) {
        const size_t rowsHere = std::min(T, stripeRows - r);
        for (size_t b = 0; b < nb; ++b) {
            auto dstRow = [&](size_t rr) -> uint8_t* {  // start of column c0 of row r + rr of band b
                if (t.order == MemoryOrder::Bands) return t.data + ((b * t.rows + r0 + r + rr) * t.cols + c0) * W;
                return scratch.data() + ((rr * nb + b) * width) * W;
            };
            size_t c = c0;
            if (rowsHere == T) {
                for (; c + T <= c1; c += T) {
                    const uint8_t* rows[T];
                    for (size_t j = 0; j < T; ++j) rows[j] = src(b, r, c + j);  // column c + j, rows r..r+T-1
                    transposeSquare<W>(rows, 0, [&](unsigned j) { return dstRow(j) + (c - c0) * W; });
                }
            }
            for (; c < c1; ++c)
                for (size_t rr = 0; rr < rowsHere; ++rr) std::memcpy(dstRow(rr) + (c - c0) * W, src(b, r + rr, c), W);
        }
        if (t.order != MemoryOrder::C) continue;
        for (size_t rr = 0; rr < rowsHere; ++rr) {
            uint8_t* out = t.data + ((r0 + r + rr) * t.cols + c0) * nb * W;
            const uint8_t* in = scratch.data() + rr * nb * width * W;
            for (size_t c = 0; c < width; ++c)
                for (size_t b = 0; b < nb; ++b) std::memcpy(out + (c * nb + b) * W, in + (b * width + c) * W, W);
        }
    }
}

void placeStripe(const std::vector<const uint8_t*>& planes, size_t stripeRows, size_t r0, size_t c0, size_t c1,
                 const Target& t, size_t width)
{
    switch (width) {
    case 1: placeColumns<1>(planes, stripeRows, r0, c0, c1, t); break;
    case 2: placeColumns<2>(planes, stripeRows, r0, c0, c1, t); break;
    case 4: placeColumns<4>(planes, stripeRows, r0, c0, c1, t); break;
    default: placeColumns<8>(planes, stripeRows, r0, c0, c1, t); break;
    }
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

OrderedArray readOrdered(const OrderedReadRequest& q)
{
    const auto allBands = static_cast<uint32_t>(q.layout.samplesPerPixel);
    std::vector<uint32_t> bands = q.bands;
    const bool everyBand = bands.empty();
    if (everyBand)
        for (uint32_t b = 0; b < allBands; ++b) bands.push_back(b);
    const bool bandByBand = !everyBand && q.layout.planarConfiguration == "S" && !q.inBlockRuns;

    auto callFor = [&](const nitf::Layout& layout, const AxisRange& rows) {
        ModuleOutput out = readLayoutRegion(layout, q.inBlockRuns, rows, q.cols, q.stored);
        if (q.afterCall) q.afterCall();
        if (q.toNative) swapToNative(out);
        return out;
    };

    const size_t nr = q.rows.count(), nc = q.cols.count(), nb = bands.size();
    OrderedArray result;
    result.fortran = q.order == MemoryOrder::Fortran;
    result.shape = q.order == MemoryOrder::Bands ? std::vector<size_t>{nb, nr, nc} : std::vector<size_t>{nr, nc, nb};
    if (q.order == MemoryOrder::Fortran && everyBand) {
        ModuleOutput out = callFor(q.layout, q.rows);
        result.type = *out.type;
        result.order = out.order;
        result.bitsPerSample = out.bitsPerSample;
        result.storage = hz::takeStorage(*out.array);
        return result;
    }

    const size_t width = std::max<size_t>(1, elementBytesForDepth(toField16(q.layout.bitsPerSample)));
    const uint64_t bytesPerRow = uint64_t(nc) * (bandByBand ? nb : allBands) * width;  // of one stripe as read
    const std::vector<AxisStripe> stripes =
        planStripes(q.rows, static_cast<uint64_t>(q.layout.tileHeight), bytesPerRow, q.stripeBytes);
    hz::Array final;
    Target target;
    for (const AxisStripe& stripe : stripes) {
        std::vector<ModuleOutput> outputs;
        if (bandByBand) {
            for (uint32_t b : bands) outputs.push_back(callFor(singleBandLayout(q.layout, b), stripe.range));
        } else {
            outputs.push_back(callFor(q.layout, stripe.range));
        }
        if (!final) {
            const ModuleOutput& first = outputs.front();
            result.type = *first.type;
            result.order = first.order;
            result.bitsPerSample = first.bitsPerSample;
            const size_t dims[3] = {result.shape[0], result.shape[1], result.shape[2]};
            // Only the storage is kept, so 1-bit (logical) output goes into bytes of the same size.
            const hzClassID cls = hz::classOf(*first.array);
            final = hz::makeNumeric(cls == hzLOGICAL_CLASS ? hzUINT8_CLASS : cls, dims);
            target = {static_cast<uint8_t*>(hz::dataOf(*final)), q.order, nr, nc, nb};
        }
        const size_t stripeRows = stripe.range.count();
        std::vector<const uint8_t*> planes;
        for (size_t i = 0; i < nb; ++i) {
            if (bandByBand) planes.push_back(static_cast<const uint8_t*>(hz::dataOf(*outputs[i].array)));
            else
                planes.push_back(static_cast<const uint8_t*>(hz::dataOf(*outputs[0].array)) +
                                 size_t(bands[i]) * stripeRows * nc * result.type.bytes);
        }
        // The stripe is placed by column groups on the pool's threads (none
        // but the caller's when the read has one thread).
        const size_t wanted = std::min<size_t>(poolThreads(), std::max<size_t>(1, nc / 16));
        const size_t per = (nc / wanted + 15) / 16 * 16;  // whole squares of columns
        runParallel(ceilDivide(nc, per), [&](size_t g) {
            const size_t c0 = g * per;
            placeStripe(planes, stripeRows, stripe.firstOutput, c0, std::min(nc, c0 + per), target, result.type.bytes);
        });
    }
    result.storage = hz::takeStorage(*final);
    return result;
}

}  // namespace velkor_embed
