// tests/nitf/gdal_crosscheck_test.cpp
//
// GDAL, an independent NITF reader, opens files made by the writer in every
// IMODE and pixel type (with edge blocks, NM masks, 0000 block sizes, XBANDS,
// NSIF, NITF 2.0 and a second image segment) and must return exactly the
// pattern the test put in each pixel. This checks the writer's headers and
// the block packing together. Skipped when /usr/bin/python3 has no GDAL.
// The other way round, files made by GDAL's own NITF writer (several pixel
// types and block sizes) must give GDAL's block size and type, and the
// first row of the first block must sit at the derived offsetStart.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support.h"

namespace nitf::test {
namespace {

// Exit code 77 is this script's own signal for missing imports, which runGdal turns into a skip. A
// manifest line is split on whitespace into seven fields, so a path with a space in it would break
// the parse. The dtype is compared as well as the values, so right numbers in a wrong type still
// give MISMATCH. GDAL returns a two-dimensional array for one band, hence the reshape to the
// wanted shape. Spaces in an error text become underscores to keep it one word.
const char* const kCompareScript = R"(
import sys
try:
    import numpy as np
    from osgeo import gdal
except ImportError:
    sys.exit(77)
gdal.UseExceptions()
for line in open(sys.argv[1]):
    name, source, raw, dtype, bands, rows, cols = line.split()
    bands, rows, cols = int(bands), int(rows), int(cols)
    try:
        got = gdal.Open(source).ReadAsArray()
    except Exception as e:
        print(name, 'OPEN-FAILED', str(e).replace(' ', '_'))
        continue
    want = np.fromfile(raw, dtype=dtype).reshape(bands, rows, cols)
    print(name, 'OK' if got.dtype == want.dtype and np.array_equal(got.reshape(want.shape), want)
          else 'MISMATCH')
)";

// Ties a NITF pixel type to the numpy type string that the compare script uses both to load the
// expected pixels and to check GDAL's array.
struct PixelType {
    const char* pvtype;
    unsigned nbpp;
    const char* numpyType;  // little-endian, what GDAL hands back
};

// The GDAL test picks entries 0 and 1 by index as its 8-bit and 16-bit unsigned types, so new
// entries belong at the end.
const PixelType kPixelTypes[] = {
    {"INT", 8, "|u1"}, {"INT", 16, "<u2"}, {"SI", 16, "<i2"}, {"INT", 32, "<u4"}, {"R", 32, "<f4"}, {"R", 64, "<f8"},
};

// The stored bits of pixel (r, c) of band b for a pixel type; past the image
// edge too, since pad pixels are written.
uint64_t patternBits(const PixelType& t, uint32_t r, uint32_t c, uint32_t b)
{
    // The terms are multiples of 1/64 and stay small in these images, so a 32-bit float holds the
    // sum exactly and no rounding can blur the comparison. Pixel (2, 32) of band 1 gives 2 + 0.5 +
    // 1000.5 = 1003.
    if (std::strcmp(t.pvtype, "R") == 0) {
        const double v = r + c / 64.0 + b * 1000.5;
        if (t.nbpp == 32) {
            // Narrow to float first and copy its bits afterwards; the low half of the double's
            // bits would not be a float at all.
            const float f = static_cast<float>(v);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            return bits;
        }
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return bits;
    }
    // Signed arithmetic lets the pattern go below zero, which exercises the sign bit of SI. Pixel
    // (0, 1) of band 0 is -7: masked to 16 bits it is 0xFFF9, read as -7 by "<i2" and as 65529 by
    // "<u2".
    const int64_t v = int64_t(r) * 131 - int64_t(c) * 7 + int64_t(b) * 1001;
    // Shifting a 64-bit value by 64 is undefined in C++, so a 64-bit width takes the all-ones mask
    // instead of the shift.
    return static_cast<uint64_t>(v) & (t.nbpp == 64 ? ~0ull : (1ull << t.nbpp) - 1);
}

// One file for GDAL to open. The name does three jobs: it forms the file names, it is the key of
// the verdict and it labels a failure, so it must be unique and free of spaces.
struct Check {
    std::string name;
    FileToWrite file;
    int imageIndex = 0;  // 0-based segment that GDAL reads
    // Must be the type the image was built with, since the expected pixels are generated again
    // from it.
    PixelType type;
};

class GdalCrossCheck : public ::testing::Test {
protected:
    // Only queues the file; nothing is written until runGdal, so all add calls have to come before
    // it.
    void add(const std::string& name, FileToWrite file, int imageIndex, const PixelType& type)
    {
        checks_.push_back({name, std::move(file), imageIndex, type});
    }

