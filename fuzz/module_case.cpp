// fuzz/module_case.cpp
//
// Decoding a fuzz input into a call, predicting its outcome, and checking
// the call against the prediction. The prediction restates the documented
// rules (truncation of the host's doubles, the order of the errors, the
// block layout of each interleave mode) in the plainest form, independent
// of how the module walks the file: a sample's place is computed from its
// row, column and band alone, and bytes past the end of the file read as 0.
#include "fuzz/module_case.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "fuzz/byte_input.h"
#include "tests/support/io_tap.h"

namespace fuzzing {
namespace {

// predict() adds up a cost against this bound, and tooCostly() turns the case away before any file
// is written or the module is called.
constexpr double kMaxSteps = double(1 << 16);  // seeks, reads, samples and checks of one case
// A case predicted to read more than this gets an infinite cost, so no other term can bring it
// back under kMaxSteps.
constexpr double kMaxReadBytes = double(1 << 20);

// Values at the edges of the conversions below: 4294967297.0 wraps to 1 in field32, 65536.0 * 3 +
// 8 wraps to 8 in field16, and 9223372036854775807.0 rounds to 2^63 as a double, which field32
// turns into 0. decodeNumber picks by a byte modulo the table's length, so adding or moving an
// entry changes what stored inputs mean.
constexpr double kSpecialValues[] = {
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    -0.0,
    -0.5,
    0.5,
    0.999999,
    1.5,
    -1.0,
    -2.0,
    2147483647.0,
    2147483648.0,
    -2147483648.0,
    -2147483649.0,
    4294967295.0,
    4294967296.0,
    4294967297.0,
    4294967296.0 * 3 + 7,
    65535.0,
    65536.0,
    65537.0,
    -65535.0,
    65536.0 * 3 + 8,
    9007199254740992.0,
    9223372036854775807.0,
    -9223372036854775808.0,
    18446744073709551616.0,
    1e300,
    -1e300,
    std::numeric_limits<double>::denorm_min(),
};

// A selector byte picks the form and the form decides how many bytes follow, so changing one
// selector shifts every later field of the input. Ten of the sixteen selectors aim at edge cases;
// 0 to 5 fall to the default, a plain value from 0 to 255.
double decodeNumber(ByteInput& in)
{
    const uint8_t selector = in.byte();
    switch (selector % 16) {
    case 6: return in.byte() % 8;
    case 7: return double(in.bytes(2));
    case 8: return double(in.bytes(4));
    case 9: return kSpecialValues[in.byte() % std::size(kSpecialValues)];
    case 10: return in.rawDouble();
    case 11: return -double(in.byte());
    case 12: {
        const double whole = in.byte();
        return whole + in.byte() / 256.0;
    }
    case 13: return 4294967295.0 - in.byte();
    case 14: return 4294967296.0 + in.byte();
    case 15: return 65532.0 + in.byte() % 8;
    default: return in.byte();
    }
}

// Uses selector 10, the form that carries a raw double, so NaN, -0.0 and fractions need no special
// form. The shifts put the low byte first on any host. Each number takes nine bytes.
void encodeNumber(std::vector<uint8_t>& out, double v)
{
    out.push_back(10);
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(bits >> (8 * i)));
}

// The order here is the order of the numbers in an encoded input, shared by decodeModuleCase and
// encodeModuleCase. Reordering it would give stored inputs another meaning. The index must be 0 to
// 13, and the pointer is good while the case lives.
double* numberFields(ModuleCase& c, int i)
{
    double* fields[] = {&c.imageWidth, &c.imageHeight, &c.samplesPerPixel, &c.bitsPerSample, &c.offsetStart,
                        &c.tileWidth,  &c.tileHeight,  &c.pixelType,       &c.rowStart,      &c.rowIncr,
                        &c.rowStop,    &c.colStart,    &c.colIncr,         &c.colStop};
    return fields[i];
}

// ---- the documented conversions, restated ----

uint32_t field32(double v)
{
    // The range test comes first because converting a double outside the int64 range is undefined
    // in C++; NaN and such values give 0.
    if (std::isnan(v) || v >= 0x1p63 || v < -0x1p63) return 0;
    // Truncates toward zero, then keeps the low 32 bits: -0.5 gives 0, -1.0 gives 4294967295 and
    // 4294967297.0 gives 1.
    return uint32_t(int64_t(v));
}

// offsetStart: whole from 2^32 up to 2^63, a 32-bit field otherwise.
uint64_t offsetField(double v) { return v >= 0x1p32 && v < 0x1p63 ? uint64_t(int64_t(v)) : field32(v); }

uint16_t field16(double v)
{
    // Truncation comes before the range test, so 2147483647.5 still counts as in range. Here the
    // limit is int32, not int64: 2147483648.0 gives 0, while 65537.0 and -65535.0 both wrap to 1.
    const double t = std::trunc(v);
    if (std::isnan(t) || t > 2147483647.0 || t < -2147483648.0) return 0;
    return uint16_t(int32_t(t));
}

// Products of three 32-bit sizes and a width are exact in 128 bits.
__extension__ typedef unsigned __int128 Wide;

// With a dimension of 0 the subtraction wraps to 4294967295; the count in predict() tests for that
// dimension itself and yields no positions.
uint32_t clampTo(uint32_t v, uint32_t dimension) { return v >= dimension ? dimension - 1 : v; }

// Zero-based positions with stop included. A start above stop is an empty axis, not an error.
struct Axis {
    uint32_t start, stop, incr;
};

// predict() fills this from the top and returns at the first error, so the fields after the
// failing step stay zero. Read the geometry only when the identifier reports success.
struct Prediction {
    std::string identifier;  // empty: success; "hz:" alone: any host error
    uint32_t width, height, bands, bits;
    uint64_t offset;
    uint64_t blockWidth, blockHeight, blocksAcross, blocksDown;
    uint64_t bandBlockBytes, rowBytes;
    char mode;
    Axis rows, cols;
    uint64_t outRows, outCols;
    hzClassID outputClass;
    double cost;
};

hzClassID classFor(unsigned bits, uint16_t pixelType, std::string& error)
{
    // One-bit samples are logical whatever the pixel type says, so a bad pixelType goes unreported
    // for them.
    if (bits == 1) return hzLOGICAL_CLASS;
    if (pixelType != 1 && pixelType != 2 && pixelType != 3) {
        error = "velkor:badSampleFormat";
        return hzUNKNOWN_CLASS;
    }
    // Depths round up to the next element size: 12 bits land in a 16-bit class and 24 bits in a
    // 32-bit one.
    const int width = bits <= 8 ? 8 : bits <= 16 ? 16 : bits <= 32 ? 32 : 64;
    // A floating-point type needs at least 17 bits, which round up to a 32-bit element. On an
    // error a class is still returned, so the caller has to look at the error text.
    if (pixelType == 3) {
        if (width < 32) error = "velkor:badBitsPluSampleCombo";
        return width == 64 ? hzDOUBLE_CLASS : hzSINGLE_CLASS;
    }
    const bool isSigned = pixelType == 2;
    switch (width) {
    case 8: return isSigned ? hzINT8_CLASS : hzUINT8_CLASS;
    case 16: return isSigned ? hzINT16_CLASS : hzUINT16_CLASS;
    case 32: return isSigned ? hzINT32_CLASS : hzUINT32_CLASS;
    default: return isSigned ? hzINT64_CLASS : hzUINT64_CLASS;
    }
}

// Adding the remainder test instead of b - 1 keeps the sum from overflowing for large a. The
// divisor must not be 0, which predict() ensures by raising empty block sides to 1.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// `fileSize`: the size of the file the module reads.
Prediction predict(const ModuleCase& c, uint64_t fileSize)
{
    Prediction p{};
    // The order of the checks in this function is itself part of the prediction: a case with
    // several faults is expected to report the first one met here. Moving a check changes the
    // expected error.
    if (c.layoutShape != LayoutShape::whole || c.planarConfiguration.find('\0') != std::string::npos) {
        p.identifier = "hz:";
        return p;
    }
    // The depth is judged after wrapping, so a bitsPerSample of 196616 counts as 8 and passes.
    p.bits = field16(c.bitsPerSample);
    if (!((p.bits >= 1 && p.bits <= 32) || p.bits == 64)) {
        p.identifier = "vekrol:unsupportedBitDepth";
        return p;
    }
    // Ranks after the layout and the bit depth but before the region, so a missing file hides a
    // malformed region.
    if (c.file != FileChoice::image) {
        p.identifier = "velkor:fileOpenNoMessage";
        return p;
    }
    if (c.region == RegionShape::oneElement || c.region == RegionShape::missingStop) {
        p.identifier = "hz:missingField";
        return p;
    }
    p.width = field32(c.imageWidth);
    p.height = field32(c.imageHeight);
    p.bands = field16(c.samplesPerPixel);
    p.offset = offsetField(c.offsetStart);
    if (c.region == RegionShape::proper) {
        // An infinite stop of either sign means the last position. It has to be caught before
        // field32, which would turn it into 0. An infinite start gets no such treatment and
        // becomes 0.
        auto stop = [](double v, uint32_t d) { return std::isinf(v) ? d - 1 : clampTo(field32(v), d); };
        p.rows = {clampTo(field32(c.rowStart), p.height), stop(c.rowStop, p.height), field32(c.rowIncr)};
        p.cols = {clampTo(field32(c.colStart), p.width), stop(c.colStop, p.width), field32(c.colIncr)};
    } else {
        // Without a region the whole image is read. A height or width of 0 wraps the stop here,
        // and the count below still gives 0 for it.
        p.rows = {0, p.height - 1, 1};
        p.cols = {0, p.width - 1, 1};
    }
    // The first character alone decides, so "PX" behaves as 'P'.
    p.mode = c.planarConfiguration.empty() ? '\0' : c.planarConfiguration[0];
    if (p.mode != 'B' && p.mode != 'S' && p.mode != 'P' && p.mode != 'R') {
        p.identifier = "velkor:badPlanarConfiguration";
        return p;
    }
    // Increments are tested after truncation, so 0.5 and 4294967296.0 are both refused as 0. The
    // count below divides by them.
    if (p.rows.incr == 0 || p.cols.incr == 0) {
        p.identifier = "velkor:badSampleFormat";
        return p;
    }
    p.outputClass = classFor(p.bits, field16(c.pixelType), p.identifier);
    if (!p.identifier.empty()) return p;
    auto count = [](const Axis& a, uint32_t d) -> uint64_t {
        // For start 2, stop 9, step 3: 7 / 3 + 1 = 3 positions, namely 2, 5 and 8. A step of -1
        // has become 4294967295 by now, so a non-empty axis gives one position.
        return d == 0 || a.start > a.stop ? 0 : (a.stop - a.start) / a.incr + 1;
    };
    p.outRows = count(p.rows, p.height);
    p.outCols = count(p.cols, p.width);
    // The cast on the first factor makes the whole product 128-bit; two 32-bit counts, a 16-bit
    // band count and the element size can pass 64 bits. The output is tested before the block
    // buffer, so a case too large for both is expected to fail on the output.
    const Wide outputBytes = (Wide)p.outRows * p.outCols * p.bands * hz::elementBytes(p.outputClass);
    if (outputBytes > c.capBytes) {
        p.identifier = "hz:outOfMemory";
        return p;
    }
    // A tile size that converts to 0 stands for the whole image side.
    p.blockWidth = field32(c.tileWidth) ? field32(c.tileWidth) : p.width;
    p.blockHeight = field32(c.tileHeight) ? field32(c.tileHeight) : p.height;
    // An image side of 0 would leave a block side of 0, and the block counts divide by it.
    if (p.blockWidth == 0) p.blockWidth = 1;
    if (p.blockHeight == 0) p.blockHeight = 1;
    // A band of a block is packed without padding between rows and rounded up to bytes once, while
    // rowBytes rounds every row. For 3 x 3 one-bit samples that is 9 bits in 2 bytes, against 3
    // rows of 1 byte each in mode R.
    const Wide bandBits = (Wide)(p.bits * p.blockWidth) * p.blockHeight;
    const Wide bandBlockBytes = (bandBits + 7) / 8;
    const Wide rowBytes = (p.bits * p.blockWidth + 7) / 8;
    // The unit is what one read fetches: a row of one band in mode R, a block with all its bands
    // in mode P, one band of a block otherwise.
    const Wide unit = p.mode == 'R' ? rowBytes : p.mode == 'P' ? bandBlockBytes * p.bands : bandBlockBytes;
    // The buffer holds a unit, or less: what the file still holds from the
    // image data on, or the unit's part a block can have inside the image
    // (up to its last sample there), whichever is more. A unit past 2^32 is
    // refused whatever the file holds. (Mode R's batch, at most 48 KiB, is
    // always under the fuzz cap.)
    const Wide rowsIn = std::min<uint64_t>(p.blockHeight, p.height), colsIn = std::min<uint64_t>(p.blockWidth, p.width);
    // Counts samples in packed order up to the last one inside the image. With 16 x 16 blocks and
    // an image 10 wide and 5 high, that is 4 * 16 + 10 = 74 rather than 256.
    const Wide samplesIn = rowsIn && colsIn ? (rowsIn - 1) * p.blockWidth + colsIn : 0;
    const Wide inImage = p.mode == 'R'   ? (p.height ? (colsIn * p.bits + 7) / 8 : 0)
                         : p.mode == 'P' ? (samplesIn * p.bands * p.bits + 7) / 8
                                         : (samplesIn * p.bits + 7) / 8;
    // An offset at or past the end of the file supplies nothing; the test keeps the unsigned
    // subtraction from wrapping.
    const Wide supply = fileSize > p.offset ? fileSize - p.offset : 0;
    const Wide buffer = unit > UINT32_MAX ? unit : std::min(unit, std::max(supply, inImage));
    if (buffer > c.capBytes) {
        p.identifier = "velkor:memoryAllocation";
        return p;
    }
    p.bandBlockBytes = uint64_t(bandBlockBytes);
    p.rowBytes = uint64_t(rowBytes);
    // Blocks cut by the right or bottom edge count whole: a width of 20 with blocks of 16 gives 2
    // across.
    p.blocksAcross = ceilDiv(p.width, p.blockWidth);
    p.blocksDown = ceilDiv(p.height, p.blockHeight);

    // What the walk costs at most. It visits only the blocks that meet the
    // region's rectangle, in file order, and ends at the first that begins
    // at or past the end of the file; each output element is scattered once
    // and checked here once. Reads and zero fills ask at most what the file
    // holds from the image data on, plus one buffer.
    if (p.outRows == 0 || p.outCols == 0 || p.bands == 0) return p;  // nothing is walked
    // Start 10, stop 40 and side 16 touch blocks 0 to 2, so 3. It uses the stop rather than the
    // last stepped position, which can overcount but keeps this an upper bound.
    auto meeting = [](const Axis& a, uint64_t side) { return double(a.stop / side - a.start / side + 1); };
    // Mode S keeps each band's blocks apart, so the region's blocks are visited once per band.
    const double passes = p.mode == 'S' ? p.bands : 1;
    const double bands = p.bands;
    const double blockBytes = p.mode == 'R'   ? double(p.blockHeight) * bands * double(p.rowBytes)
                              : p.mode == 'S' ? double(p.bandBlockBytes)
                                              : bands * double(p.bandBlockBytes);
    // The second bound is how many blocks the file can supply, plus slack for partial ones. It
    // keeps a huge image over a short file affordable, since the walk ends with the file.
    const double visited = std::min(meeting(p.rows, p.blockHeight) * meeting(p.cols, p.blockWidth) * passes,
                                    double(supply) / blockBytes + 2);
    const double rowsPerVisit = std::min(double(p.blockHeight), double(p.outRows) + 1);
    const double unitsPerVisit = p.mode == 'B' ? bands : p.mode == 'R' ? rowsPerVisit * bands : 1;
    const double readBytes =
        std::min(visited * unitsPerVisit * double(std::min(unit, buffer)), double(supply) + double(buffer));
    // One step per visited block, one per unit read in it, and two per output element. A 100 x 100
    // output in 3 bands already costs 60000 for its elements, close to the limit.
    p.cost = visited * (1 + unitsPerVisit) + 2 * double(p.outRows) * double(p.outCols) * bands;
    if (readBytes > kMaxReadBytes) p.cost = std::numeric_limits<double>::infinity();
    return p;
}

// ---- the reference reader ----

uint64_t samplePosition(const Prediction& p, uint64_t row, uint64_t col, uint64_t band)
{
    // Blocks are numbered along each row of blocks. With 16 x 16 blocks, 2 across, row 17 and
    // column 18 fall in block 1 * 2 + 1 = 3, at row 1 and column 2 inside it, so inBlock is 18.
    const uint64_t block = (row / p.blockHeight) * p.blocksAcross + col / p.blockWidth;
    const uint64_t inRow = row % p.blockHeight, inCol = col % p.blockWidth;
    const uint64_t inBlock = inRow * p.blockWidth + inCol;
    const uint64_t blocks = p.blocksAcross * p.blocksDown;
    uint64_t byte = p.offset, bit = 0;
    switch (p.mode) {
    case 'B':
        // The bands of one block follow each other, each starting on a byte boundary.
        byte += (block * p.bands + band) * p.bandBlockBytes;
        bit = inBlock * p.bits;
        break;
    case 'S':
        // All blocks of one band come before the first block of the next.
        byte += (band * blocks + block) * p.bandBlockBytes;
        bit = inBlock * p.bits;
        break;
    case 'P':
        // The bands of a pixel sit side by side, yet the block's length is the rounded band size
        // times the bands. For 3 x 3 one-bit samples in 3 bands, 27 bits are used but the next
        // block starts 6 bytes on.
        byte += block * p.bands * p.bandBlockBytes;
        bit = (inBlock * p.bands + band) * p.bits;
        break;
    case 'R':
        // Each row holds its bands one after another, each padded to whole bytes, so the bit
        // offset depends on the column alone.
        byte += ((block * p.blockHeight + inRow) * p.bands + band) * p.rowBytes;
        bit = inCol * p.bits;
        break;
    }
    return byte * 8 + bit;
}

// Positions count bits from the top of each byte: position 0 is bit 7 of the first byte.
unsigned bitAt(const FileView& file, uint64_t position) { return (file.at(position >> 3) >> (7 - (position & 7))) & 1; }

// The element's bytes as the module must write them.
void expectedElement(const Prediction& p, const FileView& file, uint64_t position, uint8_t* out)
{
    // Depths of 8, 16, 32 and 64 are copied in file order, with no byte swap expected. 24 bits
    // take the other path because their element has 4 bytes, one more than the file holds per
    // sample.
    if (p.bits % 8 == 0 && p.bits != 24) {
        for (unsigned i = 0; i < p.bits / 8; ++i) out[i] = file.at(position / 8 + i);
        return;
    }
    uint32_t value = 0;
    // The first bit read ends up the most significant, so the bytes 1, 2, 3 as a 24-bit sample
    // give 66051. Signed samples are not sign-extended: twelve set bits give 4095, not -1.
    for (unsigned k = 0; k < p.bits; ++k) value = (value << 1) | bitAt(file, position + k);
    const size_t width = p.bits <= 8 ? 1 : p.bits <= 16 ? 2 : 4;
    if (width == 1) out[0] = uint8_t(value);
    else if (width == 2) {
        const uint16_t v = uint16_t(value);
        std::memcpy(out, &v, 2);
    } else std::memcpy(out, &value, 4);
}

// With no file, only the class and the shape are checked.
std::string checkOutput(const Prediction& p, const FileView* file, const hzArray& output)
{
    if (hz::classOf(output) != p.outputClass)
        return "output class " + std::to_string(hz::classOf(output)) + ", expected " + std::to_string(p.outputClass);
    const size_t* dims = output.get_dimensions();
    // The number of dimensions is tested first, so the three entries of dims are read only when
    // they exist.
    if (hz::shapeOf(output).size() != 3 || dims[0] != p.outRows || dims[1] != p.outCols || dims[2] != p.bands)
        return "output shape differs from " + std::to_string(p.outRows) + " x " + std::to_string(p.outCols) + " x " +
               std::to_string(p.bands);
    if (!file || p.outRows == 0 || p.outCols == 0 || p.bands == 0) return "";
    const size_t width = hz::elementBytes(p.outputClass);
    const auto* elements = static_cast<const uint8_t*>(hz::dataOf(output));
    uint8_t expected[8];
    for (uint64_t b = 0; b < p.bands; ++b)
        for (uint64_t c = 0; c < p.outCols; ++c)
            for (uint64_t r = 0; r < p.outRows; ++r) {
                // The 64-bit loop index keeps the product from wrapping at 32 bits.
                const uint64_t row = p.rows.start + r * p.rows.incr;
                const uint64_t col = p.cols.start + c * p.cols.incr;
                expectedElement(p, *file, samplePosition(p, row, col, b), expected);
                // Rows vary fastest, then columns, then bands. In a 4 x 3 x 2 output, element (1,
                // 2, 1) is at 1 + 4 * (2 + 3 * 1) = 21.
                const uint64_t index = r + p.outRows * (c + p.outCols * b);
                if (std::memcmp(elements + index * width, expected, width) != 0)
                    return "element (" + std::to_string(r) + ", " + std::to_string(c) + ", " + std::to_string(b) +
                           ") differs from the file's sample";
            }
    return "";
}

// ---- building the inputs ----

constexpr const char* kFieldNames[10] = {
    "filename",    "imageWidth", "imageHeight", "samplesPerPixel", "bitsPerSample", "planarConfiguration",
    "offsetStart", "tileWidth",  "tileHeight",  "pixelType"};

hz::Array layoutArray(const ModuleCase& c, const std::string& filename)
{
    // Indexed like kFieldNames; the zeros at 0 and 5 fill the places of the two text fields.
    const double numbers[10] = {0, c.imageWidth,  c.imageHeight, c.samplesPerPixel, c.bitsPerSample,
                                0, c.offsetStart, c.tileWidth,   c.tileHeight,      c.pixelType};
    hz::Array s = hz::makeStruct(1, {});
    for (int f = 0; f < 10; ++f) {
        const bool odd = c.layoutShape != LayoutShape::whole && c.oddField % 10 == f;
        if (odd && c.layoutShape == LayoutShape::missingField) continue;
        const bool isText = f == 0 || f == 5;
        // The odd field swaps its kind: a number becomes the text "12", and a text field becomes
        // the number 1.
        const bool asText = isText != odd;
        const std::string text = f == 0 ? filename : f == 5 ? c.planarConfiguration : "12";
        hz::setField(*s, 0, kFieldNames[f], asText ? hz::makeText(text) : hz::makeScalar(isText ? 1 : numbers[f]));
    }
    return s;
}

hz::Array regionArray(const ModuleCase& c)
{
    // Element 0 describes the rows and element 1 the columns, so a single element leaves the
    // columns undescribed.
    const size_t elements = c.region == RegionShape::oneElement ? 1 : 2;
    hz::Array s = hz::makeStruct(elements, {"start", "incr"});
    const double values[2][3] = {{c.rowStart, c.rowIncr, c.rowStop}, {c.colStart, c.colIncr, c.colStop}};
    for (size_t e = 0; e < elements; ++e) {
        hz::setField(*s, e, "start", hz::makeScalar(values[e][0]));
        hz::setField(*s, e, "incr", hz::makeScalar(values[e][1]));
        // The struct starts with two field names, so leaving out this call is what makes "stop"
        // missing.
        if (c.region != RegionShape::missingStop) hz::setField(*s, e, "stop", hz::makeScalar(values[e][2]));
    }
    return s;
}

// The count includes the "." and ".." entries and the descriptor opendir itself holds. That
// surplus is the same each time, so compare two counts and don't read one as a total.
int openDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

}  // namespace

void writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    size_t done = 0;
    while (done < bytes.size()) {
        // write() may take fewer bytes than asked, so the loop continues from where it stopped.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
}

void writeSparseFile(const std::string& path, uint64_t hole, const std::vector<uint8_t>& bytes)
{
    if (hole == 0) return writeWholeFile(path, bytes);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    // Setting the final size first leaves the bytes before the data as a hole that reads as zeros,
    // so a hole of many gigabytes need not be written out.
    const bool sized = ::ftruncate(fd, off_t(hole + bytes.size())) == 0;
    size_t done = 0;
    while (sized && done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(hole + done));
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    // Thrown after the close, so a failure does not leave the descriptor open and upset later
    // descriptor counts.
    if (!sized || done < bytes.size()) throw std::runtime_error("cannot write the sparse file " + path);
}

// Reads the fields in a fixed order that encodeModuleCase repeats; a change to one must be made in
// the other. The modulo on each choice gives every byte value a meaning, with most values going to
// the ordinary case so that many inputs reach the sample reading.
ModuleCase decodeModuleCase(const uint8_t* data, size_t size)
{
    ByteInput in(data, size);
    ModuleCase c;
    const uint8_t layout = in.byte() % 16;
    c.layoutShape = layout == 14   ? LayoutShape::missingField
                    : layout == 15 ? LayoutShape::textForNumber
                                   : LayoutShape::whole;
    c.oddField = in.byte() % 10;
    const uint8_t file = in.byte() % 32;
    c.file = file == 28   ? FileChoice::fifo
             : file == 29 ? FileChoice::missing
             : file == 30 ? FileChoice::directory
             : file == 31 ? FileChoice::notRegular
                          : FileChoice::image;
    const uint8_t region = in.byte() % 8;
    c.region = region < 3    ? RegionShape::none
               : region < 6  ? RegionShape::proper
               : region == 6 ? RegionShape::oneElement
                             : RegionShape::missingStop;
    // Values 0 to 23 fail one of the first eight allocations; the rest fail none.
    const uint8_t fault = in.byte();
    c.failAllocationAt = fault < 24 ? fault % 8 : -1;
    c.planarConfiguration.clear();
    for (unsigned n = in.byte() % 4; n > 0; --n) {
        const uint8_t ch = in.byte();
        // Mostly the four letters; also any of '@' to '~', and NUL.
        c.planarConfiguration += ch < 192 ? "BSPR"[ch % 4] : ch == 255 ? '\0' : char(ch - 128);
    }
    for (int i = 0; i < 14; ++i) *numberFields(c, i) = decodeNumber(in);
    const uint8_t io = in.byte();
    // io % 3 picks the operation and the parity of io / 3 asks for a short read: 5 gives a short
    // 'r', 2 a plain one. From 80 on there is neither fault nor hole, and no parameter byte is
    // consumed.
    if (io < 48) c.ioFault = {"osr"[io % 3], uint8_t(in.byte() % 16), (io / 3) % 2 == 1};
    // A sparse file: a hole of (m + 1) x 2^(io - 48) bytes, up to 512 GiB.
    else if (io < 80) c.fileHole = (uint64_t(in.byte()) + 1) << (io - 48);
    const auto rest = in.rest();
    c.fileBytes.assign(rest.begin(), rest.begin() + std::min(rest.size(), kMaxFileBytes));
    return c;
}

