// tests/codec/block_order_test.cpp
//
// Block orders GDAL does not write: a 3-band C3 image in IMODE S (one
// single-component stream per band-block, band after band), an M3 image
// whose mask omits a block and stores the others in reverse, with a pad
// pixel code, and one block of RGB without subsampled components, cut at
// its restart markers into slices that several threads place at once. The
// streams are made here with libjpeg's encoder; the oracle is libjpeg's
// own decode of each stream, placed by hand.
// A reader would get wrong: in IMODE S a band choice decodes every band's
// streams of the blocks the window meets (and no others), then keeps the
// chosen band.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "codec/compressed_read.h"
#include "embed/segment_read.h"
#include "nitf/writer.h"

namespace {

constexpr uint32_t kBlock = 32;

// A side x side stream of `pixels` (row-major, `components` interleaved),
// grey or RGB: the encoder's defaults, or with no component subsampled and
// a restart marker after every row of MCUs.
std::vector<uint8_t> encode(const std::vector<uint8_t>& pixels, uint32_t side, int components, bool restartsUnsampled)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = c.image_height = side;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    if (restartsUnsampled) {
        for (int k = 0; k < components; ++k) c.comp_info[k].h_samp_factor = c.comp_info[k].v_samp_factor = 1;
        c.restart_in_rows = 1;
    }
    jpeg_start_compress(&c, TRUE);
    for (uint32_t y = 0; y < side; ++y) {
        JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + size_t(y) * side * components;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// libjpeg's own decode of a side x side stream (row-major, components interleaved).
std::vector<uint8_t> decode(const std::vector<uint8_t>& stream, uint32_t side, int components)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, stream.data(), stream.size());
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    std::vector<uint8_t> out(size_t(side) * side * components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.data() + size_t(d.output_scanline) * side * components;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

std::vector<uint8_t> encodeGray(uint32_t seed)
{
    std::vector<uint8_t> pixels(size_t(kBlock) * kBlock);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * (seed + 3) + seed * 40) & 0xFF);
    return encode(pixels, kBlock, 1, false);
}

std::vector<uint8_t> decodeGray(const std::vector<uint8_t>& stream) { return decode(stream, kBlock, 1); }

void append(std::vector<uint8_t>& to, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) to.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::string written(const nitf::ImageToWrite& image, const std::string& name)
{
    nitf::FileToWrite f;
    f.images.push_back(image);
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    nitf::writeNitf(path, f);
    return path;
}

// rows x cols x bands, column-major, as the read gives it.
uint8_t at(const velkor_embed::OrderedArray& a, size_t i, size_t j, size_t b)
{
    return static_cast<const uint8_t*>(a.storage.data())[i + a.shape[0] * (j + a.shape[1] * b)];
}

TEST(BlockOrder, BandSequentialStreamsPerBand)
{
    // 2 x 2 blocks of 32, image 50 x 60 (edge blocks partial), 3 bands.
    std::vector<std::vector<uint8_t>> decoded;  // band-major, then block row-major
    std::vector<uint8_t> data;
    for (uint32_t k = 0; k < 12; ++k) {
        const std::vector<uint8_t> stream = encodeGray(k);
        data.insert(data.end(), stream.begin(), stream.end());
        decoded.push_back(decodeGray(stream));
    }
    nitf::ImageToWrite image;
    image.rows = 50;
    image.cols = 60;
    image.bands = 3;
    image.irep = "MULTI";
    image.imode = 'S';
    image.ic = "C3";
    image.comrat = "00.0";
    image.blockWidth = image.blockHeight = kBlock;
    image.data = nitf::ImageData::fromBytes(data);
    const std::string path = written(image, "velkor-jpeg-s.ntf");
    const velkor_embed::OpenedSegment segment = velkor_embed::openSegment(path, 1);
    velkor_embed::SegmentRead q;
    q.rows = {0, 1, 50};
    q.cols = {0, 1, 60};
    const velkor_embed::OrderedArray all = velkor_embed::readSegment(segment, q);
    for (size_t b = 0; b < 3; ++b)
        for (size_t y = 0; y < 50; ++y)
            for (size_t x = 0; x < 60; ++x) {
                const std::vector<uint8_t>& block = decoded[b * 4 + (y / kBlock) * 2 + x / kBlock];
                ASSERT_EQ(at(all, y, x, b), block[(y % kBlock) * kBlock + x % kBlock]) << b << " " << y << " " << x;
            }
    // One band of a window inside one block row: one stream per block met, of that band only.
    q.rows = {40, 1, 5};
    q.bands = {2};
    const uint64_t before = velkor_codec::blocksDecoded();
    const velkor_embed::OrderedArray band = velkor_embed::readSegment(segment, q);
    EXPECT_EQ(band.shape, (std::vector<size_t>{5, 60, 1}));
    for (size_t i = 0; i < 5; ++i)
        for (size_t x = 0; x < 60; ++x) ASSERT_EQ(at(band, i, x, 0), at(all, 40 + i, x, 2));
    // Two blocks met, and of each only the chosen band's stream.
    EXPECT_EQ(velkor_codec::blocksDecoded() - before, 2u);
    std::filesystem::remove(path);
}

