// describe/compression.cpp
//
// See compression.h.
#include "describe/compression.h"

#include <optional>

#include "codec/compressed_read.h"
#include "codec/j2k_read.h"
#include "describe/describe_parts.h"
#include "describe/j2k_facts.h"
#include "nitf/byte_source.h"

namespace velkor_embed {
namespace {

// Writes the "compression" object into a record builder its caller has open. Block lists and
// headers are fetched first, inside a try, and their members are added only afterwards, so a
// failing fetch leaves no half-built array in the record. JPEG 2000 images are described from an
// index; other decoded images from a block list, which for JPEG also leads to the header of one
// stream. Both ways give blocks, jpeg, bilevel, j2k and error in that order, with null where one
// does not apply.
struct FirstHeader {
    uint64_t block = 0;
    velkor_codec::JpegHeader header;
};

// Searches for the first block whose bytes are in the file, as earlier ones may be omitted or lie
// past its end: with blocks 0 and 1 omitted it reads block 2 and reports that index. With no
// present block the result is nullopt, shown as a null jpeg without an error; a header that cannot
// be read throws to addCompression.
std::optional<FirstHeader> firstHeaderOf(const std::string& path, const nitf::ImageSegment& s,
                                         const nitf::CompressedBlocks& blocks)
{
    for (size_t k = 0; k < blocks.blocks.size(); ++k) {
        const nitf::CompressedBlock& block = blocks.blocks[k];
        if (block.state != nitf::CompressedBlock::State::Present) continue;
        const nitf::FileSource file(path);
        const std::vector<uint8_t> stream = file.read(block.offset, block.length);
        return FirstHeader{
            k, velkor_codec::readJpegHeader(stream, k == 0 ? std::span<const uint8_t>() : blocks.firstHeader,
                                            "image " + std::to_string(s.number) + ", JPEG block " + std::to_string(k),
                                            velkor_codec::jpegPrecisionOf(s))};
    }
    return std::nullopt;
}

void addJpegHeader(RecordBuilder& b, const std::optional<FirstHeader>& first)
{
    if (!first) return b.addNull("jpeg");
    const velkor_codec::JpegHeader& h = first->header;
    b.beginObject("jpeg");
    b.addUint("block", first->block);
    b.addUint("width", h.width);
    b.addUint("height", h.height);
    b.addUint("precision", static_cast<uint64_t>(h.precision));
    b.addUint("components", static_cast<uint64_t>(h.components));
    // One [horizontal, vertical] pair per component, in stream order: three components with chroma
    // halved both ways give [[2,2],[1,1],[1,1]].
    b.beginArray("sampling");
    for (const auto& [horizontal, vertical] : h.sampling) {
        b.beginArray({});
        b.addUint({}, static_cast<uint64_t>(horizontal));
        b.addUint({}, static_cast<uint64_t>(vertical));
        b.end();
    }
    b.end();
    b.addUint("restart_interval", h.restartInterval);
    b.addBool("progressive", h.progressive);
    b.end();
}

// The coding COMRAT names for a bi-level image: 1D, or 2D with its K.
void addBilevelCoding(RecordBuilder& b, const nitf::ImageSegment& s)
{
    if (!nitf::isBilevel(s)) return b.addNull("bilevel");
    const int k = nitf::bilevelK(s.comrat);
    b.beginObject("bilevel");
    // A K of 4 gives "2D" with k 4, a K of 1 gives "1D" with k 1.
    b.addText("coding", k > 1 ? "2D" : "1D");
    b.addUint("k", static_cast<uint64_t>(k));
    b.end();
}

// An entry's position is its block number, so a block without bytes keeps its place as null. The
// states Present, Omitted, PastFileEnd give [[offset, length], null, null], omitted_blocks 1 and
// blocks_past_file_end 1. The counts follow the array because they are complete only once the loop
// ends.
void addBlocks(RecordBuilder& b, const nitf::CompressedBlocks& blocks)
{
    uint64_t omitted = 0, pastEnd = 0;
    b.beginArray("blocks");
    for (const nitf::CompressedBlock& block : blocks.blocks) {
        omitted += block.state == nitf::CompressedBlock::State::Omitted;
        pastEnd += block.state == nitf::CompressedBlock::State::PastFileEnd;
        if (block.state != nitf::CompressedBlock::State::Present) {
            b.addNull({});
            continue;
        }
        b.beginArray({});
        b.addUint({}, block.offset);
        b.addUint({}, block.length);
        b.end();
    }
    b.end();
    b.addUint("omitted_blocks", omitted);
    b.addUint("blocks_past_file_end", pastEnd);
}

}  // namespace

void addCompression(RecordBuilder& b, const std::string& path, const nitf::ImageSegment& s)
{
    if (s.truncated || s.ic == "NC" || s.ic == "NM") return b.addNull("compression");
    b.beginObject("compression");
    b.addText("ic", shown(s.ic));
    b.addText("comrat", shown(s.comrat));
    const bool decoded = s.readable && nitf::hasCodec(s);
    b.addBool("decoded", decoded);
    if (decoded && nitf::isJ2k(s)) {
        std::shared_ptr<const velkor_codec::J2kIndex> index;
        std::optional<velkor::IdentifiedError> failure;
        try {
            index = velkor_codec::j2kIndexOf(path, s);
        } catch (const velkor::IdentifiedError& e) {
            failure = e;
        }
        if (index && index->blocks) addBlocks(b, *index->blocks);
        else b.addNull("blocks");
        b.addNull("jpeg");
        b.addNull("bilevel");
        if (index) addJ2kFacts(b, s, *index);
        else b.addNull("j2k");
        if (!failure) b.addNull("error");
        else addIdentified(b, "error", failure->identifier, failure->what());
    } else if (decoded) {
        std::shared_ptr<const nitf::CompressedBlocks> blocks;
        std::optional<FirstHeader> first;
        std::optional<velkor::IdentifiedError> failure;
        try {
            blocks = velkor_codec::compressedBlocksOf(path, s);
            // Runs after blocks is set, so when only the header fails the block list is still
            // shown, beside a null jpeg and the error.
            if (nitf::isJpeg(s)) first = firstHeaderOf(path, s, *blocks);
        } catch (const velkor::IdentifiedError& e) {
            // Copies just the IdentifiedError part, which also covers a CodecError and holds all
            // that the error member needs. Other exceptions, such as std::bad_alloc, pass through
            // to the caller.
            failure = e;
        }
        if (blocks) addBlocks(b, *blocks);
        else b.addNull("blocks");
        addJpegHeader(b, first);
        addBilevelCoding(b, s);
        b.addNull("j2k");
        if (!failure) b.addNull("error");
        else {
            addIdentified(b, "error", failure->identifier, failure->what());
        }
    }
    b.end();
}

}  // namespace velkor_embed
