// tests/cli/make_test_files.cpp
//
// Writes the NITF files the tool's end-to-end tests read, into the folder
// given as the one argument, with manifest.json describing them:
//   "images": files made by the NITF writer around image data from the
//     fixture writer (pattern samples that encode their position), in every
//     IMODE at many depths and pixel types, with edge blocks, 0000 block
//     sizes, XBANDS, NM mask tables, NSIF 1.0, NITF 2.0 and a second image
//     segment. Each has NAME.expected.npy, the raw stored bit patterns as
//     '<u8' in the tool's own shape (rows, columns, bands), and a "gdal"
//     verdict saying whether GDAL reads that layout: "exact", "rotated12"
//     (GDAL's 12-bit reads rotate nibbles; the test undoes that) or "none"
//     (only the fixture's own expectation checks the read).
//   "refusals": well-formed files the header reader must refuse, each with
//     the identifier it must give.
//   "metadata": the files of the info and extract tests (metadata_files.h).
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/npy_writer.h"
#include "metadata_files.h"
#include "nitf/writer.h"
#include "tests/fixture/fixture.h"

namespace {

using nlohmann::ordered_json;

constexpr uint32_t kRows = 70, kCols = 100, kBlockHeight = 32, kBlockWidth = 48;

struct Case {
    std::string name;
    uint32_t rows = kRows, cols = kCols, bands = 3;
    unsigned bits = 8;
    std::string pvtype = "INT";
    char imode = 'B';
    uint32_t blockWidth = kBlockWidth, blockHeight = kBlockHeight;  // 0: one block (0000)
    nitf::WriteVersion version = nitf::WriteVersion::Nitf21;
    bool nmBlockRecords = false;  // IC NM with sequential block records
    bool nmPadRecords = false;    // IC NM with pad-pixel records only
    bool secondImage = false;     // the case is image 2 of a two-image file
    std::string gdal;             // "exact", "rotated12" or "none"
};

uint64_t floatBits(double v, unsigned bits)
{
    if (bits == 32) {
        const float f = static_cast<float>(v);
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    }
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

// Position-encoding samples; real ones are finite floats of their position,
// with one NaN and one -inf so their bits must pass unchanged too.
fixture::Image caseImage(const Case& c)
{
    if (c.pvtype != "R") return fixture::patternImage(c.rows, c.cols, c.bands, c.bits);
    fixture::Image image(c.rows, c.cols, c.bands, c.bits);
    for (uint32_t b = 0; b < c.bands; ++b)
        for (uint32_t col = 0; col < c.cols; ++col)
            for (uint32_t r = 0; r < c.rows; ++r) image.set(r, col, b, floatBits(r - col / 64.0 + b * 1000.5, c.bits));
    image.set(1, 2, 0, floatBits(std::nan(""), c.bits));
    image.set(2, 1, 0, floatBits(-INFINITY, c.bits));
    return image;
}

// With one band every IMODE stores the same continuous bit stream; the
// fixture's mode R pads each row to a byte, so a packed single-band R image
// is written as that stream.
char fixtureMode(const Case& c)
{
    const bool wholeByteRows = (uint64_t(c.bits) * (c.blockWidth ? c.blockWidth : c.cols)) % 8 == 0;
    return c.imode == 'R' && c.bands == 1 && !wholeByteRows ? 'B' : c.imode;
}

nitf::ImageToWrite segmentFor(const Case& c, const fixture::Image& image)
{
    nitf::ImageToWrite segment;
    segment.iid1 = "TEST";
    segment.iid2 = c.name;
    segment.rows = c.rows;
    segment.cols = c.cols;
    segment.bands = c.bands;
    segment.nbpp = c.bits;
    segment.pvtype = c.pvtype;
    segment.irep = c.bands == 3 ? "RGB" : c.bands == 1 ? "MONO" : "MULTI";
    segment.imode = c.imode;
    segment.blockWidth = c.blockWidth;
    segment.blockHeight = c.blockHeight;
    if (c.nmBlockRecords || c.nmPadRecords) {
        segment.ic = "NM";
        segment.mask.blockRecords = c.nmBlockRecords;
        segment.mask.padRecords = c.nmPadRecords;
        segment.mask.padCodeBits = c.bits <= 8 ? 8 : 16;
        segment.mask.padCode = 0;
    }
    fixture::BlockLayout layout;
    layout.mode = fixtureMode(c);
    layout.blockWidth = c.blockWidth;
    layout.blockHeight = c.blockHeight;
    segment.data = nitf::ImageData::fromBytes(fixture::encodeImageData(image, layout));
    return segment;
}

// A small first image in front of the image under test.
nitf::ImageToWrite leadingImage()
{
    Case lead;
    lead.name = "leading";
    lead.rows = 20, lead.cols = 30, lead.bands = 1;
    return segmentFor(lead, caseImage(lead));
}

std::vector<Case> imageCases()
{
    std::vector<Case> cases;
    struct Depth {
        unsigned bits;
        const char* pvtype;
    };
    // GDAL reads whole-byte samples in every IMODE.
    const Depth wholeBytes[] = {{8, "INT"},  {8, "SI"},  {16, "INT"}, {16, "SI"},
                                {32, "INT"}, {32, "SI"}, {32, "R"},   {64, "R"}};
    for (char mode : {'B', 'P', 'R', 'S'}) {
        const std::string m(1, mode);
        for (const Depth& d : wholeBytes) {
            Case c;
            c.name = m + "_" + d.pvtype + std::to_string(d.bits);
            c.bits = d.bits, c.pvtype = d.pvtype, c.imode = mode, c.gdal = "exact";
            cases.push_back(c);
        }
        // Packed widths: GDAL unpacks a continuous band-block (B, S) when
        // the block rows are whole bytes, never P or R, and multi-block
        // 1-bit images not at all.
        const bool gdalPacked = mode == 'B' || mode == 'S';
        for (const Depth& d : {Depth{1, "B"}, Depth{4, "INT"}, Depth{12, "INT"}, Depth{24, "INT"}, Depth{12, "SI"}}) {
            Case c;
            c.name = m + "_" + d.pvtype + std::to_string(d.bits);
            c.bits = d.bits, c.pvtype = d.pvtype, c.imode = mode;
            c.gdal = !gdalPacked || d.bits == 1 || d.bits == 24 ? "none" : d.bits == 12 ? "rotated12" : "exact";
            cases.push_back(c);
        }
    }
    auto add = [&](Case c) { cases.push_back(c); };
    {
        Case c;  // 1 bit in one block: GDAL reads band k at k x ceil(w x h / 8)
        c.name = "B_B1_single_block", c.rows = 18, c.cols = 35, c.bits = 1, c.pvtype = "B";
        c.blockWidth = 0, c.blockHeight = 0, c.gdal = "exact";
        add(c);
    }
    {
        Case c;  // 12 bits in blocks of 35: block rows are not whole bytes
        c.name = "S_INT12_odd_block_width", c.bits = 12, c.imode = 'S', c.blockWidth = 35, c.gdal = "none";
        add(c);
    }
    {
        Case c;  // one band in IMODE R with packed rows: read as the B stream
        c.name = "R_INT12_one_band_packed_rows", c.bands = 1, c.bits = 12, c.imode = 'R', c.blockWidth = 35;
        c.gdal = "none";
        add(c);
    }
    {
        Case c;
        c.name = "B_INT8_0000_blocks", c.blockWidth = 0, c.blockHeight = 0, c.gdal = "exact";
        add(c);
    }
    {
        Case c;  // more than 9 bands: NBANDS 0 and XBANDS
        c.name = "P_INT8_xbands_11", c.bands = 11, c.imode = 'P', c.gdal = "exact";
        add(c);
    }
    {
        Case c;
        c.name = "nsif_B_INT16", c.bits = 16, c.version = nitf::WriteVersion::Nsif10, c.gdal = "exact";
        add(c);
    }
    {
        Case c;
        c.name = "nitf20_S_INT8", c.imode = 'S', c.version = nitf::WriteVersion::Nitf20, c.gdal = "exact";
        add(c);
    }
    {
        Case c;  // GDAL reads NBPR x NBPC block records only in IMODE P
        c.name = "nm_block_records_P_INT16", c.bits = 16, c.imode = 'P', c.nmBlockRecords = true;
        c.nmPadRecords = true, c.gdal = "exact";
        add(c);
    }
    {
        Case c;
        c.name = "nm_pad_records_B_INT8", c.nmPadRecords = true, c.gdal = "exact";
        add(c);
    }
    {
        Case c;
        c.name = "second_image_R_SI16", c.bands = 2, c.bits = 16, c.pvtype = "SI", c.imode = 'R';
        c.secondImage = true, c.gdal = "exact";
        add(c);
    }
    return cases;
}

void writeExpected(const std::string& path, const fixture::Image& image)
{
    static_assert(std::endian::native == std::endian::little, "the expected arrays are written as '<u8'");
    velkor_cli::writeNpy(path, "<u8", {image.rows, image.cols, image.bands}, image.samples.data(),
                         image.samples.size() * sizeof(uint64_t));
}

ordered_json writeImageCase(const std::string& dir, const Case& c)
{
    const fixture::Image image = caseImage(c);
    nitf::FileToWrite file;
    file.version = c.version;
    file.ftitle = c.name;
    if (c.secondImage) file.images.push_back(leadingImage());
    file.images.push_back(segmentFor(c, image));
    const std::string name = c.name + ".ntf";
    nitf::writeNitf(dir + "/" + name, file);
    writeExpected(dir + "/" + c.name + ".expected.npy", image);
    return {{"name", c.name},
            {"file", name},
            {"image", c.secondImage ? 2 : 1},
            {"rows", c.rows},
            {"cols", c.cols},
            {"bands", c.bands},
            {"bits", c.bits},
            {"pvtype", c.pvtype},
            {"imode", std::string(1, c.imode)},
            {"gdal", c.gdal},
            {"expected", c.name + ".expected.npy"}};
}

struct Refusal {
    std::string name;
    std::string identifier;
    nitf::ImageToWrite segment;
};

std::vector<Refusal> refusalCases()
{
    Case base;
    base.name = "refused";
    const fixture::Image image = caseImage(base);
    std::vector<Refusal> r;
    auto fresh = [&] { return segmentFor(base, image); };

    r.push_back({"compressed_C4", "nitf:compressed", fresh()});
    r.back().segment.ic = "C4";
    r.back().segment.comrat = "00.0";

    r.push_back({"complex_C32", "nitf:complex", fresh()});
    r.back().segment.pvtype = "C";
    r.back().segment.nbpp = 32;
    r.back().segment.data = nitf::ImageData::fromBytes(std::vector<uint8_t>(nitf::blockDataBytes(r.back().segment), 0));

    r.push_back({"encrypted_image", "nitf:encrypted", fresh()});
    r.back().segment.encryp = '1';

    {
        // Block 2 of the 9 is recorded past the end of the image data.
        nitf::ImageToWrite s = fresh();
        s.ic = "NM";
        s.mask.blockRecords = true;
        const uint64_t blockBytes = 3ull * kBlockWidth * kBlockHeight;
        for (uint32_t k = 0; k < 9; ++k)
            s.mask.blockOffsets.push_back(static_cast<uint32_t>(blockBytes * (k == 2 ? 9 : k)));
        std::vector<uint8_t> data(blockBytes * 9, 0x11);
        s.data = nitf::ImageData::fromBytes(std::move(data));
        r.push_back({"nm_record_outside_data", "nitf:badMask", std::move(s)});
    }
    {
        // Three bands of 12 bits in rows of 35 samples: 52.5 bytes a band-row.
        Case packed = base;
        packed.bits = 12, packed.imode = 'R', packed.blockWidth = 35;
        nitf::ImageToWrite s = segmentFor(packed, caseImage(packed));
        r.push_back({"packed_R_three_bands", "nitf:packedRowMode", std::move(s)});
    }
    {
        nitf::ImageToWrite s = fresh();
        std::vector<uint8_t> data(nitf::blockDataBytes(s) - 1, 0x22);  // LI one byte short of the blocks
        s.data = nitf::ImageData::fromBytes(std::move(data));
        r.push_back({"li_short_of_blocks", "nitf:lengthMismatch", std::move(s)});
    }
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: cli_make_test_files OUTDIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    try {
        ordered_json manifest;
        manifest["images"] = ordered_json::array();
        for (const Case& c : imageCases()) manifest["images"].push_back(writeImageCase(dir, c));
        manifest["refusals"] = ordered_json::array();
        for (Refusal& r : refusalCases()) {
            nitf::FileToWrite file;
            file.images.push_back(std::move(r.segment));
            nitf::writeNitf(dir + "/" + r.name + ".ntf", file);
            manifest["refusals"].push_back({{"name", r.name}, {"file", r.name + ".ntf"}, {"identifier", r.identifier}});
        }
        manifest["metadata"] = writeMetadataFiles(dir);
        std::ofstream(dir + "/manifest.json") << manifest.dump(1) << '\n';
    } catch (const std::exception& e) {
        std::cerr << "cli_make_test_files: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