// One RGB stream of side x side, no component subsampled, a restart
// marker after every row of MCUs; its own decode beside it (row-major,
// bands interleaved).
struct RgbBlock {
    std::vector<uint8_t> stream, decoded;
};

RgbBlock encodeRgb(uint32_t side)
{
    std::vector<uint8_t> pixels(size_t(side) * side * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7 + (i / (side * 3)) * 5) & 0xFF);
    RgbBlock b;
    b.stream = encode(pixels, side, 3, true);
    b.decoded = decode(b.stream, side, 3);
    return b;
}

TEST(BlockOrder, OneBlockCutAtItsRestartMarkersInEveryOrder)
{
    constexpr uint32_t kSide = 512, kRows = 500, kCols = 480;  // the block's last rows and columns outside
    const RgbBlock block = encodeRgb(kSide);
    nitf::ImageToWrite image;
    image.rows = kRows, image.cols = kCols, image.bands = 3;
    image.irep = "RGB", image.imode = 'P', image.ic = "C3", image.comrat = "00.0";
    image.blockWidth = image.blockHeight = kSide;
    image.data = nitf::ImageData::fromBytes(block.stream);
    const std::string path = written(image, "velkor-jpeg-rgb-slices.ntf");
    const velkor_embed::OpenedSegment segment = velkor_embed::openSegment(path, 1);
    for (const size_t threads : {1, 3, 8})
        for (const auto order :
             {velkor_embed::MemoryOrder::Fortran, velkor_embed::MemoryOrder::C, velkor_embed::MemoryOrder::Bands}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, order " + std::to_string(int(order)));
            velkor_embed::SegmentRead q;
            q.rows = {0, 1, kRows}, q.cols = {0, 1, kCols}, q.order = order, q.threads = threads;
            const velkor_embed::OrderedArray a = velkor_embed::readSegment(segment, q);
            const auto* got = static_cast<const uint8_t*>(a.storage.data());
            for (size_t b = 0; b < 3; ++b)
                for (size_t i = 0; i < kRows; ++i)
                    for (size_t j = 0; j < kCols; ++j) {
                        const size_t at = order == velkor_embed::MemoryOrder::Fortran ? i + kRows * (j + kCols * b)
                                          : order == velkor_embed::MemoryOrder::C     ? (i * kCols + j) * 3 + b
                                                                                      : (b * kRows + i) * kCols + j;
                        ASSERT_EQ(got[at], block.decoded[(i * kSide + j) * 3 + b]) << b << " " << i << " " << j;
                    }
        }
    std::filesystem::remove(path);
}

TEST(BlockOrder, MaskedBlocksOmittedAndReversed)
{
    // 2 x 2 blocks; block 1 omitted, the others stored in reverse order; pad code 77.
    std::vector<std::vector<uint8_t>> streams = {encodeGray(1), {}, encodeGray(2), encodeGray(3)};
    std::vector<uint8_t> blocks;
    std::vector<uint64_t> offsets(4, 0xFFFFFFFF);
    for (int k = 3; k >= 0; --k) {
        if (streams[size_t(k)].empty()) continue;
        offsets[size_t(k)] = blocks.size();
        blocks.insert(blocks.end(), streams[size_t(k)].begin(), streams[size_t(k)].end());
    }
    std::vector<uint8_t> data;
    const uint64_t tableLength = 10 + 1 + 4 * 4;
    append(data, tableLength, 4);
    append(data, 4, 2);  // BMRLNTH
    append(data, 0, 2);  // TMRLNTH
    append(data, 8, 2);  // TPXCDLNTH
    append(data, 77, 1);
    for (uint64_t o : offsets) append(data, o, 4);
    data.insert(data.end(), blocks.begin(), blocks.end());
    nitf::ImageToWrite image;
    image.rows = image.cols = 64;
    image.ic = "M3";
    image.comrat = "00.0";
    image.blockWidth = image.blockHeight = kBlock;
    image.data = nitf::ImageData::fromBytes(data);
    const std::string path = written(image, "velkor-jpeg-m3.ntf");
    const velkor_embed::OpenedSegment segment = velkor_embed::openSegment(path, 1);
    velkor_embed::SegmentRead q;
    q.rows = {0, 1, 64};
    q.cols = {0, 1, 64};
    const velkor_embed::OrderedArray all = velkor_embed::readSegment(segment, q);
    for (size_t y = 0; y < 64; ++y)
        for (size_t x = 0; x < 64; ++x) {
            const size_t k = (y / kBlock) * 2 + x / kBlock;
            const uint8_t want = k == 1 ? 77 : decodeGray(streams[k])[(y % kBlock) * kBlock + x % kBlock];
            ASSERT_EQ(at(all, y, x, 0), want) << y << " " << x;
        }
    std::filesystem::remove(path);
}

}  // namespace
