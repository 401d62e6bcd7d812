// geo/level_windows.cpp
//
// See level_windows.h. The module's output is column-major (rows fastest,
// then columns, then bands); it is moved into pixel-interleaved rows by
// 16-byte squares transposed in registers (host/transpose.h).
#include "geo/level_windows.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "embed/block_runs.h"
#include "embed/call.h"
#include "embed/pool.h"
#include "embed/row_major_read.h"
#include "geo/tiff_io.h"
#include "host/transpose.h"
#include "runtime/host_runtime.h"

namespace velkor_embed::geotiff {
namespace {

// Column-major planes (rows x cols, every band of the image) to pixel-
// interleaved rows of the chosen bands at `dst`, rows `dstStride` apart:
// squares of 16 bytes a side transposed into band-sequential rows (a few
// rows at a time, so they stay in cache), then interleaved.
template <unsigned E>
void gatherFortran(const uint8_t* src, uint8_t* dst, size_t dstStride, size_t rows, size_t cols, const uint32_t* bands,
                   size_t nb)
{
    constexpr size_t T = kSquareSide<E>;
    std::vector<uint8_t> scratch(T * nb * cols * E);
    for (size_t r = 0; r < rows; r += T) {
        const size_t here = std::min(T, rows - r);
        for (size_t ob = 0; ob < nb; ++ob) {
            const uint8_t* plane = src + size_t(bands[ob]) * rows * cols * E;
            auto rowOf = [&](size_t rr) { return scratch.data() + (rr * nb + ob) * cols * E; };
            size_t c = 0;
            if (here == T)
                for (; c + T <= cols; c += T) {
                    const uint8_t* columns[T];
                    for (size_t j = 0; j < T; ++j) columns[j] = plane + ((c + j) * rows + r) * E;
                    transposeSquare<E>(columns, 0, [&](unsigned j) { return rowOf(j) + c * E; });
                }
            for (; c < cols; ++c)
                for (size_t rr = 0; rr < here; ++rr) std::memcpy(rowOf(rr) + c * E, plane + (c * rows + r + rr) * E, E);
        }
        for (size_t rr = 0; rr < here; ++rr) {
            uint8_t* out = dst + (r + rr) * dstStride;
            const uint8_t* in = scratch.data() + rr * nb * cols * E;
            if (nb == 1) {
                std::memcpy(out, in, cols * E);
                continue;
            }
            for (size_t c = 0; c < cols; ++c)
                for (size_t b = 0; b < nb; ++b) std::memcpy(out + (c * nb + b) * E, in + (b * cols + c) * E, E);
        }
    }
}

void fortranToInterleaved(const uint8_t* src, uint8_t* dst, size_t dstStride, size_t rows, size_t cols,
                          const uint32_t* bands, size_t nb, size_t e)
{
    switch (e) {
    case 1: gatherFortran<1>(src, dst, dstStride, rows, cols, bands, nb); break;
    case 2: gatherFortran<2>(src, dst, dstStride, rows, cols, bands, nb); break;
    case 4: gatherFortran<4>(src, dst, dstStride, rows, cols, bands, nb); break;
    default: gatherFortran<8>(src, dst, dstStride, rows, cols, bands, nb); break;
    }
}

// Complex samples of rows `r` x columns `c` of the image, through the
// source's complex read (order C, every complex band), the chosen bands
// copied into pixel-interleaved rows at `out`.
void readComplexRegion(const Plan& p, const AxisRange& r, const AxisRange& c, const uint32_t* bands, size_t nb,
                       uint8_t* out, size_t outStride)
{
    const GeoTiffSource& s = *p.source;
    const OrderedArray a = s.complexRead(r, c);
    if (s.afterRead) s.afterRead();
    const size_t e = p.format.bytes, rows = r.count(), cols = c.count();
    if (!a.complex || 2 * a.type.bytes != e || a.fortran || a.shape.size() != 3 || a.shape[0] != rows ||
        a.shape[1] != cols || a.shape[2] != p.imageBands)
        fail("a complex window came back with another shape or element type");
    const auto* from = static_cast<const uint8_t*>(a.storage.data());
    const size_t inPixel = p.imageBands * e;
    bool everyBand = nb == p.imageBands;
    for (size_t b = 0; b < nb && everyBand; ++b) everyBand = bands[b] == b;
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t* in = from + y * cols * inPixel;
        uint8_t* to = out + y * outStride;
        if (everyBand) {
            std::memcpy(to, in, cols * inPixel);
            continue;
        }
        for (size_t x = 0; x < cols; ++x)
            for (size_t b = 0; b < nb; ++b) std::memcpy(to + (x * nb + b) * e, in + x * inPixel + bands[b] * e, e);
    }
}

// Rows [y0, y0 + rows) x columns [c0, c0 + cols) of level `level`, read
// from the module into `out` (pixel-interleaved, rows `outStride` apart).
// Level k takes every 2^k-th row and column of the chip: the chip itself
// for level 0, and exactly a nearest overview (the top-left pixel of each
// 2 x 2) for the others, since a level's size is the previous one's halved,
// rounded up.
// The layout to read rows x cols of an uncompressed image without block
// runs, in steps of one, from the file's rows (embed/row_major_read.h);
// empty when the module reads them.
std::optional<nitf::Layout> rowMajorLayout(const GeoTiffSource& s, const AxisRange& r, const AxisRange& c)
{
    if (r.incr != 1 || c.incr != 1 || nitf::hasCodec(*s.image) || nitf::readsInBlockRuns(*s.image)) return {};
    nitf::Layout layout = nitf::layoutFor(s.path, *s.image);
    if (!readsRowMajor(layout, r, c, MemoryOrder::C)) return {};
    return layout;
}

void readModuleRegion(const Plan& p, size_t level, uint32_t y0, uint32_t rows, uint32_t c0, uint32_t cols,
                      const uint32_t* bands, size_t nb, uint8_t* out, size_t outStride)
{
    const GeoTiffSource& s = *p.source;
    auto axis = [level](const AxisRange& chip, uint32_t first, uint32_t count) {
        const uint64_t incr = uint64_t(chip.incr) << level;
        return AxisRange{static_cast<uint32_t>(chip.start + first * incr), count > 1 ? static_cast<uint32_t>(incr) : 1,
                         static_cast<uint32_t>(chip.start + (first + uint64_t(count) - 1) * incr)};
    };
    const AxisRange r = axis(s.rows, y0, rows), c = axis(s.cols, c0, cols);
    if (s.complexRead) {
        readComplexRegion(p, r, c, bands, nb, out, outStride);
        return;
    }
    if (std::optional<nitf::Layout> layout = rowMajorLayout(s, r, c)) {
        // Pixel rows straight from the file's rows, into the window.
        RowMajorRead direct;
        direct.layout = *layout;
        direct.rows = r;
        direct.cols = c;
        direct.bands.assign(bands, bands + nb);
        direct.into = out;
        direct.intoRowBytes = outStride;
        direct.intoBytes = (rows - 1) * outStride + size_t(cols) * nb * p.format.bytes;
        readRowMajor(direct);
        if (s.afterRead) s.afterRead();
        return;
    }
    ModuleOutput read;
    {
        InstanceLease lease = borrowInstance();
        ModuleCalls calls;
        calls.module = &lease.module();
        read = readSegmentRegion(s.path, *s.image, r, c, calls);
    }
    if (s.afterRead) s.afterRead();
    if (!read.type || read.type->bytes != p.format.bytes) fail("a strip came back with another element type");
    hz::Storage storage = hz::takeStorage(*read.array);
    if (p.format.bytes > 1 && read.order != nativeByteOrder())
        swapElementBytes(storage.data(), storage.bytes() / p.format.bytes, p.format.bytes);
    fortranToInterleaved(static_cast<const uint8_t*>(storage.data()), out, outStride, rows, cols, bands, nb,
                         p.format.bytes);
}

}  // namespace

