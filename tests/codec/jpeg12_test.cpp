// tests/codec/jpeg12_test.cpp
//
// 12-bit JPEG images of several blocks, which GDAL cannot write: the
// blocks are encoded here with the same 12-bit library the decoder loads,
// put into C3 files of NBPP 12 and 16, and read through the read request;
// every window, step and order equals the blocks decoded one by one by the
// library itself and cropped to the image.
// A reader would get wrong: the oracle is the library's own decode of each
// stream, so what is tested is the assembly (block order, edge blocks,
// steps, orders, uint16 output), not the library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {  // the 12-bit headers declare C functions without saying so
#include <gdcmjpeg/12/jpeglib.h>
}

#include "embed/segment_read.h"
#include "nitf/writer.h"

namespace {

constexpr uint32_t kRows = 300, kCols = 200, kBlock = 128;  // 3 x 2 blocks, the last row and column partial

std::vector<uint16_t> blockPixels(uint32_t blockRow, uint32_t blockCol)
{
    std::vector<uint16_t> p(size_t(kBlock) * kBlock);
    for (uint32_t y = 0; y < kBlock; ++y)
        for (uint32_t x = 0; x < kBlock; ++x)
            p[size_t(y) * kBlock + x] =
                static_cast<uint16_t>(((x + 3 * y) * 11 + blockRow * 700 + blockCol * 1300 + (x * y) % 97) & 0xFFF);
    return p;
}

std::vector<uint8_t> encode12(const std::vector<uint16_t>& pixels)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = kBlock;
    c.image_height = kBlock;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (uint32_t y = 0; y < kBlock; ++y) {
        JSAMPROW row = const_cast<JSAMPLE*>(reinterpret_cast<const JSAMPLE*>(pixels.data())) + size_t(y) * kBlock;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(out);
    std::vector<uint8_t> stream(buffer, buffer + size);
    std::free(buffer);
    return stream;
}

std::vector<uint16_t> decode12(const std::vector<uint8_t>& stream)
{
    FILE* in = fmemopen(const_cast<uint8_t*>(stream.data()), stream.size(), "rb");
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, in);
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    std::vector<uint16_t> out(size_t(kBlock) * kBlock);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(out.data()) + size_t(d.output_scanline) * kBlock;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(in);
    return out;
}

// The C3 image data of 3 x 2 blocks and the image they decode to (row-major).
struct Encoded {
    std::vector<uint8_t> data;
    std::vector<std::vector<uint8_t>> streams;  // block by block
    std::vector<uint16_t> expected = std::vector<uint16_t>(size_t(kRows) * kCols);
};

Encoded encodedImage()
{
    Encoded e;
    for (uint32_t br = 0; br < 3; ++br)
        for (uint32_t bc = 0; bc < 2; ++bc) {
            const std::vector<uint8_t> stream = encode12(blockPixels(br, bc));
            e.data.insert(e.data.end(), stream.begin(), stream.end());
            e.streams.push_back(stream);
            const std::vector<uint16_t> decoded = decode12(stream);
            for (uint32_t y = 0; y < kBlock && br * kBlock + y < kRows; ++y)
                for (uint32_t x = 0; x < kBlock && bc * kBlock + x < kCols; ++x)
                    e.expected[size_t(br * kBlock + y) * kCols + bc * kBlock + x] = decoded[size_t(y) * kBlock + x];
        }
    return e;
}

std::string writtenImage(const std::string& name, unsigned nbpp, const std::string& ic, uint32_t block,
                         std::vector<uint8_t> data)
{
    nitf::FileToWrite f;
    nitf::ImageToWrite image;
    image.rows = kRows;
    image.cols = kCols;
    image.nbpp = nbpp;
    image.abpp = 12;
    image.ic = ic;
    if (ic != "NC") image.comrat = "00.0";
    image.blockWidth = block == 0 ? kCols : block;
    image.blockHeight = block == 0 ? kRows : block;
    image.data = nitf::ImageData::fromBytes(std::move(data));
    f.images.push_back(image);
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    nitf::writeNitf(path, f);
    return path;
}