// Writes, for each choice, one byte value that decodeModuleCase maps back to it. What the format
// cannot express in letters, faults or holes is refused with an exception.
std::vector<uint8_t> encodeModuleCase(const ModuleCase& c)
{
    std::vector<uint8_t> out;
    out.push_back(c.layoutShape == LayoutShape::whole ? 0 : c.layoutShape == LayoutShape::missingField ? 14 : 15);
    out.push_back(c.oddField);
    out.push_back(c.file == FileChoice::image       ? 0
                  : c.file == FileChoice::fifo      ? 28
                  : c.file == FileChoice::missing   ? 29
                  : c.file == FileChoice::directory ? 30
                                                    : 31);
    out.push_back(c.region == RegionShape::none         ? 0
                  : c.region == RegionShape::proper     ? 3
                  : c.region == RegionShape::oneElement ? 6
                                                        : 7);
    out.push_back(c.failAllocationAt < 0 ? 255 : uint8_t(c.failAllocationAt % 8));
    if (c.planarConfiguration.size() > 3) throw std::invalid_argument("at most 3 interleave letters");
    out.push_back(uint8_t(c.planarConfiguration.size()));
    for (char ch : c.planarConfiguration) {
        const char* letters = "BSPR";
        const char* at = std::strchr(letters, ch);
        // NUL must be tested before the strchr result, since strchr also finds the terminator of
        // "BSPR" and would give index 4, which decodes as 'B'.
        if (ch == '\0') out.push_back(255);
        else if (at) out.push_back(uint8_t(at - letters));
        else if (ch >= '@' && ch <= '~') out.push_back(uint8_t(ch + 128));
        else throw std::invalid_argument("interleave letter cannot be encoded");
    }
    // numberFields hands out pointers to modifiable fields, so it needs a copy of the const case.
    ModuleCase copy = c;
    for (int i = 0; i < 14; ++i) encodeNumber(out, *numberFields(copy, i));
    // Both are chosen by the same byte, so an input can hold one of them.
    if (c.ioFault.op && c.fileHole) throw std::invalid_argument("a file fault and a hole cannot both be encoded");
    if (c.ioFault.op) {
        const uint8_t op = uint8_t(std::strchr("osr", c.ioFault.op) - "osr");
        out.push_back(uint8_t(op + 3 * (c.ioFault.shortRead ? 1 : 0)));
        out.push_back(c.ioFault.index);
    } else if (c.fileHole) {
        unsigned shift = 0;
        while (shift < 31 && (c.fileHole >> shift) > 256) ++shift;
        const uint64_t m = c.fileHole >> shift;
        // The hole must be 1 to 256 times a power of two. 1536 becomes 192 << 3, stored as 51 and
        // 191; 1001 shifts down to 250, which gives back 1000, so it is refused.
        if (m == 0 || m > 256 || (m << shift) != c.fileHole) throw std::invalid_argument("hole cannot be encoded");
        out.push_back(uint8_t(48 + shift));
        out.push_back(uint8_t(m - 1));
    } else {
        out.push_back(255);
    }
    out.insert(out.end(), c.fileBytes.begin(), c.fileBytes.end());
    return out;
}

