// examples/make_sample.cpp
//
// Writes examples/sample.ntf, the small file the quick start reads:
//   image 1: 180 rows x 280 columns, 3 bands (R, G, B), 16-bit INT holding
//            12 significant bits, IMODE B, 64 x 64 blocks, so the right
//            and bottom blocks are edge blocks padded with zeros;
//   image 2: 96 x 130, 1-bit bi-level mask in one block.
// The picture is a synthetic scene (sky gradient, sun, hills, a lake) so
// that `velkor read ... -o sample.png` shows something recognisable.
// Built as velkor_make_sample; run: velkor_make_sample examples/sample.ntf
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "nitf/writer.h"

namespace {

constexpr uint32_t kRows = 180, kCols = 280, kBlock = 64;
constexpr uint32_t kMaskRows = 96, kMaskCols = 130;

// 12-bit colour of scene pixel (row, col) in band 0 (red), 1 or 2 (blue).
uint16_t sceneSample(uint32_t row, uint32_t col, uint32_t band)
{
    const double y = row / double(kRows), x = col / double(kCols);
    double rgb[3];
    const double hill = 0.62 + 0.08 * std::sin(x * 9.0) + 0.05 * std::sin(x * 23.0 + 1.0);
    const double sunDistance = std::hypot(x - 0.75, (y - 0.22) * kRows / kCols);
    if (y > 0.82) {  // lake, with ripples
        const double ripple = 0.05 * std::sin(col * 0.35 + row * 1.7);
        rgb[0] = 0.10 + ripple, rgb[1] = 0.30 + ripple, rgb[2] = 0.55 + ripple;
    } else if (y > hill) {  // hills, darker lower down
        rgb[0] = 0.18 + 0.2 * (1 - y), rgb[1] = 0.45 - 0.25 * (y - hill), rgb[2] = 0.15;
    } else if (sunDistance < 0.07) {
        rgb[0] = 1.0, rgb[1] = 0.85, rgb[2] = 0.35;
    } else {  // sky, lighter toward the horizon
        rgb[0] = 0.35 + 0.5 * y, rgb[1] = 0.55 + 0.35 * y, rgb[2] = 0.95;
    }
    return static_cast<uint16_t>(std::lround(std::clamp(rgb[band], 0.0, 1.0) * 4095));
}

// IMODE B: block by block, each block band 0 first, samples big-endian;
// pixels past the image edge are zero.
std::vector<uint8_t> sceneBlocks()
{
    std::vector<uint8_t> data;
    for (uint32_t by = 0; by < kRows; by += kBlock)
        for (uint32_t bx = 0; bx < kCols; bx += kBlock)
            for (uint32_t band = 0; band < 3; ++band)
                for (uint32_t r = by; r < by + kBlock; ++r)
                    for (uint32_t c = bx; c < bx + kBlock; ++c) {
                        const uint16_t v = (r < kRows && c < kCols) ? sceneSample(r, c, band) : 0;
                        data.push_back(static_cast<uint8_t>(v >> 8));
                        data.push_back(static_cast<uint8_t>(v & 0xFF));
                    }
    return data;
}

// A ring with a bar through it, one bit per pixel, most significant bit
// first, rows not padded (one block holds the whole image).
std::vector<uint8_t> maskBits()
{
    std::vector<uint8_t> data((kMaskRows * kMaskCols + 7) / 8, 0);
    for (uint32_t r = 0; r < kMaskRows; ++r)
        for (uint32_t c = 0; c < kMaskCols; ++c) {
            const double d = std::hypot(r - kMaskRows / 2.0, c - kMaskCols / 2.0);
            const bool on = (d > 28 && d < 40) || (r > 44 && r < 52 && c > 20 && c < 110);
            const uint64_t bit = uint64_t(r) * kMaskCols + c;
            if (on) data[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        }
    return data;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: velkor_make_sample OUT.ntf\n";
        return 2;
    }
    nitf::FileToWrite file;
    file.ftitle = "velkor bundled sample";

    nitf::ImageToWrite scene;
    scene.iid1 = "SCENE";
    scene.iid2 = "synthetic RGB scene, 12 bits in 16";
    scene.rows = kRows;
    scene.cols = kCols;
    scene.bands = 3;
    scene.nbpp = 16;
    scene.abpp = 12;
    scene.irep = "RGB";
    scene.imode = 'B';
    scene.blockWidth = kBlock;
    scene.blockHeight = kBlock;
    scene.comments = {"Written by velkor_make_sample (examples/make_sample.cpp)."};
    scene.data = nitf::ImageData::fromBytes(sceneBlocks());
    file.images.push_back(scene);

    nitf::ImageToWrite mask;
    mask.iid1 = "MASK";
    mask.iid2 = "bi-level ring";
    mask.rows = kMaskRows;
    mask.cols = kMaskCols;
    mask.nbpp = 1;
    mask.pvtype = "B";
    mask.irep = "MONO";
    mask.imode = 'B';
    mask.data = nitf::ImageData::fromBytes(maskBits());
    file.images.push_back(mask);

    try {
        nitf::writeNitf(argv[1], file);
    } catch (const nitf::Error& e) {
        std::cerr << e.identifier << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}
