// tests/cli/png_writer_test.cpp
//
// The PNG writer's files decode, with libpng (which checks every chunk's
// CRC and the zlib stream's checksum), to exactly the picture's pixels:
// grey and RGB, 1-bit with widths that do not fill the last byte, a single
// pixel, chunk ends that fall on and between rows' edges and a last chunk
// of one row; the bytes do not depend on the pool's size.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <iterator>
#include <random>

#include "cli/png_writer.h"
#include "embed/pool.h"
#include "tests/fixture/fixture.h"

namespace velkor_cli {
namespace {

struct PngCase {
    const char* name;
    size_t width, height;
    int channels;
    bool bilevel;
    bool noise;  // random bytes; else smooth gradients that deflate well
};

Picture picture(const PngCase& c)
{
    Picture p;
    p.width = c.width, p.height = c.height, p.channels = c.channels, p.bilevel = c.bilevel;
    p.pixels.resize(c.width * c.height * size_t(c.channels));
    std::mt19937 random(static_cast<unsigned>(c.width * 31 + c.height));
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        const auto v = c.noise ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(i / 7 + i % 3);
        p.pixels[i] = c.bilevel ? (v & 1 ? 255 : 0) : v;
    }
    return p;
}

std::vector<uint8_t> decoded(const std::string& path, int channels, png_uint_32& width, png_uint_32& height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "libpng: " << image.message;
        return {};
    }
    image.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        ADD_FAILURE() << "libpng: " << image.message;
        return {};
    }
    width = image.width, height = image.height;
    return pixels;
}

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PngWriter, DecodesToThePicturesPixels)
{
    // 4 MiB of filtered bytes make a chunk: 1365 RGB pixels make a line of
    // 4096 bytes, so 2048 rows are exactly two chunks; 3001 make 465 rows
    // a chunk, and 1396 rows leave a last chunk of one row.
    const PngCase cases[] = {
        {"one pixel", 1, 1, 1, false, true},
        {"odd rgb", 7, 3, 3, false, true},
        {"bilevel odd width", 13, 5, 1, true, true},
        {"bilevel one column", 1, 9, 1, true, true},
        {"wide bilevel", 40001, 900, 1, true, false},
        {"chunks on a row edge", 1365, 2048, 3, false, false},
        {"last chunk one row", 3001, 1396, 3, false, true},
        {"grey several chunks", 5000, 2000, 1, false, false},
    };
    fixture::TempDir dir;
    velkor_embed::setPoolThreads(4);
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture p = picture(c);
        const std::string path = dir.path() + "/p.png";
        writePng(path, p);
        png_uint_32 width = 0, height = 0;
        const std::vector<uint8_t> pixels = decoded(path, c.channels, width, height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_TRUE(pixels == p.pixels);
    }
    velkor_embed::setPoolThreads(0);
}

TEST(PngWriter, BytesDoNotDependOnThePoolSize)
{
    fixture::TempDir dir;
    const Picture p = picture({"", 3001, 1396, 3, false, true});
    velkor_embed::setPoolThreads(1);
    writePng(dir.path() + "/one.png", p);
    velkor_embed::setPoolThreads(8);
    writePng(dir.path() + "/eight.png", p);
    velkor_embed::setPoolThreads(0);
    EXPECT_EQ(fileBytes(dir.path() + "/one.png"), fileBytes(dir.path() + "/eight.png"));
}

}  // namespace
}  // namespace velkor_cli