WindowGrid windowGridOf(const Level& l, uint32_t tile, uint32_t bands, size_t sampleBytes, bool planar, size_t threads,
                        uint64_t budget)
{
    const uint32_t groups =
        std::min<uint32_t>(l.tilesAcross, static_cast<uint32_t>((4 * threads + l.tilesDown - 1) / l.tilesDown));
    WindowGrid g;
    g.groupTiles = (l.tilesAcross + groups - 1) / groups;
    const uint64_t tileOfEveryBand = uint64_t(tile) * tile * bands * sampleBytes;
    const uint64_t fit = std::max<uint64_t>(1, budget / std::max<uint64_t>(1, tileOfEveryBand));
    g.groupTiles = static_cast<uint32_t>(std::min<uint64_t>(g.groupTiles, fit));
    g.groupBands = bands;
    if (planar && tileOfEveryBand > budget) {
        const uint64_t plane = uint64_t(tile) * tile * sampleBytes;
        g.groupBands = static_cast<uint32_t>(std::clamp<uint64_t>(budget / plane, 1, bands));
    }
    g.groupCount = (l.tilesAcross + g.groupTiles - 1) / g.groupTiles;
    g.bandGroupCount = (bands + g.groupBands - 1) / g.groupBands;
    g.count = size_t(l.tilesDown) * g.groupCount * g.bandGroupCount;
    return g;
}