    // patternImage is given a bit width but no pixel type, so its data is replaced here by blocks
    // packed from patternBits. Writer input and expected pixels thus come from the same function,
    // and a difference can only arise on the way through the file and GDAL.
    static ImageToWrite typedPatternImage(const PixelType& t, uint32_t rows, uint32_t cols, uint32_t bands, char mode,
                                          uint32_t bw, uint32_t bh)
    {
        ImageToWrite image = patternImage(rows, cols, bands, t.nbpp, mode, bw, bh);
        image.pvtype = t.pvtype;
        image.data = ImageData::fromBytes(
            packBlocks(image, [&t](uint32_t r, uint32_t c, uint32_t b) { return patternBits(t, r, c, b); }));
        return image;
    }

    // Writes every file with its expected pixels, runs GDAL over all of them
    // and returns its verdict per check.
    std::map<std::string, std::string> runGdal()
    {
        std::ofstream manifest(temporaryPath("manifest.txt"));
        for (const Check& c : checks_) {
            const std::string path = temporaryPath(c.name + ".ntf");
            writeNitf(path, c.file);
            const ImageToWrite& image = c.file.images[c.imageIndex];
            const std::string raw = temporaryPath(c.name + ".raw");
            std::ofstream out(raw, std::ios::binary);
            // Whole bytes per sample; this holds because the widths in kPixelTypes are multiples
            // of 8.
            const unsigned width = image.nbpp / 8;
            // Band, then row, then column is the order that reshape(bands, rows, cols) expects in
            // the script. The loops stop at the image edge, so pad pixels stay out of the expected
            // data.
            for (uint32_t b = 0; b < image.bands; ++b)
                for (uint32_t r = 0; r < image.rows; ++r)
                    for (uint32_t col = 0; col < image.cols; ++col) {
                        const uint64_t bits = patternBits(c.type, r, col, b);
                        // Writes the lowest byte first to match the little-endian numpy types:
                        // 0xFFF9 goes out as F9 FF.
                        for (unsigned k = 0; k < width; ++k) out.put(static_cast<char>(bits >> (8 * k)));
                    }
            // A plain path makes GDAL open the first image. Later ones need its subdataset syntax,
            // where the number is 0-based like imageIndex.
            const std::string source =
                c.imageIndex == 0 ? path : "NITF_IM:" + std::to_string(c.imageIndex) + ":" + path;
            manifest << c.name << ' ' << source << ' ' << raw << ' ' << c.type.numpyType << ' ' << image.bands << ' '
                     << image.rows << ' ' << image.cols << '\n';
        }
        // The stream is still in scope while Python runs, so it must be closed here or the script
        // could read a manifest whose last lines are still in the buffer.
        manifest.close();
        const std::string script = temporaryPath("compare.py");
        // The unnamed stream is destroyed at the end of this statement, which flushes the script
        // to disk before Python is started.
        std::ofstream(script) << kCompareScript;
        // Standard error is merged into the pipe so that a Python traceback ends up in the failure
        // message.
        const std::string command = "/usr/bin/python3 " + script + " " + temporaryPath("manifest.txt") + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char buffer[512];
        while (pipe && fgets(buffer, sizeof buffer, pipe)) output += buffer;
        // A pipe that could not be opened is given status -1, which does not count as a normal
        // exit and so fails the check below.
        const int status = pipe ? pclose(pipe) : -1;
        std::map<std::string, std::string> verdicts;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
            // GTEST_SKIP returns from the function without a value, which a function returning a
            // map cannot do. The flag hands the skip to the test body.
            skipped_ = true;
            return verdicts;
        }
        // For the same reason this is EXPECT and not ASSERT. Verdicts printed before a crash are
        // still parsed, and the remaining checks are then reported as having none.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        std::istringstream lines(output);
        std::string name, verdict, rest;
        while (lines >> name >> verdict) {
            std::getline(lines, rest);
            // The rest of the line keeps an OPEN-FAILED reason visible in the failure text. After
            // OK it is empty, so the comparison with "OK" is exact. Stray two-word lines from
            // standard error become entries that nobody looks up.
            verdicts[name] = verdict + rest;
        }
        return verdicts;
    }

    std::vector<Check> checks_;
    bool skipped_ = false;
};

