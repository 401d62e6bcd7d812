// bench/bench_images.cpp
//
// Writing the benchmark's NITF files, building the module's inputs, and
// checking reads against the pattern. The image data is streamed from the
// pattern function straight into the file, so a 200 MB image is never held
// in memory while it is written.
#include "bench/bench_images.h"

#include "embed/inputs.h"
#include "host/layout_contract.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "nitf/writer.h"
#include "reading/block_walk.h"

namespace bench {

// Turns an image description into a file on disk, and a Window into what is needed to call and
// judge a read: output size, module arguments, byte ranges and expected contents. makeBenchImage
// has to come first, because it fills in dataOffset and layout, which layoutInput and rangesRead
// rely on. Positions count from zero throughout, and output row r stands for image row row0 + r *
// incr. No state is kept between calls.
Window wholeImage(const BenchImage& image) { return Window{"whole", 0, image.rows, 0, image.cols, 1, true}; }

// Covers the full image but leaves `whole` false, so the step reaches the module through a region
// input. The name ("every4" for a step of 4) becomes part of the benchmark's name, which the
// summary looks up.
Window decimated(const BenchImage& image, uint32_t incr)
{
    return Window{"every" + std::to_string(incr), 0, image.rows, 0, image.cols, incr, false};
}

// Nothing is clipped to an image here: row0 + size and col0 + size must stay within the image the
// window is used on.
Window window(const std::string& name, uint32_t row0, uint32_t col0, uint32_t size)
{
    return Window{name, row0, size, col0, size, 1, false};
}

BenchImage makeBenchImage(const std::string& dir, const std::string& name, char mode, uint32_t rows, uint32_t cols,
                          uint32_t bands, unsigned bits, uint32_t block)
{
    BenchImage image;
    image.name = name;
    image.path = dir + "/" + name + ".ntf";
    image.mode = mode;
    image.rows = rows;
    image.cols = cols;
    image.bands = bands;
    image.bits = bits;
    image.block = block;

    // The shape and block layout feed both the fixture's offsets and the NITF segment below. The
    // two must agree, or the computed ranges would not match the file.
    const fixture::ImageShape shape{rows, cols, bands, bits};
    fixture::BlockLayout blocks;
    blocks.mode = mode;
    blocks.blockWidth = block;
    blocks.blockHeight = block;
    image.layout = fixture::describeLayout(shape, blocks);

    nitf::ImageToWrite segment;
    segment.rows = rows;
    segment.cols = cols;
    segment.bands = bands;
    segment.nbpp = bits;
    // One-bit samples are declared as bi-level ("B"); every other depth, 12 bits included, as
    // unsigned integers.
    segment.pvtype = bits == 1 ? "B" : "INT";
    segment.irep = bands == 3 ? "RGB" : "MONO";
    segment.imode = mode;
    segment.blockWidth = block;
    segment.blockHeight = block;
    // The length is given before any sample is produced, so the callback below has to write
    // exactly this many bytes.
    segment.data.length = image.layout.totalBytes;
    // shape and blocks are captured by value, so the callback does not depend on this function's
    // locals when the writer runs it.
    segment.data.write = [shape, blocks](std::ostream& out) {
        fixture::encodeImageData(
            shape,
            [bits = shape.bits](uint32_t r, uint32_t c, uint32_t b) { return fixture::patternSample(r, c, b, bits); },
            blocks,
            [&out](const uint8_t* bytes, size_t count) {
                out.write(reinterpret_cast<const char*>(bytes), std::streamsize(count));
            });
    };
    nitf::FileToWrite file;
    file.images.push_back(std::move(segment));
    const nitf::WrittenLayout written = nitf::writeNitf(image.path, file);
    // at() throws if the writer reports no block. Layout offsets count from the image data's
    // start, and rangesRead adds this value to make them file offsets.
    image.dataOffset = written.blockOffsets.at(0);
    return image;
}

// The module's element width for the depth (the published rule).
unsigned elementWidth(unsigned bits)
{
    return static_cast<unsigned>(elementBytesForDepth(static_cast<uint16_t>(bits)));
}

// Rounds up, since the first row is always taken: 10 rows with a step of 4 give (10 + 3) / 4 = 3,
// rows 0, 4 and 8. incr must be at least 1.
uint64_t outputRows(const Window& w) { return (w.rows + w.incr - 1) / w.incr; }
uint64_t outputCols(const Window& w) { return (w.cols + w.incr - 1) / w.incr; }

// The product is taken in 64 bits. A whole 10240 x 10240 one-band image of 12 bits gives 10240 *
// 10240 * 1 * 2 = 209,715,200 bytes.
uint64_t outputBytes(const BenchImage& image, const Window& w)
{
    return outputRows(w) * outputCols(w) * image.bands * elementWidth(image.bits);
}

hz::Array layoutInput(const BenchImage& image)
{
    nitf::Layout l;
    l.filename = image.path;
    l.imageWidth = image.cols;
    l.imageHeight = image.rows;
    l.samplesPerPixel = image.bands;
    l.bitsPerSample = image.bits;
    l.planarConfiguration = std::string(1, image.mode);
    l.offsetStart = double(image.dataOffset);
    l.tileWidth = l.tileHeight = image.block;
    l.pixelType = 1;
    return velkor_embed::layoutInput(l);
}

// Element 0 describes rows and element 1 columns, with stop inclusive: row0 = 256 and rows = 256
// give start 256, stop 511. rows and cols must be at least 1, or the unsigned subtraction wraps.
hz::Array regionInput(const Window& w)
{
    hz::Array s = hz::makeStruct(2, {"start", "incr", "stop"});
    const double starts[2] = {double(w.row0), double(w.col0)};
    const double stops[2] = {double(w.row0 + w.rows - 1), double(w.col0 + w.cols - 1)};
    for (size_t e = 0; e < 2; ++e) {
        hz::setField(*s, e, "start", hz::makeScalar(starts[e]));
        hz::setField(*s, e, "incr", hz::makeScalar(w.incr));
        hz::setField(*s, e, "stop", hz::makeScalar(stops[e]));
    }
    return s;
}

std::vector<std::pair<uint64_t, uint64_t>> rangesRead(const BenchImage& image, const Window& w)
{
    const fixture::DataLayout& l = image.layout;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    // Extends the last range when the new one starts where it ends: (1000, 500) followed by offset
    // 1500, length 500 becomes (1000, 1000). Only the last range is looked at, so merging depends
    // on calls coming in file order.
    auto add = [&](uint64_t offset, uint64_t length) {
        offset += image.dataOffset;
        if (!ranges.empty() && ranges.back().first + ranges.back().second == offset) ranges.back().second += length;
        else ranges.emplace_back(offset, length);
    };
    // Widened before adding, so the sum cannot wrap in 32 bits.
    const uint64_t rowLast = uint64_t(w.row0) + w.rows - 1, colLast = uint64_t(w.col0) + w.cols - 1;
    // The module's own block loop over the blocks meeting the window.
    const BlockGeometry g{l.blockWidth, l.blockHeight, l.bandBlockBytes};
    const BlockSpan rows = blocksMeeting(w.row0, uint32_t(rowLast), l.blockHeight);
    const BlockSpan columns = blocksMeeting(w.col0, uint32_t(colLast), l.blockWidth);
    // Mode S stores one band's blocks after another's, so the blocks are walked once per band to
    // stay in file order. The other modes keep all bands inside a block and need one pass.
    const uint32_t passes = image.mode == 'S' ? image.bands : 1;
    for (uint32_t band = 0; band < passes; ++band)
        forEachBlock(rows, columns, l.blocksAcross, &g, [&](uint32_t, uint32_t firstRow, uint64_t block) {
            if (image.mode == 'S') {
                add(fixture::bandBlockOffset(l, block, band), l.bandBlockBytes);
            } else if (image.mode == 'R') {
                // Only the rows on the row grid are read.
                for (uint32_t r = 0; r < l.blockHeight; ++r) {
                    // firstRow is the block's first image row, so with firstRow = 768 and row0 =
                    // 1000 the first row kept is r = 232. The rowLast test also drops padding rows
                    // below the image in the bottom blocks.
                    const uint64_t row = uint64_t(firstRow) + r;
                    if (row < w.row0 || row > rowLast || (row - w.row0) % w.incr != 0) continue;
                    add(fixture::bandRowOffset(l, block, r, 0), l.bandRowBytes * image.bands);
                }
            } else {
                // Modes B and P take the whole block with all its bands, even when the window
                // covers only a corner of it.
                add(fixture::blockOffset(l, block), l.bandBlockBytes * image.bands);
            }
            return true;
        });
    return ranges;
}

uint64_t bytesRead(const BenchImage& image, const Window& w)
{
    uint64_t total = 0;
    for (const auto& range : rangesRead(image, w)) total += range.second;
    return total;
}

namespace {

// The element the module writes for a stored sample value: whole-byte
// samples keep the file's (big-endian) byte order, packed ones are values.
uint64_t storedElement(uint64_t value, unsigned bits)
{
    // A 16-bit sample 0x0102 lies in the file as 01 02, which a little-endian load sees as 0x0201,
    // the swapped value. A 12-bit sample takes the default branch and is compared unswapped.
    switch (bits) {
    case 8: return value;
    case 16: return __builtin_bswap16(uint16_t(value));
    case 32: return __builtin_bswap32(uint32_t(value));
    case 64: return __builtin_bswap64(value);
    default: return value;
    }
}

}  // namespace

std::string checkOutput(const hzArray& output, const BenchImage& image, const Window& w)
{
    const uint64_t rows = outputRows(w), cols = outputCols(w);
    // The dimension count is tested first, so the indexing that follows stays in bounds. A
    // one-band image must still report three dimensions.
    if (hz::shapeOf(output).size() != 3 || hz::shapeOf(output)[0] != rows || hz::shapeOf(output)[1] != cols ||
        hz::shapeOf(output)[2] != image.bands)
        return "output has the wrong shape";
    const unsigned width = elementWidth(image.bits);
    const auto* bytes = static_cast<const uint8_t*>(hz::dataOf(output));
    // Elements are walked in column-major order, rows fastest and bands slowest: with 2 rows and 3
    // columns, element (1, 2, 0) has index 2 * 2 + 1 = 5.
    uint64_t index = 0;
    for (uint32_t b = 0; b < image.bands; ++b)
        for (uint64_t c = 0; c < cols; ++c)
            for (uint64_t r = 0; r < rows; ++r, ++index) {
                const uint32_t row = uint32_t(w.row0 + r * w.incr), col = uint32_t(w.col0 + c * w.incr);
                const uint64_t expected = storedElement(fixture::patternSample(row, col, b, image.bits), image.bits);
                // Cleared first because only `width` bytes are copied in; the upper bytes must be
                // zero for the comparison.
                uint64_t got = 0;
                std::memcpy(&got, bytes + index * width, width);
                if (got != expected)
                    return "element (" + std::to_string(r) + ", " + std::to_string(c) + ", " + std::to_string(b) +
                           ") holds " + std::to_string(got) + ", expected " + std::to_string(expected);
            }
    return {};
}

}  // namespace bench