WindowPlace placeOf(const Level& l, const WindowGrid& g, uint32_t tile, uint32_t bands, size_t i)
{
    WindowPlace at;
    const size_t perStrip = size_t(g.groupCount) * g.bandGroupCount;
    at.strip = static_cast<uint32_t>(i / perStrip);
    const size_t inStrip = i % perStrip;
    at.tileCol = static_cast<uint32_t>(inStrip / g.bandGroupCount) * g.groupTiles;
    at.firstBand = static_cast<uint32_t>(inStrip % g.bandGroupCount) * g.groupBands;
    at.bandCount = std::min(g.groupBands, bands - at.firstBand);
    at.y0 = at.strip * tile, at.rows = std::min(tile, l.height - at.y0);
    at.c0 = at.tileCol * tile, at.cols = std::min(g.groupTiles * tile, l.width - at.c0);
    return at;
}

PixelWindow readLevelWindow(const Plan& p, const LevelSource& s, const WindowPlace& at, std::vector<uint8_t>& pixels)
{
    const size_t e = p.format.bytes;
    const size_t rowBytes = size_t(at.cols) * at.bandCount * e;
    pixels.resize(rowBytes * at.rows);
    if (s.spill < 0) {
        // Each module call returns every band of the image: slices of rows (and columns) keep it in budget.
        const uint64_t pixel = uint64_t(p.imageBands) * e;
        const uint32_t sliceCols = static_cast<uint32_t>(std::clamp<uint64_t>(kWindowBytes / pixel, 1, at.cols));
        const uint32_t sliceRows =
            static_cast<uint32_t>(std::clamp<uint64_t>(kWindowBytes / (pixel * sliceCols), 1, at.rows));
        const uint32_t* bands = p.bands.data() + at.firstBand;
        for (uint32_t y = 0; y < at.rows; y += sliceRows)
            for (uint32_t x = 0; x < at.cols; x += sliceCols) {
                const uint32_t rows = std::min(sliceRows, at.rows - y), cols = std::min(sliceCols, at.cols - x);
                readModuleRegion(p, s.level, at.y0 + y, rows, at.c0 + x, cols, bands, at.bandCount,
                                 pixels.data() + y * rowBytes + size_t(x) * at.bandCount * e, rowBytes);
            }
        return {pixels.data(), rowBytes, at.rows, at.cols};
    }
    // A spill holds every output band of every pixel of its level.
    const size_t pixel = p.bands.size() * e;
    const uint64_t levelRow = uint64_t(p.levels[s.level].width) * pixel;
    if (at.bandCount == p.bands.size()) {
        for (uint32_t y = 0; y < at.rows; ++y)
            readAt(s.spill, pixels.data() + y * rowBytes, rowBytes, (at.y0 + y) * levelRow + at.c0 * pixel);
        return {pixels.data(), rowBytes, at.rows, at.cols};
    }
    std::vector<uint8_t> row(size_t(at.cols) * pixel);
    for (uint32_t y = 0; y < at.rows; ++y) {
        readAt(s.spill, row.data(), row.size(), (at.y0 + y) * levelRow + at.c0 * pixel);
        for (uint32_t x = 0; x < at.cols; ++x)
            std::memcpy(pixels.data() + y * rowBytes + size_t(x) * at.bandCount * e,
                        row.data() + x * pixel + size_t(at.firstBand) * e, at.bandCount * e);
    }
    return {pixels.data(), rowBytes, at.rows, at.cols};
}

}  // namespace velkor_embed::geotiff