TEST(Jpeg12, MultiBlockImagesReadAsTheirBlocksDecode)
{
    const Encoded encoded = encodedImage();
    const std::vector<uint8_t>& data = encoded.data;
    const std::vector<uint16_t>& expected = encoded.expected;
    const struct {
        velkor_embed::AxisPick rows, cols;
        velkor_embed::MemoryOrder order;
    } reads[] = {
        {{0, 1, kRows}, {0, 1, kCols}, velkor_embed::MemoryOrder::Fortran},
        {{100, 1, 60}, {120, 1, 30}, velkor_embed::MemoryOrder::Fortran},
        {{5, 7, 42}, {1, 9, 22}, velkor_embed::MemoryOrder::C},
        {{299, 1, 1}, {0, 1, kCols}, velkor_embed::MemoryOrder::Bands},
    };
    for (unsigned nbpp : {12u, 16u}) {
        SCOPED_TRACE("NBPP " + std::to_string(nbpp));
        const std::string path =
            writtenImage("velkor-jpeg12-" + std::to_string(nbpp) + ".ntf", nbpp, "C3", kBlock, data);
        const velkor_embed::OpenedSegment segment = velkor_embed::openSegment(path, 1);
        for (const auto& r : reads) {
            velkor_embed::SegmentRead q;
            q.rows = r.rows;
            q.cols = r.cols;
            q.order = r.order;
            const velkor_embed::OrderedArray a = velkor_embed::readSegment(segment, q);
            ASSERT_EQ(a.type.bytes, 2u);
            const auto* got = static_cast<const uint16_t*>(a.storage.data());
            const size_t nr = r.rows.count, nc = r.cols.count;
            for (size_t i = 0; i < nr; ++i)
                for (size_t j = 0; j < nc; ++j) {
                    const size_t at = r.order == velkor_embed::MemoryOrder::Fortran ? i + nr * j : i * nc + j;
                    const uint16_t want =
                        expected[(r.rows.start + i * r.rows.step) * kCols + r.cols.start + j * r.cols.step];
                    ASSERT_EQ(got[at], want) << i << "," << j;
                }
        }
        std::filesystem::remove(path);
    }
}

// The image's samples as an uncompressed NITF stores them in one block:
// big-endian words at NBPP 16, 12-bit packed at NBPP 12.
std::vector<uint8_t> storedSamples(const std::vector<uint16_t>& pixels, unsigned nbpp)
{
    std::vector<uint8_t> bytes;
    for (size_t k = 0; k < pixels.size(); ++k) {
        if (nbpp == 16) {
            bytes.push_back(uint8_t(pixels[k] >> 8)), bytes.push_back(uint8_t(pixels[k]));
        } else if (k % 2 == 0) {
            bytes.push_back(uint8_t(pixels[k] >> 4)), bytes.push_back(uint8_t((pixels[k] & 0xF) << 4));
        } else {
            bytes.back() = uint8_t(bytes.back() | pixels[k] >> 8), bytes.push_back(uint8_t(pixels[k]));
        }
    }
    return bytes;
}

// Decoded samples have no stored byte order: every read of the C3 image,
// and of an M3 one whose omitted block reads as its pad code, gives the
// element bytes and byte order of the same read of an uncompressed copy, in every memory order, with the machine's
// order asked for or not, and so do the column stripes the tool writes a large .npy in. The image as M3 with block 1
// omitted: a mask table of block records and a 16-bit pad code, which the omitted block's pixels read as.
constexpr uint16_t kPadCode = 0x0ABC;

Encoded maskedImage(const Encoded& e)
{
    Encoded m = e;
    m.data.clear();
    const auto append = [&m](uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) m.data.push_back(uint8_t(v >> (8 * i)));
    };
    append(10 + 2 + 4 * e.streams.size(), 4);  // IMDATOFF
    append(4, 2), append(0, 2), append(16, 2), append(kPadCode, 2);
    uint64_t offset = 0;
    for (size_t k = 0; k < e.streams.size(); ++k) {
        append(k == 1 ? 0xFFFFFFFF : offset, 4);
        if (k != 1) offset += e.streams[k].size();
    }
    for (size_t k = 0; k < e.streams.size(); ++k)
        if (k != 1) m.data.insert(m.data.end(), e.streams[k].begin(), e.streams[k].end());
    for (uint32_t y = 0; y < kBlock; ++y)
        for (uint32_t x = kBlock; x < kCols; ++x) m.expected[size_t(y) * kCols + x] = kPadCode;
    return m;
}

