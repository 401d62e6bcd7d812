// nitf/writer.cpp
//
// Assembles a NITF file: the file header with its segment length table,
// then each image segment (subheader, mask table, blocks streamed from the
// caller), then the graphic, text and DES segments. All lengths are known
// before anything is written, so FL and the table are exact and the file is
// written in one pass.
#include <algorithm>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include "host/error_identifiers.h"

#include "nitf/field_writer.h"
#include "nitf/write_internal.h"
#include "nitf/writer.h"

namespace nitf {

namespace {

using detail::FieldWriter;

// The largest number twelve digits can hold, so it fills FL exactly. It replaces the real length
// in that field alone: the complexity level and WrittenLayout::fileLength keep the computed value.
constexpr uint64_t kUnknownFileLength = 999999999999ULL;

// The smallest complexity level whose size limits the file meets.
const char* complexityLevel(const FileToWrite& description, uint64_t fileLength)
{
    // Stays 0 for a file without images, which leaves the level to the file length alone.
    uint32_t largest = 0;
    for (const ImageToWrite& image : description.images) largest = std::max({largest, image.rows, image.cols});
    // Both limits must hold, so the first failing one moves the file up: a 3000 x 1000 image in a
    // 3,000,000-byte file is small enough for 03 but too wide, and gets 05. Each result is two
    // characters, so the choice never changes the header's length.
    if (largest <= 2048 && fileLength < 50'000'000) return "03";
    if (largest <= 8192 && fileLength < 1'000'000'000) return "05";
    if (largest <= 65536 && fileLength < 2'000'000'000) return "06";
    return "07";
}

void writeSecurityAndOriginator(FieldWriter& w, const FileToWrite& description)
{
    w.letter('U');  // FSCLAS
    if (description.version == WriteVersion::Nitf20) {
        w.text("", 40 + 40 + 40 + 20 + 20, "FSCODE..FSCTLN");
        // FSDEVT exists only when FSDWNG holds 999998; writing one without the other would shift
        // every later field.
        if (description.downgradeEvent) {
            w.raw("999998");
            w.text("DOWNGRADE EVENT", 40, "FSDEVT");
        } else {
            w.text("", 6, "FSDWNG");
        }
    } else {
        w.text("", 166, "FSCLSY..FSCTLN");
    }
    w.raw("00000");  // FSCOP
    w.raw("00000");  // FSCPYS
    w.letter('0');   // ENCRYP
    if (description.version == WriteVersion::Nitf20) {
        w.text("", 27, "ONAME");
    } else {
        // Built with an explicit count because a literal of zero bytes would end at its first one.
        w.raw(std::string(3, '\0'));  // FBKGC, binary black
        w.text("", 24, "ONAME");
    }
    w.text("", 18, "OPHONE");
}

// The vectors run parallel to description.images, one entry per image, and must be filled before
// fileHeader() is called.
struct SegmentSizes {
    std::vector<std::string> subheaders;
    std::vector<std::string> masks;
    std::vector<uint64_t> dataLengths;  // LI: mask table and blocks
};

std::string fileHeader(const FileToWrite& description, const SegmentSizes& sizes, uint64_t& headerLength,
                       uint64_t& fileLength)
{
    // The header's own length enters HL and FL, so it is laid out once with
    // placeholders, measured, then laid out again with the real values.
    auto compose = [&](uint64_t hl, uint64_t fl) {
        // A fresh writer for each pass, so the measuring pass leaves nothing behind in the final
        // one.
        FieldWriter w;
        const bool v20 = description.version == WriteVersion::Nitf20;
        w.raw(v20 ? "NITF02.00" : description.version == WriteVersion::Nsif10 ? "NSIF01.00" : "NITF02.10");
        w.raw(complexityLevel(description, fl));
        w.raw("BF01");
        w.text(description.ostaid, 10, "OSTAID");
        w.raw(v20 ? "01000000ZJAN24" : "20240101000000");  // FDT
        w.text(description.ftitle, 80, "FTITLE");
        writeSecurityAndOriginator(w, description);
        w.number(description.unknownFileLength ? kUnknownFileLength : fl, 12, "FL");
        w.number(hl, 6, "HL");
        w.number(description.images.size(), 3, "NUMI");
        for (size_t i = 0; i < description.images.size(); ++i) {
            w.number(sizes.subheaders[i].size(), 6, "LISH");
            w.number(sizes.dataLengths[i], 10, "LI");
        }
        w.number(description.graphics.size(), 3, "NUMS");
        for (const OtherSegment& g : description.graphics) {
            w.number(g.subheader.size(), 4, "LSSH");
            w.number(g.data.size(), 6, "LS");
        }
        w.raw("000");  // NUMX (2.1), NUML (2.0)
        w.number(description.texts.size(), 3, "NUMT");
        for (const OtherSegment& t : description.texts) {
            w.number(t.subheader.size(), 4, "LTSH");
            w.number(t.data.size(), 5, "LT");
        }
        w.number(description.des.size(), 3, "NUMDES");
        for (const OtherSegment& d : description.des) {
            w.number(d.subheader.size(), 4, "LDSH");
            w.number(d.data.size(), 9, "LD");
        }
        w.raw("000");  // NUMRES
        w.treArea(description.udhd, 5, "UDHDL");
        w.treArea(description.xhd, 5, "XHDL");
        return w.bytes();
    };

    // Measuring with zeros works because the fields that depend on the two lengths (level, FL, HL)
    // have fixed widths; a field of varying width would make HL wrong.
    headerLength = compose(0, 0).size();
    fileLength = headerLength;
    for (size_t i = 0; i < description.images.size(); ++i)
        fileLength += sizes.subheaders[i].size() + sizes.dataLengths[i];
    for (const auto* list : {&description.graphics, &description.texts, &description.des})
        for (const OtherSegment& s : *list) fileLength += s.subheader.size() + s.data.size();
    return compose(headerLength, fileLength);
}

// Writes by count, so zero bytes inside a header or segment survive. A failure stays in the
// stream's state until writeNitf() tests it at the end.
void writeBytes(std::ostream& out, const std::string& bytes)
{
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// The callback shares ownership of the buffer, so it outlives this call, and copies of the
// ImageData point at the same bytes instead of duplicating them.
ImageData ImageData::fromBytes(std::vector<uint8_t> bytes)
{
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    ImageData data;
    data.length = shared->size();
    data.write = [shared](std::ostream& out) {
        out.write(reinterpret_cast<const char*>(shared->data()), static_cast<std::streamsize>(shared->size()));
    };
    return data;
}

// Offsets are summed from the lengths, not read from the stream, so they count from the start of
// the header even when the stream already held data.
WrittenLayout writeNitf(std::ostream& out, const FileToWrite& description)
{
    if (description.images.size() > 999) throw Error(error_id::nitfWriteField, "at most 999 image segments fit NUMI");
    SegmentSizes sizes;
    for (size_t i = 0; i < description.images.size(); ++i) {
        const ImageToWrite& image = description.images[i];
        sizes.subheaders.push_back(detail::imageSubheader(image, description.version, static_cast<int>(i) + 1));
        // Images without a mask get an empty string, which keeps the index in step and adds 0 to
        // LI.
        sizes.masks.push_back(image.ic == "NM" ? detail::maskTable(image) : std::string());
        sizes.dataLengths.push_back(sizes.masks.back().size() + image.data.length);
    }

    WrittenLayout layout;
    const std::string header = fileHeader(description, sizes, layout.headerLength, layout.fileLength);
    writeBytes(out, header);
    uint64_t offset = header.size();
    // With a 400-byte header, a 500-byte subheader and a 20-byte mask table, the first image
    // records subheader offset 400, segment data 900 and blocks 920.
    for (size_t i = 0; i < description.images.size(); ++i) {
        const ImageToWrite& image = description.images[i];
        layout.subheaderOffsets.push_back(offset);
        layout.subheaderLengths.push_back(sizes.subheaders[i].size());
        writeBytes(out, sizes.subheaders[i]);
        offset += sizes.subheaders[i].size();
        layout.segmentDataOffsets.push_back(offset);
        writeBytes(out, sizes.masks[i]);
        offset += sizes.masks[i].size();
        layout.blockOffsets.push_back(offset);
        // tellp() gives -1 on a failed stream or one that cannot report a position; the byte count
        // then goes unchecked.
        const std::streampos before = out.tellp();
        if (image.data.write) image.data.write(out);
        const std::streampos after = out.tellp();
        // The header already states this length, so a callback writing more or less would displace
        // every later segment. An image with no callback passes only when its length is 0.
        if (before != std::streampos(-1) && after != std::streampos(-1) &&
            static_cast<uint64_t>(after - before) != image.data.length)
            throw Error(error_id::nitfWriteField, "image " + std::to_string(i + 1) + ": the data callback wrote " +
                                                      std::to_string(after - before) + " bytes, not the " +
                                                      std::to_string(image.data.length) + " it declared");
        offset += image.data.length;
    }
    // Same order as the header's length table, since a reader locates each segment by adding up
    // the lengths before it.
    for (const auto* list : {&description.graphics, &description.texts, &description.des})
        for (const OtherSegment& s : *list) {
            writeBytes(out, s.subheader);
            writeBytes(out, s.data);
        }
    if (!out) throw Error(error_id::nitfWriteFile, "writing the NITF file failed");
    return layout;
}

WrittenLayout writeNitf(const std::string& path, const FileToWrite& description)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw Error(error_id::nitfWriteFile, "cannot create '" + path + "'");
    WrittenLayout layout = writeNitf(out, description);
    // Closed explicitly because the last buffered bytes may fail to reach the disk only now, and
    // the destructor would not report it.
    out.close();
    if (!out) throw Error(error_id::nitfWriteFile, "writing '" + path + "' failed");
    return layout;
}

std::vector<uint8_t> buildNitf(const FileToWrite& description, WrittenLayout* layout)
{
    std::ostringstream out(std::ios::binary);
    WrittenLayout written = writeNitf(out, description);
    if (layout) *layout = written;
    const std::string bytes = out.str();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace nitf