TEST_F(GdalCrossCheck, GdalReadsTheWritersPixels)
{
    for (char mode : {'B', 'P', 'R', 'S'})
        for (const PixelType& t : kPixelTypes) {
            FileToWrite f;
            // 50 columns in blocks 16 wide need 4 blocks, the last holding 2 image columns; 37
            // rows in blocks 12 high need 4, the last holding 1 image row. Both edges therefore
            // carry pad pixels that GDAL must drop.
            f.images.push_back(typedPatternImage(t, 37, 50, 3, mode, 16, 12));
            add(std::string(1, mode) + "-" + t.pvtype + std::to_string(t.nbpp), f, 0, t);
        }
    const PixelType& u8 = kPixelTypes[0];
    const PixelType& u16 = kPixelTypes[1];
    {
        FileToWrite f;
        f.images.push_back(typedPatternImage(u8, 30, 41, 1, 'B', 0, 0));
        add("whole-image-0000", f, 0, u8);
    }
    {
        FileToWrite f;
        // 40 pixels in blocks of 16 make 3 x 3 blocks with half-filled edges. The mask table
        // stands before the blocks, so a wrong table length would shift the pixels GDAL reads.
        ImageToWrite image = typedPatternImage(u8, 40, 40, 3, 'R', 16, 16);
        image.ic = "NM";
        image.mask.padRecords = true;
        image.mask.padCodeBits = 8;
        f.images.push_back(image);
        add("NM-pad-records-R", f, 0, u8);
    }
    {
        FileToWrite f;
        ImageToWrite image = typedPatternImage(u16, 40, 40, 3, 'P', 16, 16);
        image.ic = "NM";
        image.mask.blockRecords = true;
        image.mask.padRecords = true;
        f.images.push_back(image);
        add("NM-block-records-P", f, 0, u16);
    }
    {
        FileToWrite f;
        f.version = WriteVersion::Nsif10;
        f.images.push_back(typedPatternImage(u16, 20, 30, 2, 'S', 8, 8));
        add("NSIF-S", f, 0, u16);
    }
    {
        FileToWrite f;
        f.version = WriteVersion::Nitf20;
        // Only the file-level event is switched on; the image keeps its default. Together with the
        // two comments it changes the header lengths GDAL has to step over.
        f.downgradeEvent = true;
        ImageToWrite image = typedPatternImage(u8, 20, 30, 3, 'B', 8, 8);
        image.comments = {"one", "two"};
        f.images.push_back(image);
        add("NITF20-B", f, 0, u8);
    }
    {
        FileToWrite f;
        // NBANDS has a single digit, so 12 bands cannot be stated there and the count moves to
        // XBANDS.
        f.images.push_back(typedPatternImage(u8, 12, 12, 12, 'B', 8, 8));
        add("XBANDS-12", f, 0, u8);
    }
    {
        FileToWrite f;
        // A tagged extension: six characters of name, a five-digit length of 4, then the 4 bytes
        // "data". It lengthens the file header, so both images move back.
        f.udhd = "USERAA00004data";
        f.images.push_back(typedPatternImage(u8, 10, 10, 1, 'B', 0, 0));
        ImageToWrite second = typedPatternImage(u16, 21, 19, 3, 'P', 8, 8);
        second.udid = "TESTAA00003abc";
        // Only the first band has a lookup table, one table of 2 entries, so the band descriptions
        // differ in length. A reader that assumed a fixed size would lose its place after band 1.
        second.bandsToWrite = {BandToWrite{"R", "", LookupTables{1, 2, {0, 1}}}, BandToWrite{"G", "", {}},
                               BandToWrite{"B", "", {}}};
        f.images.push_back(second);
        add("second-image", f, 1, u16);
    }

    const std::map<std::string, std::string> verdicts = runGdal();
    if (skipped_) GTEST_SKIP() << "GDAL for /usr/bin/python3 is not installed";
    for (const Check& c : checks_) {
        const auto it = verdicts.find(c.name);
        // Reached when the script stopped early or its line could not be parsed; without this the
        // dereference below would use the end iterator.
        ASSERT_NE(it, verdicts.end()) << c.name << " got no verdict";
        EXPECT_EQ(it->second, "OK") << c.name;
    }
}

// Writes files with GDAL's NITF driver and prints, per file: name, width,
// height, bands, block width and height, numpy type, and the hex bytes of
// band 1's first block row as stored (big-endian).
const char* const kGdalWriterScript = R"(
import sys, os
try:
    import numpy as np
    from osgeo import gdal
except ImportError:
    sys.exit(77)