Workspace::Workspace()
{
    // Memory-backed when the machine has it: a file is rewritten every run.
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp";
    std::string pattern = base + "/velkor fuzz \xC3\xBC-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern holds the real folder name only after this
    // call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder under " + pattern);
    root_ = pattern;
    if (::mkdir(directoryPath().c_str(), 0755) != 0) throw std::runtime_error("cannot make " + directoryPath());
    if (::mkfifo(fifoPath().c_str(), 0644) != 0) throw std::runtime_error("cannot make " + fifoPath());
}

// rmdir removes only empty folders, so the contents go first. Results are ignored because the
// image may not have been written.
Workspace::~Workspace()
{
    ::unlink(imagePath().c_str());
    ::rmdir(directoryPath().c_str());
    ::unlink(fifoPath().c_str());
    ::rmdir(root_.c_str());
}

uint32_t layoutField32(double v) { return field32(v); }

uint8_t FileView::at(uint64_t position) const
{
    // Positions past the end, and those inside the size that no extent covers, both read as 0.
    if (position >= size) return 0;
    for (const Extent& e : extents)
        if (position >= e.offset && position - e.offset < e.bytes.size()) return e.bytes[position - e.offset];
    return 0;
}

FileView FileView::of(const std::vector<uint8_t>& bytes) { return FileView{bytes.size(), {Extent{0, bytes}}}; }