TEST(Jpeg12, ByteOrderIsThatOfAnUncompressedCopy)
{
    for (const std::string ic : {"C3", "M3"}) {
        const Encoded encoded = ic == "C3" ? encodedImage() : maskedImage(encodedImage());
        const velkor_embed::MemoryOrder orders[] = {velkor_embed::MemoryOrder::Fortran, velkor_embed::MemoryOrder::C,
                                                    velkor_embed::MemoryOrder::Bands};
        for (unsigned nbpp : {12u, 16u}) {
            const std::string tag = ic + std::to_string(nbpp) + ".ntf";
            const std::string compressed = writtenImage("velkor-jpeg12-order-" + tag, nbpp, ic, kBlock, encoded.data);
            const std::string plain =
                writtenImage("velkor-plain12-order-" + tag, nbpp, "NC", 0, storedSamples(encoded.expected, nbpp));
            const velkor_embed::OpenedSegment a = velkor_embed::openSegment(compressed, 1);
            const velkor_embed::OpenedSegment b = velkor_embed::openSegment(plain, 1);
            for (const bool toNative : {true, false})
                for (const velkor_embed::MemoryOrder order : orders) {
                    SCOPED_TRACE(ic + ", NBPP " + std::to_string(nbpp) + (toNative ? ", native" : ", as stored") +
                                 ", order " + std::to_string(int(order)));
                    velkor_embed::SegmentRead q;
                    q.rows = {7, 3, 90};
                    q.cols = {0, 1, kCols};
                    q.order = order;
                    q.toNative = toNative;
                    const velkor_embed::OrderedArray got = velkor_embed::readSegment(a, q);
                    const velkor_embed::OrderedArray want = velkor_embed::readSegment(b, q);
                    EXPECT_EQ(got.order, want.order);
                    ASSERT_EQ(got.storage.bytes(), want.storage.bytes());
                    EXPECT_EQ(std::memcmp(got.storage.data(), want.storage.data(), want.storage.bytes()), 0);
                    const velkor_embed::AxisRange cols{30, 1, 149};
                    const velkor_embed::ModuleOutput stripe = velkor_embed::readStripe(a, q, cols);
                    const velkor_embed::ModuleOutput plainStripe = velkor_embed::readStripe(b, q, cols);
                    EXPECT_EQ(stripe.order, plainStripe.order);
                    ASSERT_EQ(hz::bytesOf(*stripe.array), hz::bytesOf(*plainStripe.array));
                    EXPECT_EQ(std::memcmp(hz::dataOf(*stripe.array), hz::dataOf(*plainStripe.array),
                                          hz::bytesOf(*plainStripe.array)),
                              0);
                }
            std::filesystem::remove(compressed);
            std::filesystem::remove(plain);
        }
    }
}

// A 3-component 12-bit stream (RGB in, YCbCr with 2 x 2 chroma stored)
// of `side` x `side` pixels, and the library's own decode of it.
struct ColourBlock {
    std::vector<uint8_t> stream;
    std::vector<uint16_t> decoded;  // row-major, RGB interleaved
};

