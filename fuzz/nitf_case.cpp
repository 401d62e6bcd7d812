// fuzz/nitf_case.cpp
#include "fuzz/nitf_case.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "cli/info_printer.h"
#include "describe/describe.h"
#include "embed/block_runs.h"
#include "embed/row_major_read.h"
#include "fuzz/module_case.h"
#include "geo/footprint.h"
#include "nitf/header.h"

namespace fuzzing {
namespace {

// Thrown inside the checks to stop at the first broken promise.
struct Broken {
    // The wording of the failure, which checkNitfFile returns to its caller unchanged.
    std::string what;
};

// Unwinds straight to checkNitfFile from any depth. Broken is unrelated to nitf::Error and
// hz::Error, so the handlers for those inside the checks let it through, and a check may raise it
// even from within a try block.
[[noreturn]] void brokenPromise(const std::string& what) { throw Broken{what}; }

// A refusal of malformed input is an accepted outcome, provided it is well formed: an identifier
// of the nitf family and a non-empty message on one line.
void checkError(const nitf::Error& e)
{
    // With a start position of 0, rfind matches at the front of the string or not at all, so
    // "xnitf:a" does not pass.
    if (e.identifier.rfind("nitf:", 0) != 0) brokenPromise("identifier '" + e.identifier + "' is not nitf:*");
    const std::string message = e.what();
    if (message.empty()) brokenPromise(e.identifier + " without a message");
    if (message.find('\n') != std::string::npos) brokenPromise(e.identifier + " message spans lines: " + message);
}

// TREs lie inside the file, and one that is not decoded says why or is simply unknown.
void checkTres(const std::vector<nitf::Tre>& tres, size_t size)
{
    for (const nitf::Tre& t : tres) {
        // An offset equal to size is accepted, since empty data may end exactly where the file
        // does.
        if (t.offset > size || t.dataOffset > size) brokenPromise("TRE " + t.tag + " lies past the end of the file");
        if (t.decoded && !t.problem.empty()) brokenPromise("TRE " + t.tag + " decoded with a problem");
        // Decoding is all or nothing: a TRE that was given up halfway must have dropped the fields
        // and loops it had gathered.
        if (!t.decoded && (!t.fields.empty() || !t.loops.empty())) brokenPromise("TRE " + t.tag + " decoded in part");
    }
}

ModuleCase moduleCaseFor(const nitf::Layout& l, const uint8_t* data, size_t size)
{
    // What is not set here keeps its default: the layout is whole, there is no region input, no
    // allocation or file fault strikes, and fileHole is 0. The last matters because a hole would
    // shift the bytes away from offsetStart.
    ModuleCase c;
    c.planarConfiguration = l.planarConfiguration;
    c.imageWidth = l.imageWidth, c.imageHeight = l.imageHeight, c.samplesPerPixel = l.samplesPerPixel;
    c.bitsPerSample = l.bitsPerSample, c.offsetStart = l.offsetStart, c.tileWidth = l.tileWidth;
    c.tileHeight = l.tileHeight, c.pixelType = l.pixelType;
    c.fileBytes.assign(data, data + size);
    return c;
}

// ---- a masked image read in block runs, against a plain reader of its mask ----

constexpr uint64_t kMaxRunOutputAxis = 48;  // output rows and columns of one checked read
// The cap applies to rows times columns times bands. A 48 by 48 window with 113 bands has 260352
// elements and is checked; with 114 bands it has 262656 and is skipped.
constexpr uint64_t kMaxRunOutputElements = uint64_t(1) << 18;
// A block record with all 32 bits set means that the block is not stored and its samples take the
// pad value.
constexpr uint32_t kOmitted = 0xFFFFFFFF;

uint64_t bigEndianAt(const uint8_t* data, size_t size, uint64_t at, unsigned bytes)
{
    uint64_t v = 0;
    // Bytes past the end count as zero instead of being read. With six bytes in all, ending in AB
    // CD, four bytes at position 4 give 0xABCD0000.
    for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | (at + i < size ? data[at + i] : 0);
    return v;
}

// The sample (row, col, band) as its block's record says: the pad value
// when the block is omitted, else the bits found at the record's offset.
uint64_t maskedSample(const nitf::ImageSegment& image, const uint8_t* data, size_t size, uint64_t row, uint64_t col,
                      uint64_t band)
{
    const uint64_t bw = nitf::blockWidth(image), bh = nitf::blockHeight(image), bits = image.nbpp;
    const uint64_t blocks = uint64_t(image.nbpr) * image.nbpc;
    // Blocks are numbered along each row of blocks, then downwards. With 64 by 64 blocks and nbpr
    // 5, row 130 and column 70 lie in block 2 * 5 + 1 = 11.
    const uint64_t block = row / bh * image.nbpr + col / bw;
    // In mode S each band has its own run of records, one per block, so with 6 blocks band 1 of
    // block 4 uses record 10. In the other modes one record serves all bands of a block.
    const uint64_t record = image.imode == 'S' ? band * blocks + block : block;
    // The records follow the pad code, whose length is given in bits and rounded up to whole
    // bytes: a length of 12 takes 2 bytes, one of 0 takes none.
    const uint64_t recordsAt = image.segmentDataOffset + 10 + (image.mask.tpxcdlnth + 7) / 8;
    const uint64_t offset = bigEndianAt(data, size, recordsAt + record * 4, 4);
    if (offset == kOmitted) {
        const uint64_t code = image.mask.tpxcdlnth ? image.mask.padCode : 0;
        // The pad code is cut to the sample's width so that it compares with a stored sample. The
        // case of 64 bits stands apart because shifting a 64-bit value by 64 is undefined.
        return bits >= 64 ? code : code & ((uint64_t(1) << bits) - 1);
    }
    // The position inside the block, counted in samples of one band along the block's rows.
    const uint64_t inRow = row % bh, inCol = col % bw, inBlock = inRow * bw + inCol;
    // Padding to whole bytes happens at different places: mode B rounds up each band of a block,
    // mode R each band's row. Blocks 10 samples wide at 1 bit give rowBytes 2, so with 3 bands,
    // row 2 of band 1 starts at bit (2 * 3 + 1) * 2 * 8 = 112 in mode R.
    const uint64_t bandBlockBytes = (bits * bw * bh + 7) / 8, rowBytes = (bits * bw + 7) / 8;
    uint64_t bit = 0;
    switch (image.imode) {
    case 'B': bit = band * bandBlockBytes * 8 + inBlock * bits; break;
    case 'P': bit = (inBlock * image.bands + band) * bits; break;
    case 'R': bit = (inRow * image.bands + band) * rowBytes * 8 + inCol * bits; break;
    default: bit = inBlock * bits; break;  // S: one band-block per record
    }
    // The record's offset counts from dataOffset, not from the start of the file. From here on the
    // position is in bits, since a sample may start inside a byte.
    const uint64_t first = (image.dataOffset + offset) * 8 + bit;
    uint64_t v = 0;
    // Bits are gathered one at a time, the high bit of each byte first, which is slow but works
    // for any width. Twelve bits starting at bit 12 of the bytes AB CD EF give 0xDEF. Bits past
    // the end of the file count as zero.
    for (uint64_t k = 0; k < bits; ++k) {
        const uint64_t at = (first + k) / 8;
        v = (v << 1) | (at < size ? (data[at] >> (7 - (first + k) % 8)) & 1 : 0);
    }
    return v;
}

// The element as an unsigned number, comparable with maskedSample bit for bit whatever the
// output's type. The index counts elements, not bytes.
uint64_t outputElement(const velkor_embed::ModuleOutput& out, uint64_t index)
{
    const size_t bytes = out.type->bytes;
    const auto* p = static_cast<const uint8_t*>(hz::dataOf(*out.array)) + index * bytes;
    uint64_t v = 0;
    // Bytes are taken from the most significant down, in the order the output declares and not the
    // host's. A little-endian element stored as 34 12 is read from its last byte first and gives
    // 0x1234.
    for (size_t k = 0; k < bytes; ++k)
        v = (v << 8) | p[out.order == layout_contract::ByteOrder::Big ? k : bytes - 1 - k];
    return v;
}

// At most kMaxRunOutputAxis positions of an axis of `size`: all of them, or
// a step from a third of the way in.
velkor_embed::AxisRange checkedAxis(uint64_t size, bool whole)
{
    // The size must not be zero, or size - 1 would wrap to a huge last position; checkSegment
    // calls this for non-empty images only.
    if (whole && size <= kMaxRunOutputAxis) return {0, 1, uint32_t(size - 1)};
    // The step is the remaining length divided by the cap, rounded up, so the count stays within
    // the cap. For size 1000, start is 333, and 667 remaining positions give a step of 14: 48
    // positions, from 333 to 991.
    const uint64_t start = size / 3,
                   incr = std::max<uint64_t>(1, (size - start + kMaxRunOutputAxis - 1) / kMaxRunOutputAxis);
    return {uint32_t(start), uint32_t(incr), uint32_t(size - 1)};
}

// The front ends read such an image in block runs (embed/block_runs.h), one
// module call per run: the read must succeed, give the masked samples,
// and leave no file open and no host block held.
void checkBlockRuns(const hz::Module& module, const nitf::ImageSegment& image, const uint8_t* data, size_t size,
                    const std::string& path, const std::string& label)
{
    // The first pass reads a short axis in full, the second starts a third of the way in, so that
    // reads starting away from the image's edge are covered too. An axis longer than the cap gets
    // the same stepped range in both.
    for (const bool whole : {true, false}) {
        const velkor_embed::AxisRange rows = checkedAxis(image.nrows, whole), cols = checkedAxis(image.ncols, whole);
        if (uint64_t(rows.count()) * cols.count() * image.bands > kMaxRunOutputElements) continue;  // too costly
        // Taken before the read so that descriptors the process already holds are not blamed on
        // it.
        const int descriptors = openDescriptorCount();
        std::string failure;
        try {
            velkor_embed::ModuleCalls calls;
            calls.module = &module;
            const velkor_embed::ModuleOutput out = velkor_embed::readInBlockRuns(path, image, rows, cols, calls);
            // The band axis is expected even for a single band.
            if (out.shape != std::vector<size_t>{rows.count(), cols.count(), size_t(image.bands)} || !out.type)
                failure = "wrong shape or type";
            for (uint64_t b = 0; failure.empty() && b < image.bands; ++b)
                for (uint64_t c = 0; failure.empty() && c < cols.count(); ++c)
                    for (uint64_t r = 0; failure.empty() && r < rows.count(); ++r) {
                        const uint64_t row = rows.start + r * rows.incr, col = cols.start + c * cols.incr;
                        // The output is column-major with bands last: the row moves fastest, then
                        // the column, then the band.
                        const uint64_t got = outputElement(out, r + rows.count() * (c + cols.count() * b));
                        const uint64_t want = maskedSample(image, data, size, row, col, b);
                        if (got != want)
                            failure = "sample (" + std::to_string(row) + ", " + std::to_string(col) + ", " +
                                      std::to_string(b) + ") is " + std::to_string(got) + ", the mask says " +
                                      std::to_string(want);
                    }
        } catch (const hz::Error& e) {
            failure = std::string("raised ") + e.what();
        } catch (const nitf::Error& e) {
            failure = std::string("raised ") + e.what();
        }
        // Reported after the try block, when the output array has been released; the count of live
        // host blocks below would otherwise include it.
        if (!failure.empty()) brokenPromise(label + "read in block runs: " + failure);
        if (openDescriptorCount() != descriptors) brokenPromise(label + "a read in block runs left a file open");
        // The count covers the whole host runtime, so no caller may hold a host array across this
        // check.
        if (hz::liveHostBlocks() != 0) brokenPromise(label + "a read in block runs left host blocks held");
    }
}

// ---- row-major reads from the file's rows, against the module's read ----

// C order and bands first of a window of an image the front ends read
// from the file's rows (embed/row_major_read.h): every element must be the
// module's column-major read's of the same position, bytes as stored, and
// no file may stay open.
void checkRowMajor(const hz::Module& module, const nitf::ImageSegment& image, const std::string& path,
                   const std::string& label)
{
    // The window starts at the first row and column. Both dimensions must be at least 1, since the
    // subtraction would wrap for 0; checkSegment sees to that, and to there being a band.
    const velkor_embed::AxisRange rows{0, 1, uint32_t(std::min<uint64_t>(image.nrows, kMaxRunOutputAxis) - 1)};
    const velkor_embed::AxisRange cols{0, 1, uint32_t(std::min<uint64_t>(image.ncols, kMaxRunOutputAxis) - 1)};
    const nitf::Layout layout = nitf::layoutFor(path, image);
    if (!velkor_embed::readsRowMajor(layout, rows, cols, velkor_embed::MemoryOrder::C)) return;
    const size_t nr = rows.count(), nc = cols.count(), nb = image.bands;
    if (uint64_t(nr) * nc * nb > kMaxRunOutputElements) return;  // too costly
    const int descriptors = openDescriptorCount();
    std::string failure;
    try {
        velkor_embed::ModuleCalls calls;
        calls.module = &module;
        const velkor_embed::ModuleOutput f = velkor_embed::readSegmentRegion(path, image, rows, cols, calls);
        const size_t w = f.type ? f.type->bytes : 0;
        const auto* column = static_cast<const uint8_t*>(hz::dataOf(*f.array));
        std::vector<uint32_t> reversed(nb);
        // Asking for the bands in reverse shows that the reader honours the list it is given,
        // which the file's own order could not reveal.
        for (size_t b = 0; b < nb; ++b) reversed[b] = uint32_t(nb - 1 - b);
        for (const velkor_embed::MemoryOrder order : {velkor_embed::MemoryOrder::C, velkor_embed::MemoryOrder::Bands}) {
            velkor_embed::RowMajorRead q;
            q.layout = layout;
            q.rows = rows;
            q.cols = cols;
            q.order = order;
            // Without conversion the bytes keep the file's order, so they can be compared directly
            // with the module's.
            q.toNative = false;
            if (order == velkor_embed::MemoryOrder::Bands) q.bands = reversed;
            const velkor_embed::OrderedArray a = velkor_embed::readRowMajor(q);
            // The size is checked before any element is, because the comparisons below index the
            // storage up to this size.
            if (a.storage.bytes() != nr * nc * nb * w || a.type.bytes != w) {
                failure = "wrong size or type";
                break;
            }
            const auto* got = static_cast<const uint8_t*>(a.storage.data());
            for (size_t r = 0; failure.empty() && r < nr; ++r)
                for (size_t c = 0; failure.empty() && c < nc; ++c)
                    for (size_t b = 0; failure.empty() && b < nb; ++b) {
                        // The band in the file that output band b holds: b itself in C order, the
                        // reversed one in Bands order.
                        const size_t file = order == velkor_embed::MemoryOrder::C ? b : reversed[b];
                        // With 2 rows, 3 columns and 4 bands, row 1, column 0 and output band 2
                        // sit at element 14 in C order and at 15 in Bands order. The module's
                        // element is 13 for the first, and 7 for the second, where output band 2
                        // is file band 1.
                        const size_t at =
                            order == velkor_embed::MemoryOrder::C ? (r * nc + c) * nb + b : (b * nr + r) * nc + c;
                        if (std::memcmp(got + at * w, column + (r + nr * (c + nc * file)) * w, w) != 0)
                            failure = "sample (" + std::to_string(r) + ", " + std::to_string(c) + ", " +
                                      std::to_string(file) + ") differs from the module's";
                    }
        }
    } catch (const hz::Error& e) {
        failure = std::string("raised ") + e.what();
    } catch (const nitf::Error& e) {
        failure = std::string("raised ") + e.what();
    }
    if (!failure.empty()) brokenPromise(label + "row-major read: " + failure);
    if (openDescriptorCount() != descriptors) brokenPromise(label + "a row-major read left a file open");
}

void checkSegment(const hz::Module& module, const nitf::ImageSegment& image, const uint8_t* data, size_t size)
{
    const std::string label = "image " + std::to_string(image.number) + ": ";
    // The length is compared with what is left after the offset, not added to it, as the sum could
    // wrap. The subtraction cannot, because the first test has already ruled out an offset past
    // the end.
    const bool outside = image.subheaderOffset > size || image.subheaderLength > size - image.subheaderOffset;
    // A subheader that could not be read (cut off, empty or malformed) refuses its image only.
    if (image.truncated) {
        if (image.readable) brokenPromise(label + "a subheader that was not read left its image readable");
        // The identifier is fixed only when the file ends too early; a subheader that lies inside
        // the file may be refused for another reason.
        if (outside && image.refusal.identifier != "nitf:truncatedHeader")
            brokenPromise(label + "a cut subheader was not refused as such");
    } else if (outside) {
        brokenPromise(label + "subheader lies past the end of the file");
    }
    if (!image.readable) {
        if (image.refusal.identifier.empty() || image.refusal.message.empty())
            brokenPromise(label + "refused without a reason");
        try {
            (void)nitf::layoutFor("x", image);
            // Reached when layoutFor did not throw. The handler below takes nitf::Error, so this
            // report passes it by.
            brokenPromise(label + "a refused segment was given a layout");
        } catch (const nitf::Error& e) {
            if (e.identifier != image.refusal.identifier) brokenPromise(label + "layout refused with another reason");
        }
        return;
    }
    const nitf::Layout layout = nitf::layoutFor("x", image);
    // Two answers to one question are compared: the count of missing bytes and whether
    // checkDataPresent throws. They must agree in both directions.
    const uint64_t missing = nitf::missingDataBytes(image, size);
    bool truncated = false;
    try {
        nitf::checkDataPresent(image, size);
    } catch (const nitf::Error& e) {
        checkError(e);
        truncated = e.identifier == "nitf:truncated";
        if (!truncated) brokenPromise(label + "data check threw " + e.identifier);
    }
    if (truncated != (missing > 0)) brokenPromise(label + "truncation check disagrees with the missing byte count");
    if (missing == 0 && nitf::requiredDataEnd(image) > size)
        brokenPromise(label + "no bytes missing, yet the blocks end past the file");
    // An image with missing data ends here, its refusal having been checked; the reads below are
    // for images whose data is complete.
    if (missing > 0) return;

    // Made at the first image that gets this far and kept for later inputs, which overwrite the
    // same image file.
    static const Workspace workspace;
    const ModuleCase c = moduleCaseFor(layout, data, size);
    const Verdict v = runModuleCase(module, c, workspace);
    if (!v.failure.empty()) brokenPromise(label + "module read: " + v.failure);
    // runModuleCase also accepts an error it predicted from the layout. For an image declared
    // readable with its data complete, no error is acceptable, so a run must end without an
    // identifier.
    if (v.ran && !v.identifier.empty()) brokenPromise(label + "readable, yet the module raised " + v.identifier);
    if (nitf::readsInBlockRuns(image) && image.nrows > 0 && image.ncols > 0) {
        // The reader opens the image by path, so the input has to be on disk first.
        writeWholeFile(workspace.imagePath(), c.fileBytes);
        checkBlockRuns(module, image, data, size, workspace.imagePath(), label);
    } else if (!nitf::hasCodec(image) && image.nrows > 0 && image.ncols > 0 && image.bands > 0) {
        writeWholeFile(workspace.imagePath(), c.fileBytes);
        checkRowMajor(module, image, workspace.imagePath(), label);
    }
}

}  // namespace

std::string checkNitfFile(const hz::Module& module, const uint8_t* data, size_t size)
{
    try {
        nitf::NitfFile file;
        try {
            file = nitf::parseNitf(std::span<const uint8_t>(data, size));
        } catch (const nitf::Error& e) {
            checkError(e);
            // A file refused with a proper error has kept its promise, and nothing was parsed that
            // could be checked further.
            return "";
        }
        if (file.fileSize != size) brokenPromise("fileSize differs from the bytes given");
        for (const nitf::ImageSegment& image : file.images) {
            checkSegment(module, image, data, size);
            checkTres(image.tres, size);
            // The footprint decoder takes whatever IGEOLO and BLOCKA hold; it must not throw, and
            // corners it gives are finite and in range.
            const footprint::Footprint f = footprint::imageFootprint(image, file.header.version == "NITF 2.0");
            // The comparison is written as a negation so that a NaN, for which every ordered
            // comparison is false, is caught as well.
            for (const footprint::Corner& c : f.corners)
                if (!(std::fabs(c.latitude) <= 90 && std::fabs(c.longitude) <= 180))
                    brokenPromise("a footprint corner out of range");
        }
        checkTres(file.header.tres, size);
        for (const nitf::OtherSegmentHeader& s : file.segments) {
            // The range matters for parsed subheaders alone; one that was not parsed may lie past
            // the end, but has to give its problem.
            if (s.parsed && (s.subheaderOffset > size || s.subheaderLength > size - s.subheaderOffset))
                brokenPromise("a segment subheader past the end of the file was parsed");
            if (!s.parsed && s.problem.empty()) brokenPromise("a segment subheader failed without a reason");
            checkTres(s.tres, size);
        }
        // The description and both its renderings take whatever was parsed;
        // none of them may throw, and header text reaches neither as
        // anything but printable ASCII (the path given here is ASCII too).
        std::ostringstream json, page;
        velkor_embed::writeDescriptionJson(json, "fuzz.ntf", file);
        velkor_cli::printInfoText(page, "fuzz.ntf", file, true);
        // The newline is the one control character allowed, so a tab or carriage return breaks the
        // promise, as does any byte of a UTF-8 letter outside ASCII.
        for (const std::string& text : {json.str(), page.str()})
            for (unsigned char c : text)
                if (c != '\n' && (c < 0x20 || c > 0x7E)) brokenPromise("a byte outside printable ASCII was printed");
    } catch (const Broken& b) {
        // Exceptions of other types are not turned into a result here: one thrown by the
        // footprint, the renderings or the layout of a readable image leaves the function.
        return b.what;
    }
    return "";
}

}  // namespace fuzzing
