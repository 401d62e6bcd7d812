// describe/describe.cpp
//
// See describe.h. The layout facts come first, as before; the header facts
// an analyst checks follow, built by describe_parts.cpp. Each part is
// appended to one builder in one pass, so the whole description costs time
// and memory in proportion to the headers described.
#include "describe/describe.h"

#include "describe/compression.h"
#include "describe/describe_parts.h"
#include "describe/record_json.h"
#include "embed/block_runs.h"

namespace velkor_embed {
namespace {

// Turns parsed headers into records, and a whole file's description into JSON text. The add
// functions append members to a builder the caller owns, in the order they are to appear; the
// describe functions each start a builder, call them and finish it. An image or segment goes
// through the same add function whether it becomes an array item of the full record or a root of
// its own, which keeps both forms alike. The JSON writer relies on this: it strings together the
// separately built parts in the key order of describeRecord, so a change to one order has to be
// made in the other.
void addMask(RecordBuilder& b, const nitf::ImageSegment& s)
{
    const nitf::MaskTable& m = s.mask;
    if (!m.present) return b.addNull("mask");
    b.beginObject("mask");
    b.addUint("imdatoff", m.imdatoff);
    // A record length of 0 means the table holds no records of that kind, so the lengths are given
    // as booleans.
    b.addBool("block_records", m.bmrlnth != 0);
    b.addBool("pad_records", m.tmrlnth != 0);
    b.addUint("pad_code_bits", m.tpxcdlnth);
    b.addUint("pad_code", m.padCode);
    b.addUint("pad_value", padValue(s));
    b.addUint("record_count", m.recordCount);
    b.addUint("omitted_blocks", m.omittedBlocks);
    b.addUint("displaced_blocks", m.displacedBlocks);
    b.end();
}

// The field table decides names, order and type: an entry with a number pointer is written as a
// double, one without it through its text pointer. A new layout field therefore needs a table
// entry, not a change here.
void addLayout(RecordBuilder& b, std::string_view key, const nitf::Layout& l)
{
    b.beginObject(key);
    for (const LayoutField& f : kLayoutFields) {
        if (f.number) b.addDouble(f.name, l.*f.number);
        else b.addText(f.name, l.*f.text);
    }
    b.end();
}

// An empty key makes the image an array item, as in describeRecord, or the root, as in
// describeImage. Apart from the compression part, which may read image data, the members come from
// the parsed headers or are derived from them.
void addImage(RecordBuilder& b, std::string_view key, const std::string& path, const nitf::NitfFile& file,
              const nitf::ImageSegment& s)
{
    const bool nitf20 = file.header.version == "NITF 2.0";
    b.beginObject(key);
    b.addInt("number", s.number);
    b.addText("iid1", shown(s.iid1));
    b.addText("iid2", shown(s.iid2));
    b.addUint("rows", s.nrows);
    b.addUint("cols", s.ncols);
    b.addUint("bands", s.bands);
    b.addUint("nbpp", s.nbpp);
    b.addUint("abpp", s.abpp);
    b.addText("pjust", shown(s.pjust));
    b.addText("pvtype", shown(s.pvtype));
    b.addText("irep", shown(s.irep));
    b.addText("icat", shown(s.icat));
    b.addText("imode", shown(s.imode));
    b.addUint("block_width", nitf::blockWidth(s));
    b.addUint("block_height", nitf::blockHeight(s));
    b.addUint("nppbh", s.nppbh);
    b.addUint("nppbv", s.nppbv);
    b.addUint("blocks_per_row", s.nbpr);
    b.addUint("blocks_per_column", s.nbpc);
    b.addText("ic", shown(s.ic));
    b.beginArray("comments");
    for (const std::string& c : s.comments) b.addText({}, shown(c));
    b.end();
    b.addUint("data_offset", s.dataOffset);
    b.addUint("data_length", s.dataLength);
    addMask(b, s);
    addSecurity(b, "security", s.security);
    addDate(b, "idatim", s.idatim);
    addRawField(b, "tgtid", s.fields, "TGTID");
    addRawField(b, "isorce", s.fields, "ISORCE");
    addLocation(b, "iloc", s.iloc);
    addMagnification(b, "imag", s.imag);
    addIntegerField(b, "idlvl", s.fields, "IDLVL");
    addIntegerField(b, "ialvl", s.fields, "IALVL");
    b.addText("encryp", shown(s.encryp));
    addRawField(b, "comrat", s.fields, "COMRAT");
    addFootprint(b, "footprint", s, nitf20);
    addBands(b, "band_info", s.bandInfo);
    addTres(b, "tres", s.tres);
    b.addUint("subheader_offset", s.subheaderOffset);
    b.addUint("subheader_length", s.subheaderLength);
    b.addBool("truncated", s.truncated);
    addFields(b, "fields", s.fields);
    b.addBool("readable", s.readable);
    // Such an image is read as runs of blocks; its whole-image layout would misread it.
    const bool inRuns = s.readable && nitf::readsInBlockRuns(s);
    b.addBool("reads_in_block_runs", inRuns);
    addCompression(b, path, s);
    // Both branches add missing_bytes, layout and refusal in the same order, so the keys do not
    // depend on whether the image can be read. A readable image has a null refusal; a refused one
    // has the refusal and null for the other two.
    if (s.readable) {
        b.addUint("missing_bytes", nitf::missingDataBytes(s, file.fileSize));
        // A JPEG image's blocks are decoded beside the module: no layout reads them.
        if (inRuns || nitf::hasCodec(s)) b.addNull("layout");
        else addLayout(b, "layout", nitf::layoutFor(path, s));
        b.addNull("refusal");
    } else {
        b.addNull("missing_bytes");
        b.addNull("layout");
        addIdentified(b, "refusal", s.refusal.identifier, s.refusal.message);
    }
    b.end();
}

// Every key of the file's record before "images", into the open root object.
void addFileFacts(RecordBuilder& b, const std::string& path, const nitf::NitfFile& file)
{
    const nitf::FileHeader& h = file.header;
    // The path goes in unchanged so that it still opens the file; header text goes through
    // shown().
    b.addText("file", path);
    b.addText("version", shown(h.version));
    b.addText("title", shown(h.ftitle));
    b.addUint("file_size", file.fileSize);
    b.addUint("file_length", h.fileLength);
    b.addUint("header_length", h.headerLength);
    b.addBool("file_length_unknown", h.fileLengthUnknown);
    addSecurity(b, "security", h.security);
    addDate(b, "fdt", h.fdt);
    addIntegerField(b, "clevel", h.fields, "CLEVEL");
    addRawField(b, "stype", h.fields, "STYPE");
    addRawField(b, "ostaid", h.fields, "OSTAID");
    addRawField(b, "oname", h.fields, "ONAME");
    addRawField(b, "ophone", h.fields, "OPHONE");
    b.addText("encryp", shown(h.encryp));
    // The colour is an array of red, green and blue, or null as a whole when the header has none.
    if (h.background.present) {
        b.beginArray("fbkgc");
        b.addUint({}, h.background.red);
        b.addUint({}, h.background.green);
        b.addUint({}, h.background.blue);
        b.end();
    } else {
        b.addNull("fbkgc");
    }
    addTres(b, "tres", h.tres);
    addFields(b, "fields", h.fields);
}

}  // namespace

// One list per kind, each numbered from 1 within its kind.
const SegmentList kSegmentLists[5] = {{nitf::SegmentKind::Graphic, "graphics"},
                                      {nitf::SegmentKind::Label, "labels"},
                                      {nitf::SegmentKind::Text, "texts"},
                                      {nitf::SegmentKind::Des, "data_extensions"},
                                      {nitf::SegmentKind::Res, "reserved_extensions"}};

Record describeRecord(const std::string& path, const nitf::NitfFile& file)
{
    RecordBuilder b;
    b.beginObject({});
    addFileFacts(b, path, file);
    b.beginArray("images");
    for (const nitf::ImageSegment& s : file.images) addImage(b, {}, path, file, s);
    b.end();
    for (const SegmentList& list : kSegmentLists) {
        b.beginArray(list.key);
        // Goes through all segments once per kind, so each list keeps file order, and a kind
        // without segments still gives an empty array.
        for (const nitf::OtherSegmentHeader& s : file.segments)
            if (s.kind == list.kind) addOtherSegment(b, {}, s);
        b.end();
    }
    b.end();
    return b.finish();
}

Record describeFileFacts(const std::string& path, const nitf::NitfFile& file)
{
    RecordBuilder b;
    b.beginObject({});
    addFileFacts(b, path, file);
    b.end();
    return b.finish();
}

// The index counts from 0, and at() throws std::out_of_range for one past the last image.
Record describeImage(const std::string& path, const nitf::NitfFile& file, size_t index)
{
    RecordBuilder b;
    addImage(b, {}, path, file, file.images.at(index));
    return b.finish();
}

// Needs no path because it takes everything from the parsed header; the full image record may have
// to read the compressed blocks first.
Record describeImageMarkings(const nitf::NitfFile& file, size_t index)
{
    const nitf::ImageSegment& s = file.images.at(index);
    RecordBuilder b;
    b.beginObject({});
    b.addInt("number", s.number);
    b.addBool("truncated", s.truncated);
    addSecurity(b, "security", s.security);
    b.end();
    return b.finish();
}

Record describeOtherSegment(const nitf::OtherSegmentHeader& segment)
{
    RecordBuilder b;
    addOtherSegment(b, {}, segment);
    return b.finish();
}

// Text starts at the stream's current position and ends at the closing brace without a newline, so
// the caller can nest it. The depth must be 0 or more. At depth 1, members are indented by 4
// spaces, list items by 6 and the closing brace by 2.
void writeDescriptionJson(std::ostream& out, const std::string& path, const nitf::NitfFile& file, int depth)
{
    constexpr int kIndent = 2;
    const std::string inside(size_t(kIndent) * (depth + 1), ' '), item(size_t(kIndent) * (depth + 2), ' ');
    // Opens member `key` of the root, after the members before it.
    auto member = [&](std::string_view key) {
        // The comma comes first without a check, which holds because the file facts, written
        // earlier, have at least the "file" member.
        out << ",\n" << inside;
        writeJsonString(out, key);
        out << ": ";
    };
    // A list member whose items come one at a time; `each(k)` is item k's record.
    auto list = [&](std::string_view key, size_t count, auto each) {
        member(key);
        if (count == 0) {
            out << "[]";
            return;
        }
        out << "[\n";
        for (size_t k = 0; k < count; ++k) {
            if (k != 0) out << ",\n";
            out << item;
            // The record lives for one pass of the loop, which keeps memory to one segment's
            // record. If building it throws, the text before it has already gone to the stream.
            const Record record = each(k);
            writeJson(out, record.root(), kIndent, depth + 2);
        }
        out << '\n' << inside << ']';
    };
    const Record facts = describeFileFacts(path, file);
    out << "{\n";
    bool first = true;
    for (const RecordView value : facts.root()) {
        if (!first) out << ",\n";
        first = false;
        out << inside;
        writeJsonString(out, value.key());
        out << ": ";
        writeJson(out, value, kIndent, depth + 1);
    }
    // The lists follow the facts in describeRecord's order: images first, then the five kinds.
    list("images", file.images.size(), [&](size_t k) { return describeImage(path, file, k); });
    for (const SegmentList& kind : kSegmentLists) {
        // Holds pointers into file.segments, which stays unchanged during the call, so no header
        // is copied. The list index k counts within this kind: for segments text, graphic, text,
        // the "texts" list has k 0 and 1 for the first and third.
        std::vector<const nitf::OtherSegmentHeader*> segments;
        for (const nitf::OtherSegmentHeader& s : file.segments)
            if (s.kind == kind.kind) segments.push_back(&s);
        list(kind.key, segments.size(), [&](size_t k) { return describeOtherSegment(*segments[k]); });
    }
    out << '\n' << std::string(size_t(kIndent) * depth, ' ') << '}';
}

Record layoutRecord(const nitf::Layout& l)
{
    RecordBuilder b;
    addLayout(b, {}, l);
    return b.finish();
}

}  // namespace velkor_embed