FileView FileView::of(const ModuleCase& c)
{
    return FileView{c.fileHole + c.fileBytes.size(), {Extent{c.fileHole, c.fileBytes}}};
}

bool tooCostly(const ModuleCase& c)
{
    const Prediction p = predict(c, FileView::of(c).size);
    // A case predicted to fail is let through whatever its size. The negated comparison also turns
    // away a cost that is not a number.
    return p.identifier.empty() && !(p.cost <= kMaxSteps);
}

hz::Array layoutInput(const ModuleCase& c, const std::string& filename) { return layoutArray(c, filename); }

// An empty array here makes runModuleCase call the module with the layout alone.
hz::Array regionInput(const ModuleCase& c) { return c.region == RegionShape::none ? hz::Array() : regionArray(c); }

hz::CallOptions callOptions(const ModuleCase& c)
{
    hz::CallOptions options;
    options.failAllocationAt = c.failAllocationAt;
    // predict() compares against this same cap, so the two must stay in step for the memory errors
    // to match.
    options.allocationCapBytes = c.capBytes;
    return options;
}

// Drops the bytes from `from` up to but not including `to`, so they read as 0 while the size
// stays. An extent of 100 bytes at 0 with a hole from 40 to 60 becomes two, 0 to 40 and 60 to 100.
// Expects from <= to.
FileView withHole(const FileView& file, uint64_t from, uint64_t to)
{
    FileView view{file.size, {}};
    for (const FileView::Extent& e : file.extents) {
        const uint64_t end = e.offset + e.bytes.size();
        if (e.offset < from)
            view.extents.push_back({e.offset, {e.bytes.begin(), e.bytes.begin() + (std::min(end, from) - e.offset)}});
        if (end > to) {
            const uint64_t first = std::max(e.offset, to);
            view.extents.push_back({first, {e.bytes.begin() + (first - e.offset), e.bytes.end()}});
        }
    }
    return view;
}

