// tests/embed/complex_read_test.cpp
//
// Complex samples joined by the embedding layer: PVTYPE C images of two
// bands in every interleave mode, with edge blocks, read in each memory
// order through windows with steps and a band choice, equal to the values
// written; the join of 128-bit samples from their 64-bit halves; and the
// SICD XML parser's refusals of documents that name entities or nest too
// deep. No host block is left held. (The tests of the Python package
// compare the same reads with GDAL.)
#include <gtest/gtest.h>

#include <bit>
#include <complex>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "embed/complex_read.h"
#include "embed/module.h"
#include "embed/sicd_xml.h"
#include "nitf/writer.h"
#include "tests/fixture/fixture.h"

namespace {

using velkor_embed::AxisPick;
using velkor_embed::MemoryOrder;

constexpr uint32_t kRows = 9, kCols = 11, kBands = 2;

// The complex value written at a position: parts that differ along every axis.
std::complex<float> valueAt(uint32_t r, uint32_t c, uint32_t b)
{
    return {float(r) * 100.5f + float(c) + float(b) * 0.25f, -float(c) * 3.0f - float(r) * 0.5f - float(b) * 7.0f};
}

std::string writeStoredComplex(const fixture::TempDir& dir, char mode)
{
    fixture::Image image(kRows, kCols, kBands, 64);
    for (uint32_t b = 0; b < kBands; ++b)
        for (uint32_t c = 0; c < kCols; ++c)
            for (uint32_t r = 0; r < kRows; ++r) {
                const std::complex<float> v = valueAt(r, c, b);
                image.set(r, c, b,
                          (uint64_t(std::bit_cast<uint32_t>(v.real())) << 32) | std::bit_cast<uint32_t>(v.imag()));
            }
    const fixture::BlockLayout blocks{mode, 5, 4};
    nitf::ImageToWrite w;
    w.rows = kRows;
    w.cols = kCols;
    w.bands = kBands;
    w.nbpp = 64;
    w.pvtype = "C";
    w.irep = "NODISPLY";
    w.icat = "SAR";
    w.imode = mode;
    w.blockWidth = blocks.blockWidth;
    w.blockHeight = blocks.blockHeight;
    w.data = nitf::ImageData::fromBytes(fixture::encodeImageData(image, blocks));
    nitf::FileToWrite f;
    f.images.push_back(std::move(w));
    const std::string path = dir.file(std::string("complex_") + mode + ".ntf");
    nitf::writeNitf(path, f);
    return path;
}

// The element at (row, col, band) of a read of `shape` in `order`.
std::complex<float> elementAt(const velkor_embed::OrderedArray& a, MemoryOrder order, size_t r, size_t c, size_t b)
{
    const auto& s = a.shape;
    const size_t index = order == MemoryOrder::Fortran ? r + s[0] * (c + s[1] * b)
                         : order == MemoryOrder::C     ? (r * s[1] + c) * s[2] + b
                                                       : (b * s[1] + r) * s[2] + c;
    std::complex<float> v;
    std::memcpy(&v, static_cast<const uint8_t*>(a.storage.data()) + index * sizeof v, sizeof v);
    return v;
}

TEST(ComplexRead, StoredComplexImagesReadAsWrittenInEveryModeAndOrder)
{
    velkor_embed::setModulePath(VELKOR_MODULE_PATH);
    fixture::TempDir dir;
    struct Window {
        AxisPick rows, cols;
        std::vector<uint32_t> bands;
    };
    const Window windows[] = {
        {{0, 1, kRows}, {0, 1, kCols}, {}},
        {{1, 2, 4}, {2, 3, 3}, {}},      // steps across block edges
        {{8, 1, 1}, {10, 1, 1}, {1}},    // the last pixel of band 2 alone
        {{3, 1, 5}, {4, 2, 4}, {1, 0}},  // bands reordered
    };
    for (char mode : {'B', 'P', 'S', 'R'}) {
        const velkor_embed::OpenedSegment segment = velkor_embed::openSegment(writeStoredComplex(dir, mode), 1);
        for (const Window& w : windows)
            for (MemoryOrder order : {MemoryOrder::Fortran, MemoryOrder::C, MemoryOrder::Bands}) {
                velkor_embed::SegmentRead q;
                q.rows = w.rows;
                q.cols = w.cols;
                q.bands = w.bands;
                q.order = order;
                const velkor_embed::OrderedArray a = velkor_embed::readSegment(segment, q);  // complex unasked
                ASSERT_TRUE(a.complex) << mode;
                ASSERT_EQ(a.type.bytes, 4u);
                const size_t bands = w.bands.empty() ? kBands : w.bands.size();
                for (size_t b = 0; b < bands; ++b)
                    for (uint32_t i = 0; i < w.rows.count; ++i)
                        for (uint32_t j = 0; j < w.cols.count; ++j) {
                            const uint32_t band = w.bands.empty() ? uint32_t(b) : w.bands[b];
                            ASSERT_EQ(elementAt(a, order, i, j, b),
                                      valueAt(w.rows.start + i * w.rows.step, w.cols.start + j * w.cols.step, band))
                                << mode << " order " << int(order) << " at " << i << ", " << j << ", " << b;
                        }
            }
    }
    EXPECT_EQ(hz::liveHostBlocks(), 0u);
}

// NBPP is a two-digit field, so no file states 128 bits: the headers of a
// file of 64-bit floats, two per pixel, are restated as PVTYPE C of 128 bits.
TEST(ComplexRead, SamplesOf128BitsJoinFromTheirHalvesAsComplex128)
{
    velkor_embed::setModulePath(VELKOR_MODULE_PATH);
    fixture::TempDir dir;
    fixture::Image halves(kRows, 2 * kCols, 1, 64);
    auto part = [](uint32_t r, uint32_t c, bool imaginary) { return double(r) * 1e3 + c + (imaginary ? -0.5 : 0.5); };
    for (uint32_t r = 0; r < kRows; ++r)
        for (uint32_t c = 0; c < 2 * kCols; ++c) halves.set(r, c, 0, std::bit_cast<uint64_t>(part(r, c / 2, c % 2)));
    nitf::ImageToWrite w;
    w.rows = kRows;
    w.cols = 2 * kCols;
    w.nbpp = 64;
    w.pvtype = "R";
    w.data = nitf::ImageData::fromBytes(fixture::encodeImageData(halves, {'B', 0, 0}));
    nitf::FileToWrite f;
    f.images.push_back(std::move(w));
    const std::string path = dir.file("halves.ntf");
    nitf::writeNitf(path, f);
    auto headers = std::make_shared<velkor_embed::RecordedNitf>(velkor_embed::readNitfRecorded(path));
    nitf::ImageSegment& image = headers->file.images.at(0);
    image.pvtype = "C";
    image.nbpp = 128;
    image.ncols = kCols;
    image.nppbh = kCols;
    const velkor_embed::OpenedSegment segment = velkor_embed::openSegment(headers, 1);
    velkor_embed::SegmentRead q;
    q.rows = {2, 3, 3};
    q.cols = {1, 4, 3};
    const velkor_embed::OrderedArray a = velkor_embed::readSegment(segment, q);
    ASSERT_TRUE(a.complex);
    ASSERT_EQ(a.type.bytes, 8u);
    ASSERT_EQ(a.shape, (std::vector<size_t>{3, 3, 1}));
    const auto* v = static_cast<const std::complex<double>*>(a.storage.data());
    for (uint32_t j = 0; j < 3; ++j)
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(v[i + 3 * j],
                      std::complex<double>(part(2 + 3 * i, 1 + 4 * j, false), part(2 + 3 * i, 1 + 4 * j, true)));
}

TEST(SicdXml, DocumentsNamingEntitiesOrNestingTooDeepAreProblems)
{
    std::string deep = "<SICD>";
    for (int k = 0; k < 70; ++k) deep += "<a>";
    for (int k = 0; k < 70; ++k) deep += "</a>";
    deep += "</SICD>";
    const struct {
        const char* story;
        std::string document;
        const char* why;
    } cases[] = {
        {"nested entities", "<!DOCTYPE S [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><S>&b;</S>", "DOCTYPE"},
        {"an external file", "<!DOCTYPE S [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><S>&x;</S>", "DOCTYPE"},
        {"an external DTD", "<!DOCTYPE S SYSTEM \"http://example.invalid/s.dtd\"><S/>", "DOCTYPE"},
        {"too deep", deep, "64 elements deep"},
        {"cut short", "<SICD><ImageData>", "malformed"},
        {"empty", "", "malformed"},
    };
    for (const auto& c : cases) {
        const velkor_embed::SicdXml x = velkor_embed::parseSicdXml(c.document);
        EXPECT_FALSE(x.root) << c.story;
        EXPECT_EQ(x.problemIdentifier, "read:sicdXml") << c.story;
        EXPECT_NE(x.problem.find(c.why), std::string::npos) << c.story << ": " << x.problem;
    }
    const velkor_embed::SicdXml good = velkor_embed::parseSicdXml(
        "<s:SICD xmlns:s=\"urn:SICD:1.2.1\"><s:ImageData> <s:AmpTable>"
        "<s:Amplitude index=\"3\">2.5</s:Amplitude></s:AmpTable></s:ImageData></s:SICD>");
    ASSERT_TRUE(good.isSicd()) << good.problem;
    const velkor_embed::XmlElement* amplitude = velkor_embed::elementAt(*good.root, {"ImageData", "AmpTable"});
    ASSERT_NE(amplitude, nullptr);
    EXPECT_EQ(amplitude->children.at(0).text, "2.5");
    // A table of one entry of 256 names the first index it lacks.
    try {
        velkor_embed::amplitudeTableOf(*good.root);
        ADD_FAILURE() << "a table missing entries was taken";
    } catch (const nitf::Error& e) {
        EXPECT_NE(std::string(e.what()).find("no amplitude for index 0"), std::string::npos) << e.what();
    }
}

}  // namespace