ColourBlock colourBlock12(uint32_t side, uint32_t seed)
{
    std::vector<uint16_t> pixels(size_t(side) * side * 3);
    for (size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = static_cast<uint16_t>((k * 7 + seed * 911 + (k / 3) % 251 * (k % 3 + 1) * 13) & 0xFFF);
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = c.image_height = side;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (uint32_t y = 0; y < side; ++y) {
        JSAMPROW row = reinterpret_cast<JSAMPLE*>(pixels.data()) + size_t(y) * side * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(out);
    ColourBlock b;
    b.stream.assign(buffer, buffer + size);
    std::free(buffer);
    FILE* in = fmemopen(b.stream.data(), b.stream.size(), "rb");
    jpeg_decompress_struct d;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, in);
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    b.decoded.resize(size_t(side) * side * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(b.decoded.data()) + size_t(d.output_scanline) * side * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(in);
    return b;
}

// Three bands of 12 bits in 2 x 2 blocks of 64, the last row and column
// partial: windows in step (the transposes that split the bands), stepped
// ones, band choices and every order equal the blocks' own decode.
TEST(Jpeg12, ThreeBandImagesInEveryOrder)
{
    constexpr uint32_t kSide = 64, kR = 100, kC = 90;
    std::vector<uint8_t> data;
    std::vector<uint16_t> expected(size_t(kR) * kC * 3);  // row-major, bands interleaved
    for (uint32_t k = 0; k < 4; ++k) {
        const ColourBlock b = colourBlock12(kSide, k);
        data.insert(data.end(), b.stream.begin(), b.stream.end());
        for (uint32_t y = 0; y < kSide && (k / 2) * kSide + y < kR; ++y)
            for (uint32_t x = 0; x < kSide && (k % 2) * kSide + x < kC; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    expected[(size_t((k / 2) * kSide + y) * kC + (k % 2) * kSide + x) * 3 + c] =
                        b.decoded[(size_t(y) * kSide + x) * 3 + c];
    }
    nitf::FileToWrite f;
    nitf::ImageToWrite image;
    image.rows = kR, image.cols = kC, image.bands = 3, image.nbpp = 16, image.abpp = 12;
    image.irep = "RGB", image.imode = 'P', image.ic = "C3", image.comrat = "00.0";
    image.blockWidth = image.blockHeight = kSide;
    image.data = nitf::ImageData::fromBytes(data);
    f.images.push_back(image);
    const std::string path = (std::filesystem::temp_directory_path() / "velkor-jpeg12-rgb.ntf").string();
    nitf::writeNitf(path, f);
    const velkor_embed::OpenedSegment segment = velkor_embed::openSegment(path, 1);
    const struct {
        velkor_embed::AxisPick rows, cols;
        std::vector<uint32_t> bands;
    } reads[] = {
        {{0, 1, kR}, {0, 1, kC}, {}},
        {{3, 1, 90}, {5, 1, 77}, {}},
        {{3, 1, 90}, {5, 1, 77}, {2, 0}},
        {{1, 3, 33}, {0, 7, 13}, {1}},
    };
    for (const auto& r : reads)
        for (const auto order :
             {velkor_embed::MemoryOrder::Fortran, velkor_embed::MemoryOrder::C, velkor_embed::MemoryOrder::Bands}) {
            SCOPED_TRACE(std::to_string(r.rows.start) + "+" + std::to_string(r.rows.step) + ", order " +
                         std::to_string(int(order)) + ", " + std::to_string(r.bands.size()) + " bands chosen");
            velkor_embed::SegmentRead q;
            q.rows = r.rows, q.cols = r.cols, q.bands = r.bands, q.order = order;
            const velkor_embed::OrderedArray a = velkor_embed::readSegment(segment, q);
            const auto* got = static_cast<const uint16_t*>(a.storage.data());
            const std::vector<uint32_t> bands = r.bands.empty() ? std::vector<uint32_t>{0, 1, 2} : r.bands;
            const size_t nr = r.rows.count, nc = r.cols.count, nb = bands.size();
            for (size_t b = 0; b < nb; ++b)
                for (size_t i = 0; i < nr; ++i)
                    for (size_t j = 0; j < nc; ++j) {
                        const size_t at = order == velkor_embed::MemoryOrder::Fortran ? i + nr * (j + nc * b)
                                          : order == velkor_embed::MemoryOrder::C     ? (i * nc + j) * nb + b
                                                                                      : (b * nr + i) * nc + j;
                        const size_t y = r.rows.start + i * r.rows.step, x = r.cols.start + j * r.cols.step;
                        ASSERT_EQ(got[at], expected[(y * kC + x) * 3 + bands[b]]) << b << " " << i << " " << j;
                    }
        }
    std::filesystem::remove(path);
}

}  // namespace
