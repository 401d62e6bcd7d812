// tests/codec/bilevel_test.cpp
//
// Bi-level images (IC C1, M1) whose blocks libtiff's CCITT encoder makes
// here, one- and two-dimensionally coded, placed in NITF files by the
// project's writer: every read (whole, windows, steps, orders) equals the
// same read of an uncompressed 1-bit copy of the image, and the image's
// own bits. Damaged blocks and masks fail with their identifiers, the
// image and the block named, and nothing printed by libtiff.
// A reader would get wrong: an omitted M1 block reads as the mask's pad
// code, so the uncompressed copy holds that value in that block.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codec/bilevel_stream.h"
#include "codec/jpeg_stream.h"
#include "embed/segment_read.h"
#include "host/identified_error.h"
#include "nitf/writer.h"

namespace {

using velkor_embed::AxisPick;
using velkor_embed::SegmentRead;

// A file of this process in the test's temporary folder (ctest runs the
// tests of this binary side by side, each in its own process).
std::string scratchPath(const std::string& name)
{
    return ::testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name;
}

// Removes the test's files however it ends.
struct ScratchFiles {
    ~ScratchFiles()
    {
        for (const char* name : {"velkor_bilevel.ntf", "velkor_bilevel_plain.ntf", "velkor_bilevel_bad.ntf"})
            std::filesystem::remove(scratchPath(name));
    }
};

// 0/1 samples, rows top to bottom.
struct Bits {
    uint32_t rows = 0, cols = 0;
    std::vector<uint8_t> v;
    uint8_t at(uint32_t y, uint32_t x) const { return v[size_t(y) * cols + x]; }
};

// Shapes with long runs and single pixels, so both coding modes meet every kind of code.
Bits sceneOf(uint32_t rows, uint32_t cols)
{
    Bits b{rows, cols, std::vector<uint8_t>(size_t(rows) * cols)};
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x) {
            const int dx = int(x) - int(cols / 3), dy = int(y) - int(rows / 2);
            const bool disc = dx * dx + dy * dy < int(rows * cols / 8);
            const bool stripes = (x / 5 + y / 7) % 3 == 0;
            const bool speck = (x * 2654435761u ^ y * 40503u) % 29 == 0;
            b.v[size_t(y) * cols + x] = uint8_t(disc ^ stripes ^ speck);
        }
    return b;
}

// The block at (blockRow, blockCol), samples past the image's edges 0.
Bits blockOf(const Bits& image, uint32_t blockRows, uint32_t blockCols, uint32_t blockRow, uint32_t blockCol)
{
    Bits b{blockRows, blockCols, std::vector<uint8_t>(size_t(blockRows) * blockCols)};
    for (uint32_t y = 0; y < blockRows; ++y)
        for (uint32_t x = 0; x < blockCols; ++x) {
            const uint32_t iy = blockRow * blockRows + y, ix = blockCol * blockCols + x;
            if (iy < image.rows && ix < image.cols) b.v[size_t(y) * blockCols + x] = image.at(iy, ix);
        }
    return b;
}

// k 1: one-dimensional; 2 or 4: two-dimensional with that K (libtiff takes
// K from the vertical resolution: 4 above 150 dpi).
std::vector<uint8_t> encodeCcitt(const Bits& b, int k)
{
    const std::string path = scratchPath("velkor_bilevel_block.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, b.cols);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, b.rows);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, b.rows);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, k == 4 ? 196.0 : 98.0);
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, k > 1 ? uint32_t(GROUP3OPT_2DENCODING) : 0u);
    const size_t rowBytes = (b.cols + 7) / 8;
    std::vector<uint8_t> packed(rowBytes * b.rows);
    for (uint32_t y = 0; y < b.rows; ++y)
        for (uint32_t x = 0; x < b.cols; ++x)
            if (b.at(y, x)) packed[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, packed.data(), tmsize_t(packed.size())), tmsize_t(packed.size()));
    TIFFClose(t);
    t = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(t, nullptr);
    std::vector<uint8_t> stream(TIFFRawStripSize(t, 0));
    stream.resize(size_t(TIFFReadRawStrip(t, 0, stream.data(), tmsize_t(stream.size()))));
    TIFFClose(t);
    std::filesystem::remove(path);
    return stream;
}

