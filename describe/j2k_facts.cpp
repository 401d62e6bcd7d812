// describe/j2k_facts.cpp
//
// See j2k_facts.h.
#include "describe/j2k_facts.h"

namespace velkor_embed {

void addJ2kFacts(RecordBuilder& b, const nitf::ImageSegment& s, const velkor_codec::J2kIndex& index)
{
    // With one codestream per block and no header read from any of them there is nothing to
    // describe, so the whole member is null.
    if (index.perBlock && !index.hasFirstHeader) return b.addNull("j2k");
    // All facts up to the profile come from this one header. With perBlock, width, height and
    // tiles are therefore those of a single block's codestream, not of the image.
    const nitf::J2kMainHeader& h = index.perBlock ? index.firstHeader : index.codestream.header;
    b.beginObject("j2k");
    b.addText("arrangement", index.perBlock ? "one codestream per block" : "one codestream");
    b.addUint("width", h.width());
    b.addUint("height", h.height());
    b.addUint("tile_width", h.tileWidth);
    b.addUint("tile_height", h.tileHeight);
    b.addUint("tiles", h.tileCount());
    if (index.perBlock) b.addNull("tile_parts");
    else {
        // A tile may be split into several parts, so they are summed over the tiles: two tiles of
        // 3 and 1 parts give 4.
        uint64_t parts = 0;
        for (const nitf::J2kTile& t : index.codestream.tiles) parts += t.parts.size();
        b.addUint("tile_parts", parts);
    }
    b.beginArray("components");
    for (const nitf::J2kComponent& c : h.components) {
        b.beginObject({});
        b.addUint("bits", uint64_t(c.bits));
        b.addBool("signed", c.isSigned);
        b.addUint("dx", uint64_t(c.dx));
        b.addUint("dy", uint64_t(c.dy));
        b.end();
    }
    b.end();
    b.addUint("levels", uint64_t(h.levels));
    b.addUint("layers", uint64_t(h.layers));
    b.addText("progression", nitf::j2kProgressionName(h.progression));
    b.addBool("reversible", h.reversible);
    b.addBool("colour_transform", h.colourTransform);
    b.beginArray("code_block");
    b.addUint({}, uint64_t(h.codeBlockWidth));
    b.addUint({}, uint64_t(h.codeBlockHeight));
    b.end();
    b.addUint("rsiz", h.rsiz);
    b.addText("profile", nitf::j2kProfileName(h.rsiz));
    // The image at each reduce: [rows, cols].
    b.beginArray("resolutions");
    // The bound is inclusive because reduce 0 is the full size: 5 levels give six entries, and 0
    // levels give one. The extents are worked out from the image segment as well as the index.
    for (int k = 0; k <= h.levels; ++k) {
        const velkor_codec::J2kExtent e = velkor_codec::j2kReducedExtent(index, s, k);
        b.beginArray({});
        b.addUint({}, e.rows);
        b.addUint({}, e.cols);
        b.end();
    }
    b.end();
    b.end();
}

}  // namespace velkor_embed
