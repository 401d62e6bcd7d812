// nitf/j2k_codestream.cpp
//
// See j2k_codestream.h. Marker segments are read one at a time, each by
// its own length, and every length is checked against the codestream's
// end before it is followed, so a lying length cannot make the walk read
// far away or loop.
#include "nitf/j2k_codestream.h"

#include <algorithm>

#include "host/error_identifiers.h"
#include "nitf/error.h"

namespace nitf {
namespace {

// The main header walk acts on kSiz, kCod, kTlm and kSot and steps over any other marker by its
// length. The tile-part walk accepts only kSot and kEoc.
constexpr uint16_t kSoc = 0xFF4F, kSiz = 0xFF51, kCod = 0xFF52, kTlm = 0xFF55, kSot = 0xFF90, kEoc = 0xFFD9;
constexpr uint32_t kMaxComponents = 16384;

Error badCodestream(const std::string& where, const std::string& why)
{
    return Error(error_id::nitfJ2kCodestream, where + ": " + why);
}

// Does no bounds check, so callers must first make sure that at + n lies within b. n may be at
// most 8, or the high bytes are shifted out. The bytes FF 51 give (0xFF << 8) | 0x51 = 0xFF51.
uint64_t bigEndian(const std::vector<uint8_t>& b, size_t at, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
    return v;
}

// The 64-bit parameters keep a + b - 1 from wrapping for 32-bit inputs. b must not be 0.
uint32_t ceilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// s is the segment body without the marker and length field, so offset 0 is Rsiz.
void parseSiz(const std::vector<uint8_t>& s, J2kMainHeader& h, const std::string& where)
{
    // Covers the fixed fields, which must be readable before the component count is known. The
    // exact size, 36 + 3 per component, is checked once count has been read.
    if (s.size() < 38) throw badCodestream(where, "its SIZ marker segment is too short");
    h.rsiz = static_cast<uint16_t>(bigEndian(s, 0, 2));
    h.x1 = static_cast<uint32_t>(bigEndian(s, 2, 4)), h.y1 = static_cast<uint32_t>(bigEndian(s, 6, 4));
    h.x0 = static_cast<uint32_t>(bigEndian(s, 10, 4)), h.y0 = static_cast<uint32_t>(bigEndian(s, 14, 4));
    h.tileWidth = static_cast<uint32_t>(bigEndian(s, 18, 4)), h.tileHeight = static_cast<uint32_t>(bigEndian(s, 22, 4));
    h.tileX0 = static_cast<uint32_t>(bigEndian(s, 26, 4)), h.tileY0 = static_cast<uint32_t>(bigEndian(s, 30, 4));
    const uint32_t count = static_cast<uint32_t>(bigEndian(s, 34, 2));
    if (count == 0 || count > kMaxComponents || s.size() < 36 + size_t(count) * 3)
        throw badCodestream(where, "its SIZ marker segment gives " + std::to_string(count) + " components in " +
                                       std::to_string(s.size() + 2) + " bytes");
    // Beyond a non-empty image, the first tile must start at or before the image origin and reach
    // past it: with x0 = 300, tiles of 256 from 0 are refused. The sums are 64-bit because two
    // 32-bit values could wrap. The tile counts below rely on this test for a non-zero divisor and
    // a subtraction that cannot go negative.
    if (h.x1 <= h.x0 || h.y1 <= h.y0 || h.tileWidth == 0 || h.tileHeight == 0 || h.tileX0 > h.x0 || h.tileY0 > h.y0 ||
        uint64_t(h.tileX0) + h.tileWidth <= h.x0 || uint64_t(h.tileY0) + h.tileHeight <= h.y0)
        throw badCodestream(where, "its SIZ gives an empty or inconsistent grid (image " + std::to_string(h.x0) + ".." +
                                       std::to_string(h.x1) + " x " + std::to_string(h.y0) + ".." +
                                       std::to_string(h.y1) + ", tiles of " + std::to_string(h.tileWidth) + " x " +
                                       std::to_string(h.tileHeight) + " from " + std::to_string(h.tileX0) + ", " +
                                       std::to_string(h.tileY0) + ")");
    // Counted from the tile origin, not from the image's left edge. With x0 = 200, x1 = 1100 and
    // tiles of 256 from 0 this gives 5 columns, where the image width of 900 would give only 4.
    h.tilesAcross = ceilDiv(h.x1 - h.tileX0, h.tileWidth);
    h.tilesDown = ceilDiv(h.y1 - h.tileY0, h.tileHeight);
    // A tile-part names its tile in 16 bits. The limit also bounds the tile vector that
    // locateJ2kTiles allocates from this count.
    if (h.tileCount() > 65535)
        throw badCodestream(where, "its SIZ gives " + std::to_string(h.tileCount()) + " tiles, more than 65535");
    for (uint32_t c = 0; c < count; ++c) {
        // The low seven bits hold the depth minus one and the top bit the sign: 0x0B is 12 bits
        // unsigned, 0x87 is 8 bits signed.
        const uint8_t ssiz = s[36 + c * 3];
        J2kComponent k;
        k.bits = (ssiz & 0x7F) + 1;
        k.isSigned = (ssiz & 0x80) != 0;
        k.dx = s[37 + c * 3], k.dy = s[38 + c * 3];
        if (k.bits > 38 || k.dx == 0 || k.dy == 0)
            throw badCodestream(where, "component " + std::to_string(c) + " has " + std::to_string(k.bits) +
                                           " bits and subsampling " + std::to_string(k.dx) + " x " +
                                           std::to_string(k.dy));
        // Appends without clearing, which is why readJ2kMainHeader must refuse a second SIZ.
        h.components.push_back(k);
    }
}

void parseCod(const std::vector<uint8_t>& s, J2kMainHeader& h, const std::string& where)
{
    // The highest index read below is s[9].
    if (s.size() < 10) throw badCodestream(where, "its COD marker segment is too short");
    h.progression = s[1];
    h.layers = static_cast<int>(bigEndian(s, 2, 2));
    h.colourTransform = s[4] != 0;
    h.levels = s[5];
    // The size is stored as an exponent minus 2, so a byte of 4 gives 1 << 6 = 64. The cap of 30
    // keeps the shift within an int for any byte value.
    h.codeBlockWidth = 1 << std::min(s[6] + 2, 30);
    h.codeBlockHeight = 1 << std::min(s[7] + 2, 30);
    h.reversible = s[9] == 1;
}

}  // namespace

std::string j2kProfileName(uint16_t rsiz)
{
    switch (rsiz) {
    case 0: return "none";
    case 1: return "profile 0";
    case 2: return "profile 1";
    case 3: return "cinema 2K";
    case 4: return "cinema 4K";
    default: break;
    }
    // These families are recognised by the high byte alone, whatever the low byte says: 0x0512 is
    // IMF.
    if ((rsiz & 0xFF00) == 0x0500) return "IMF";
    if ((rsiz & 0xFF00) == 0x0400) return "broadcast";
    if (rsiz & 0x8000) return "extensions";
    return "other (" + std::to_string(rsiz) + ")";
}

const char* j2kProgressionName(int progression)
{
    // parseCod stores the progression byte unchecked, so the index is tested before the table is
    // used.
    static const char* const names[] = {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"};
    return progression >= 0 && progression < 5 ? names[progression] : "unknown";
}

J2kMainHeader readJ2kMainHeader(const ByteSource& source, uint64_t start, uint64_t end, const std::string& where)
{
    // Must be taken before end is clamped, since afterwards a file cut short looks the same as a
    // codestream that ends there.
    const bool cut = end > source.size();  // the file ends before the codestream does
    end = std::min(end, source.size());
    if (end < start + 4 || bigEndian(source.read(start, 2), 0, 2) != kSoc)
        throw badCodestream(where, "the data does not start with a JPEG 2000 codestream (SOC marker)");
    J2kMainHeader h;
    bool siz = false, cod = false;
    uint64_t pos = start + 2;
    for (;;) {
        // Chooses the error by cause: nitf:truncated when the file stops before the codestream's
        // stated end, otherwise a damaged codestream.
        const auto pastEnd = [&] {
            if (cut)
                return Error(error_id::nitfTruncated, where +
                                                          ": its main header runs past the end of the file, which "
                                                          "ends at byte " +
                                                          std::to_string(source.size()));
            return badCodestream(where, "a marker of its main header at byte " + std::to_string(pos - start) +
                                            " is damaged or runs past the end of the data");
        };
        if (pos + 4 > end) throw pastEnd();
        const std::vector<uint8_t> head = source.read(pos, 4);
        const uint64_t marker = bigEndian(head, 0, 2), length = bigEndian(head, 2, 2);
        // Leaves pos on the SOT marker, so that h.bytes is also the distance from start to the
        // first tile-part.
        if (marker == kSot) break;
        // The length counts its own two bytes, so less than 2 is impossible and would make length
        // - 2 below wrap. It also means that each pass advances by at least 4 bytes.
        if ((marker >> 8) != 0xFF || length < 2)
            throw badCodestream(where,
                                "a marker of its main header at byte " + std::to_string(pos - start) + " is damaged");
        if (pos + 2 + length > end) throw pastEnd();
        if (!siz && marker != kSiz) throw badCodestream(where, "its main header does not start with SIZ");
        if (siz && marker == kSiz) throw badCodestream(where, "its main header has a second SIZ marker");
        if (marker == kSiz || marker == kCod) {
            const std::vector<uint8_t> body = source.read(pos + 4, length - 2);
            if (marker == kSiz) parseSiz(body, h, where), siz = true;
            else parseCod(body, h, where), cod = true;
        }
        if (marker == kTlm) h.hasTileLengths = true;
        // The marker's two bytes are not part of length: a SIZ for one component at byte 2 has
        // length 41, so the next marker is at byte 45.
        pos += 2 + length;
    }
    // Testing cod alone is enough, because no other marker is accepted before SIZ.
    if (!cod) throw badCodestream(where, "its main header has no COD marker");
    h.bytes = pos - start;
    return h;
}

bool J2kCodestream::complete(uint64_t tile) const
{
    // A tile index outside the grid throws std::out_of_range.
    const J2kTile& t = tiles.at(tile);
    if (t.parts.empty()) return false;
    if (!truncated) return true;
    // After a cut, a tile that never stated its part count stays incomplete, as later parts may be
    // lost.
    return t.expectedParts != 0 && t.parts.size() == size_t(t.expectedParts);
}

J2kCodestream locateJ2kTiles(const ByteSource& source, uint64_t start, uint64_t end, const std::string& where)
{
    J2kCodestream c;
    c.start = start;
    c.header = readJ2kMainHeader(source, start, end, where);
    c.tiles.resize(c.header.tileCount());
    // end itself stays unclamped: a tile-part past end is an error, while one past available only
    // means the file was cut.
    const uint64_t available = std::min(end, source.size());
    uint64_t pos = start + c.header.bytes;
    while (pos < end) {
        // Two bytes are tested first because an EOC is only that long and may be the last thing in
        // the file. The 12 bytes of a SOT segment are required only after that.
        if (pos + 2 > available) {
            c.truncated = true;
            break;
        }
        const uint64_t marker = bigEndian(source.read(pos, 2), 0, 2);
        if (marker == kEoc) break;
        if (pos + 12 > available) {
            c.truncated = true;
            break;
        }
        const std::vector<uint8_t> sot = source.read(pos, 12);
        const uint64_t lsot = bigEndian(sot, 2, 2), isot = bigEndian(sot, 4, 2), psot = bigEndian(sot, 6, 4);
        if (marker != kSot || lsot != 10)
            throw badCodestream(
                where, "no tile-part (SOT marker) at byte " + std::to_string(pos - start) + " of the codestream");
        if (isot >= c.tiles.size())
            throw badCodestream(where, "a tile-part at byte " + std::to_string(pos - start) + " names tile " +
                                           std::to_string(isot) + " of " + std::to_string(c.tiles.size()));
        // Psot 0: the last tile-part, to the end of the codestream (before its EOC).
        uint64_t length = psot;
        if (psot == 0) {
            length = end - pos;
            // With pos = 1000, end = 1500 and a closing EOC, the length is 498. When the file ends
            // before end, the EOC cannot be read, and the full length then leads to the truncated
            // case below.
            if (length >= 14 && end <= available && bigEndian(source.read(end - 2, 2), 0, 2) == kEoc) length -= 2;
        }
        // 14 is the 12-byte SOT segment plus a two-byte SOD marker. The minimum also keeps the
        // walk moving forward.
        if (length < 14 || pos + length > end)
            throw badCodestream(where, "the tile-part of tile " + std::to_string(isot) + " at byte " +
                                           std::to_string(pos - start) + " has length " + std::to_string(psot) +
                                           ", outside the codestream");
        // The cut tile-part is not recorded, but those found before it remain usable.
        if (pos + length > available) {
            c.truncated = true;
            break;
        }
        c.tiles[isot].parts.push_back({pos, length});
        // A tile-part may leave its count at 0, which must not erase a count given by an earlier
        // part.
        if (sot[11] != 0) c.tiles[isot].expectedParts = sot[11];
        pos += length;
    }
    return c;
}

}  // namespace nitf