FileView withHole(const std::vector<uint8_t>& file, uint64_t from, uint64_t to)
{
    FileView view{file.size(), {}};
    view.extents.push_back(
        {0, std::vector<uint8_t>(file.begin(), file.begin() + std::min<uint64_t>(from, file.size()))});
    if (to < file.size()) view.extents.push_back({to, std::vector<uint8_t>(file.begin() + to, file.end())});
    return view;
}

std::string checkOutcome(const ModuleCase& c, const hz::CallResult& result, const FileView& file, bool checkValues)
{
    const Prediction p = predict(c, file.size);
    auto fail = [&](const std::string& what) {
        return what + " (identifier '" + result.identifier + "', message '" + result.message + "')";
    };
    if (hz::liveHostBlocks() != 0) return fail("the host still holds blocks after the call");
    if (result.leftoverBlocks != 0) return fail("a successful call left blocks behind");
    // ok() and a present output must agree; equality with the negated pointer catches both ways
    // they can differ.
    if (result.ok() == !result.output) return fail("output present on error or missing on success");
    if (!result.ok() && result.message.empty()) return fail("an error without a message");

    // A fault counts as struck only if the call got that far: index 5 in a call with 3 allocations
    // changes nothing, and the usual prediction holds.
    const bool faultStruck = c.failAllocationAt >= 0 && size_t(c.failAllocationAt) < result.allocations;
    // Once struck, the predicted error no longer applies, since the allocation may fail before or
    // after the point where it would be raised.
    if (faultStruck) {
        if (result.identifier != "velkor:memoryAllocation" && result.identifier != "hz:outOfMemory")
            return fail("a failed allocation gave the wrong error");
        return "";
    }
    if (p.identifier == "hz:") {
        if (result.identifier.rfind("hz:", 0) != 0) return fail("expected a host error");
        return "";
    }
    if (result.identifier != p.identifier) return fail("expected '" + p.identifier + "'");
    if (result.ok()) {
        const std::string wrong = checkOutput(p, checkValues ? &file : nullptr, *result.output);
        if (!wrong.empty()) return fail(wrong);
    }
    return "";
}

