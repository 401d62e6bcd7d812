// nitf/j2k_codestream.h
//
// What a JPEG 2000 codestream's main header says (image and tile grid,
// components, coding style), and where each of its tiles' tile-parts lie,
// found by following the tile-part lengths from the first SOT marker, so
// one tile's bytes can be read without touching the others.
// A reader would get wrong: sizes on the codestream's reference grid start
// at (x0, y0), not 0; the image is x1 - x0 wide, and tile columns start at
// tileX0, which may lie left of x0.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "nitf/byte_source.h"

namespace nitf {

struct J2kComponent {
    int bits = 0;  // 1 to 38
    bool isSigned = false;
    int dx = 1, dy = 1;  // subsampling on the reference grid
};

struct J2kMainHeader {
    uint16_t rsiz = 0;
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the image area on the reference grid
    uint32_t tileWidth = 0, tileHeight = 0, tileX0 = 0, tileY0 = 0;
    uint32_t tilesAcross = 0, tilesDown = 0;
    std::vector<J2kComponent> components;
    int progression = 0;  // 0 LRCP, 1 RLCP, 2 RPCL, 3 PCRL, 4 CPRL
    int layers = 0;
    int levels = 0;           // decomposition levels
    bool reversible = false;  // the 5-3 wavelet (lossless when nothing was dropped)
    bool colourTransform = false;
    int codeBlockWidth = 0, codeBlockHeight = 0;
    bool hasTileLengths = false;  // a TLM marker
    uint64_t bytes = 0;           // SOC up to the first SOT
    uint32_t width() const { return x1 - x0; }
    uint32_t height() const { return y1 - y0; }
    uint64_t tileCount() const { return uint64_t(tilesAcross) * tilesDown; }
};

// The profile's name for an Rsiz value ("Profile 0", "NPJE", ...).
std::string j2kProfileName(uint16_t rsiz);
const char* j2kProgressionName(int progression);

// Parses the main header at the start of `source` (up to `end`). Throws
// nitf::Error "nitf:j2kCodestream" naming `where` when it is not a
// codestream (no SOC and SIZ), a marker segment runs past `end`, or the
// grid is empty or inconsistent; "nitf:truncated" when the file ends
// inside the main header before `end`.
J2kMainHeader readJ2kMainHeader(const ByteSource& source, uint64_t start, uint64_t end, const std::string& where);

struct J2kTilePart {
    uint64_t offset = 0;  // of its SOT marker, in the source
    uint64_t length = 0;  // SOT to the end of its data
};

struct J2kTile {
    std::vector<J2kTilePart> parts;  // in codestream order
    int expectedParts = 0;           // TNsot of its tile-parts; 0 when none says
};

struct J2kCodestream {
    J2kMainHeader header;
    uint64_t start = 0;          // the SOC's offset in the source
    std::vector<J2kTile> tiles;  // per tile index
    bool truncated = false;      // the file ends before the codestream does
    // Every tile-part of the tile is in the file (when truncated, only a
    // tile whose parts say how many they are and are all there).
    bool complete(uint64_t tile) const;
};

// The main header and every tile-part of the codestream in [start, end)
// of `source` (end may lie past source.size(): the tile-parts past the
// file's end are left out and `truncated` set). Throws nitf:j2kCodestream
// for a tile-part that names a tile the grid has not, or a length that
// leaves the codestream.
J2kCodestream locateJ2kTiles(const ByteSource& source, uint64_t start, uint64_t end, const std::string& where);

}  // namespace nitf