// One NITF image: C1 (one block) or M1 (block records, blocks stored
// last first so the records matter), `omitted` blocks left out and read
// as `padCode`; or the uncompressed NC copy with those blocks holding it.
struct Fixture {
    Bits image;
    uint32_t blockRows = 0, blockCols = 0;
    int k = 1;
    std::vector<uint32_t> omitted;
    uint8_t padCode = 1;
    uint32_t across() const { return (image.cols + blockCols - 1) / blockCols; }
    uint32_t down() const { return (image.rows + blockRows - 1) / blockRows; }
    bool isOmitted(uint32_t n) const { return std::find(omitted.begin(), omitted.end(), n) != omitted.end(); }
};

const char* comratOf(int k) { return k == 1 ? "1D  " : k == 2 ? "2DS " : "2DH "; }

nitf::ImageToWrite imageOf(const Fixture& f, const std::string& ic, std::vector<uint8_t> data)
{
    nitf::ImageToWrite w;
    w.rows = f.image.rows, w.cols = f.image.cols, w.nbpp = 1, w.pvtype = "B";
    w.blockWidth = f.blockCols, w.blockHeight = f.blockRows;
    w.ic = ic;
    w.comrat = comratOf(f.k);
    w.data = nitf::ImageData::fromBytes(std::move(data));
    return w;
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// The M1 image data: the mask table, then the blocks. `edit` may change
// the streams (index = block number) before they are placed.
std::vector<uint8_t> maskedData(const Fixture& f,
                                const std::function<void(size_t, std::vector<uint8_t>&)>& edit = nullptr)
{
    const uint32_t count = f.across() * f.down();
    std::vector<std::vector<uint8_t>> streams(count);
    for (uint32_t n = 0; n < count; ++n) {
        if (f.isOmitted(n)) continue;
        streams[n] = encodeCcitt(blockOf(f.image, f.blockRows, f.blockCols, n / f.across(), n % f.across()), f.k);
        if (edit) edit(n, streams[n]);
    }
    std::vector<uint8_t> out;
    put32(out, 10 + 1 + 4 * count);                               // IMDATOFF
    for (const uint8_t b : {0, 4, 0, 0, 0, 1}) out.push_back(b);  // BMRLNTH 4, TMRLNTH 0, TPXCDLNTH 1
    out.push_back(f.padCode);                                     // TPXCD
    std::vector<uint32_t> offsets(count, 0xFFFFFFFF);
    uint32_t at = 0;
    for (uint32_t n = count; n-- > 0;)
        if (!f.isOmitted(n)) offsets[n] = at, at += uint32_t(streams[n].size());
    for (uint32_t o : offsets) put32(out, o);
    for (uint32_t n = count; n-- > 0;) out.insert(out.end(), streams[n].begin(), streams[n].end());
    return out;
}

std::string written(const nitf::ImageToWrite& image, const std::string& name)
{
    nitf::FileToWrite file;
    file.images.push_back(image);
    const std::string path = scratchPath(name);
    nitf::writeNitf(path, file);
    return path;
}

std::string compressedFile(const Fixture& f)
{
    if (f.across() * f.down() == 1) {
        const bool masked = !f.omitted.empty();
        return written(imageOf(f, masked ? "M1" : "C1", masked ? maskedData(f) : encodeCcitt(f.image, f.k)),
                       "velkor_bilevel.ntf");
    }
    return written(imageOf(f, "M1", maskedData(f)), "velkor_bilevel.ntf");
}

// NC, NBPP 1: each block one continuous bit stream, most significant bit first.
std::string uncompressedCopy(const Fixture& f)
{
    std::vector<uint8_t> data;
    for (uint32_t n = 0; n < f.across() * f.down(); ++n) {
        Bits b = blockOf(f.image, f.blockRows, f.blockCols, n / f.across(), n % f.across());
        if (f.isOmitted(n)) std::fill(b.v.begin(), b.v.end(), uint8_t(f.padCode != 0));
        std::vector<uint8_t> packed((b.v.size() + 7) / 8);
        for (size_t i = 0; i < b.v.size(); ++i)
            if (b.v[i]) packed[i / 8] |= uint8_t(0x80 >> (i % 8));
        data.insert(data.end(), packed.begin(), packed.end());
    }
    return written(imageOf(f, "NC", data), "velkor_bilevel_plain.ntf");
}

std::vector<uint8_t> readBytes(const std::string& path, const SegmentRead& q)
{
    const velkor_embed::OrderedArray a = velkor_embed::readSegment(velkor_embed::openSegment(path, 1), q);
    const auto* p = static_cast<const uint8_t*>(a.storage.data());
    return std::vector<uint8_t>(p, p + a.storage.bytes());
}

TEST(Bilevel, ReadsEqualAnUncompressedCopy)
{
    const ScratchFiles scratch;
    const struct {
        const char* story;
        Fixture f;
    } cases[] = {
        {"C1, one block, 1D, width not a multiple of 8", {sceneOf(37, 53), 37, 53, 1, {}}},
        {"C1, one block, 2D with K = 2", {sceneOf(64, 64), 64, 64, 2, {}}},
        {"M1, 2 x 3 blocks with edge blocks, 2D with K = 4", {sceneOf(45, 100), 24, 40, 4, {}}},
        {"M1, 3 x 4 blocks of 16, one omitted (pad 1), 1D", {sceneOf(40, 50), 16, 16, 1, {5}}},
        {"M1, narrow odd blocks, two omitted (pad 0), 2D", {sceneOf(30, 41), 13, 21, 2, {0, 4}, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        const Fixture& f = c.f;
        const std::string compressed = compressedFile(f), plain = uncompressedCopy(f);
        SegmentRead whole;
        whole.rows = {0, 1, f.image.rows};
        whole.cols = {0, 1, f.image.cols};
        const std::vector<uint8_t> all = readBytes(compressed, whole);
        ASSERT_EQ(all.size(), size_t(f.image.rows) * f.image.cols);
        for (uint32_t x = 0; x < f.image.cols; ++x)
            for (uint32_t y = 0; y < f.image.rows; ++y) {
                const uint32_t n = (y / f.blockRows) * f.across() + x / f.blockCols;
                const uint8_t want = f.isOmitted(n) ? uint8_t(f.padCode != 0) : f.image.at(y, x);
                ASSERT_EQ(all[y + size_t(f.image.rows) * x], want) << y << "," << x;
            }
        const AxisPick rowPicks[] = {{0, 1, f.image.rows}, {3, 1, f.image.rows / 2}, {1, 4, f.image.rows / 4}};
        const AxisPick colPicks[] = {{0, 1, f.image.cols}, {f.image.cols - 9, 1, 9}, {2, 3, f.image.cols / 3}};
        for (const AxisPick& rows : rowPicks)
            for (const AxisPick& cols : colPicks)
                for (const auto order : {velkor_embed::MemoryOrder::Fortran, velkor_embed::MemoryOrder::C}) {
                    SegmentRead q;
                    q.rows = rows, q.cols = cols, q.order = order;
                    ASSERT_EQ(readBytes(compressed, q), readBytes(plain, q))
                        << rows.start << "+" << rows.step << " x" << rows.count << ", " << cols.start << "+"
                        << cols.step << " x" << cols.count;
                }
    }
}

// The error a read of `path` raises, with what libtiff printed meanwhile.
struct Failure {
    std::string identifier, message, printed;
};

// The whole image is read, or with `cornerOnly` its first pixel.
Failure failureOf(const std::string& path, bool cornerOnly)
{
    Failure out;
    testing::internal::CaptureStderr();
    try {
        const velkor_embed::OpenedSegment s = velkor_embed::openSegment(path, 1);
        SegmentRead q;
        q.rows = {0, 1, cornerOnly ? 1 : s.image().nrows};
        q.cols = {0, 1, cornerOnly ? 1 : s.image().ncols};
        velkor_embed::readSegment(s, q);
    } catch (const velkor::IdentifiedError& e) {
        out.identifier = e.identifier, out.message = e.what();
    }
    out.printed = testing::internal::GetCapturedStderr();
    return out;
}

TEST(Bilevel, BadBlocksAndMasksAreNamedErrors)
{
    const ScratchFiles scratch;
    const Fixture grid{sceneOf(40, 50), 16, 16, 2, {}};
    const auto damaged = [&grid](size_t block, const std::function<void(std::vector<uint8_t>&)>& change) {
        return written(imageOf(grid, "M1",
                               maskedData(grid,
                                          [&](size_t n, std::vector<uint8_t>& s) {
                                              if (n == block) change(s);
                                          })),
                       "velkor_bilevel_bad.ntf");
    };
    std::vector<uint8_t> masked = maskedData(grid);
    const auto withRecord = [&](uint32_t block, uint32_t value) {
        std::vector<uint8_t> d = masked;
        for (int i = 0; i < 4; ++i) d[11 + 4 * block + i] = uint8_t(value >> (24 - 8 * i));
        return written(imageOf(grid, "M1", d), "velkor_bilevel_bad.ntf");
    };
    const Fixture wideC1{sceneOf(40, 50), 40, 25, 1, {}};
    // A header claiming a block of 3.6 G samples over a stream of a few hundred bytes.
    Fixture huge{Bits{60000, 60000, {}}, 0, 0, 2, {}};  // blocks of 0000: the whole image
    const struct {
        const char* story;
        std::function<std::string()> file;
        const char* identifier;
        const char* named;
        bool cornerOnly = false;
    } cases[] = {
        {"a block whose codes are garbage",
         [&] { return damaged(3, [](std::vector<uint8_t>& s) { std::fill(s.begin() + 2, s.end(), 0x5A); }); },
         "codec:badBilevel", "image 1, bi-level block 3: "},
        {"a block cut inside a code",
         [&] { return damaged(7, [](std::vector<uint8_t>& s) { s.resize(s.size() / 3); }); }, "codec:badBilevel",
         "image 1, bi-level block 7: "},
        {"a block coding 10 of its 16 rows",
         [&] {
             return damaged(4, [&grid](std::vector<uint8_t>& s) {
                 Bits shorter = blockOf(grid.image, 10, 16, 0, 1);
                 s = encodeCcitt(shorter, grid.k);
             });
         },
         "codec:badBilevel", "image 1, bi-level block 4: "},
        {"a block record outside the image data", [&] { return withRecord(2, 1u << 30); }, "nitf:badMask",
         "records block 2 at 1073741824"},
        {"several blocks without block records",
         [&] {
             std::vector<uint8_t> d = masked;
             d[5] = 0;  // BMRLNTH 0
             return written(imageOf(grid, "M1", d), "velkor_bilevel_bad.ntf");
         },
         "nitf:badMask", "without block records"},
        {"C1 with two blocks",
         [&] {
             std::vector<uint8_t> s = encodeCcitt(blockOf(wideC1.image, 40, 25, 0, 0), 1);
             return written(imageOf(wideC1, "C1", s), "velkor_bilevel_bad.ntf");
         },
         "nitf:compressed", "velkor reads C1 images of one block"},
        {"a COMRAT that names no bi-level coding",
         [&] {
             nitf::ImageToWrite w = imageOf(grid, "M1", masked);
             w.comrat = "00.5";
             return written(w, "velkor_bilevel_bad.ntf");
         },
         "nitf:compressed", "COMRAT = '00.5'"},
        {"a block of more rows than its stream can code, refused before its samples are allocated",
         [&] { return written(imageOf(huge, "C1", encodeCcitt(grid.image, 2)), "velkor_bilevel_bad.ntf"); },
         "codec:badBilevel", "image 1, bi-level block 0: a stream of ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        const Failure f = failureOf(c.file(), c.cornerOnly);
        EXPECT_EQ(f.identifier, c.identifier) << f.message;
        EXPECT_NE(f.message.find(c.named), std::string::npos) << f.message;
        EXPECT_EQ(f.message.find('\n'), std::string::npos) << f.message;
        EXPECT_EQ(f.printed, "");
    }
}

}  // namespace