int openDescriptorCount() { return openDescriptors(); }

Verdict runModuleCase(const hz::Module& module, const ModuleCase& c, const Workspace& workspace)
{
    Verdict v;
    // Returns without marking the case as run, so a skipped case can be told from one that passed.
    if (tooCostly(c)) return v;
    v.ran = true;

    std::string filename;
    switch (c.file) {
    case FileChoice::image: filename = workspace.imagePath(); break;
    case FileChoice::missing: filename = workspace.missingPath(); break;
    case FileChoice::directory: filename = workspace.directoryPath(); break;
    case FileChoice::notRegular: filename = "/dev/null"; break;
    case FileChoice::fifo: filename = workspace.fifoPath(); break;
    }
    writeSparseFile(workspace.imagePath(), c.fileHole, c.fileBytes);
    const hz::Array layout = layoutArray(c, filename);
    const hz::Array region = regionInput(c);
    std::vector<const hzArray*> inputs{layout.get()};
    if (region) inputs.push_back(region.get());

    // Done after the input file is written and right before the call. The index counts calls of
    // the chosen kind from 0, and -1 goes with no fault.
    iotap::reset({c.ioFault.op, c.ioFault.op ? long(c.ioFault.index) : -1, c.ioFault.shortRead});
    const int descriptorsBefore = openDescriptors();
    const hz::CallResult result = module.call(1, inputs, callOptions(c));
    v.identifier = result.identifier;
    // Comes before the outcome check, so an open file is reported even when the result is also
    // wrong.
    if (openDescriptors() != descriptorsBefore) {
        v.failure = "the call left a file open (identifier '" + result.identifier + "')";
        return v;
    }
    // The call the fault struck, when it did (never in the plain module).
    const iotap::Event* struck = nullptr;
    long seen = 0;
    for (const iotap::Event& e : iotap::events())
        if (c.ioFault.op && e.op == c.ioFault.op && seen++ == c.ioFault.index) struck = &e;
    const FileView file = FileView::of(c);
    if (!struck) {
        v.failure = checkOutcome(c, result, file);
    } else if (struck->op == 'o') {
        if (result.identifier != "velkor:fileOpenNoMessage")
            v.failure = "a failed open gave '" + result.identifier + "' (" + result.message + ")";
        else if (hz::liveHostBlocks() != 0) v.failure = "the host still holds blocks after a failed open";
    } else if (struck->op == 's') {
        // After a failed seek the error, class and shape are still checked, but the sample values
        // are not.
        v.failure = checkOutcome(c, result, file, false);
    } else {
        // The bytes a struck read did not deliver are expected as 0. A read of 512 bytes at 1000
        // that got 256 leaves a hole from 1256 to 1512.
        const FileView seen = withHole(file, struck->offset + struck->got, struck->offset + struck->bytes);
        v.failure = checkOutcome(c, result, seen);
    }
    return v;
}

}  // namespace fuzzing