gdal.UseExceptions()
gdal.PushErrorHandler('CPLQuietErrorHandler')
folder = sys.argv[1]
cases = [
    ('byte3', gdal.GDT_Byte, 3, 70, 50, ['BLOCKSIZE=32']),
    ('int16', gdal.GDT_Int16, 1, 70, 50, ['BLOCKXSIZE=40', 'BLOCKYSIZE=24']),
    ('uint16', gdal.GDT_UInt16, 3, 33, 45, ['BLOCKSIZE=16']),
    ('uint32', gdal.GDT_UInt32, 2, 70, 50, []),
    ('float32', gdal.GDT_Float32, 2, 70, 50, ['BLOCKSIZE=16']),
    ('float64', gdal.GDT_Float64, 4, 21, 13, []),
    ('wide', gdal.GDT_Byte, 1, 9000, 5, []),
    ('nsif', gdal.GDT_Byte, 1, 20, 20, ['FHDR=NSIF01.00', 'ICOM=a comment']),
]
for name, gtype, bands, w, h, options in cases:
    path = os.path.join(folder, name + '.ntf')
    ds = gdal.GetDriverByName('NITF').Create(path, w, h, bands, gtype, options)
    for b in range(bands):
        values = (np.arange(w * h).reshape(h, w) * 3 + 7 + 100 * b) % 250
        ds.GetRasterBand(b + 1).WriteArray(values)
    ds = None
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    bw, bh = band.GetBlockSize()
    if bh == 1 and bw == w:
        bh = h  # GDAL reads a single-block image line by line
    row = band.ReadAsArray()[0, :min(bw, w)]
    print(name, w, h, bands, bw, bh, row.dtype.str, row.astype(row.dtype.newbyteorder('>')).tobytes().hex())
)";

TEST(GdalWrittenFiles, LayoutMatchesGdalsView)
{
    // The script gets this folder as its argument and names its files after its cases, which is
    // how the loop below finds them again.
    const std::string folder = temporaryPath("gdal-written");
    std::filesystem::create_directories(folder);
    const std::string script = temporaryPath("gdal-writer.py");
    std::ofstream(script) << kGdalWriterScript;
    FILE* pipe = popen(("/usr/bin/python3 " + script + " " + folder + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "GDAL for /usr/bin/python3 is not installed";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

    std::istringstream lines(output);
    std::string name, dtype, hex;
    double width, height, bands, blockW, blockH;
    // Extraction that fails on a malformed line ends the loop quietly, so the count is compared at
    // the end with the eight cases in the script.
    int files = 0;
    while (lines >> name >> width >> height >> bands >> blockW >> blockH >> dtype >> hex) {
        SCOPED_TRACE(name);
        ++files;
        const std::string path = folder + "/" + name + ".ntf";
        const NitfFile file = readNitf(path);
        ASSERT_EQ(file.images.size(), 1u);
        const Layout l = layoutFor(path, file.images[0]);
        EXPECT_EQ(l.imageWidth, width);
        EXPECT_EQ(l.imageHeight, height);
        EXPECT_EQ(l.samplesPerPixel, bands);
        EXPECT_EQ(l.tileWidth, blockW);
        EXPECT_EQ(l.tileHeight, blockH);
        // A numpy type string is byte order, kind, bytes per sample: "<i2" has kind 'i', giving
        // pixel type 2, and 8 x 2 = 16 bits. Kind 'u' falls through to 1.
        const char kind = dtype[1];
        EXPECT_EQ(l.pixelType, kind == 'f' ? 3 : kind == 'i' ? 2 : 1);
        EXPECT_EQ(l.bitsPerSample, 8.0 * std::stoi(dtype.substr(2)));
        // GDAL writes IMODE B: band 1 of block 1 comes first.
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(l.offsetStart));
        // Two hex digits make one byte. For int16 the row is min(40, 70) = 40 samples of 2 bytes,
        // so 80 bytes are read. If the file ends too soon, the leftover zeros show up as a
        // mismatch.
        std::string stored(hex.size() / 2, '\0');
        in.read(stored.data(), static_cast<std::streamsize>(stored.size()));
        std::string storedHex;
        // The unsigned type matters: a negative char shifted right would index before the start of
        // the digit string.
        for (unsigned char c : stored) {
            storedHex += "0123456789abcdef"[c >> 4];
            storedHex += "0123456789abcdef"[c & 15];
        }
        // Band 1 starts with the values 7, 10, 13, so the byte files must begin with 070a0d at
        // offsetStart. An offset wrong by even one byte fails here.
        EXPECT_EQ(storedHex, hex);
    }
    EXPECT_EQ(files, 8) << output;
}

}  // namespace
}  // namespace nitf::test
