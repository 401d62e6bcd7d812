// fuzz/j2k_fuzzer.cpp
//
// libFuzzer target: the JPEG 2000 codestream walk (main header, tile-parts)
// and the codec layer's OpenJPEG decoder on one tile. The first byte
// chooses the tile (low nibble, modulo the tile count), the reduce
// (bits 4-5) and the components (bits 6-7: 0 every one, else the one of
// that number less one, modulo the count); the rest is the codestream. Whatever the bytes, the walk
// ends in tiles inside the input or a nitf:j2kCodestream error, and a
// decode in planes no larger than the header's tile at that reduce or a
// codec:badJ2k error naming the tile, never in a crash, a leak or memory
// past what the header declares.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/j2k_stream.h"
#include "fuzz/fuzz_target.h"
#include "nitf/error.h"
#include "nitf/j2k_codestream.h"

namespace {

// Samples a decode may have: kept small, so that each run stays fast.
constexpr uint64_t kMostSamples = uint64_t(1) << 20;

uint64_t ceilShift(uint64_t v, int k) { return (v + (uint64_t(1) << k) - 1) >> k; }

std::string checkJ2kInput(const uint8_t* data, size_t size)
{
    if (size < 2) return "";
    const uint8_t how = data[0];
    const std::span<const uint8_t> rest(data + 1, size - 1);
    const nitf::MemorySource source(rest);
    nitf::J2kCodestream c;
    try {
        c = nitf::locateJ2kTiles(source, 0, rest.size(), "fuzzed codestream");
    } catch (const nitf::Error& e) {
        if (e.identifier != "nitf:j2kCodestream") return "walk: identifier " + e.identifier;
        return "";
    }
    const nitf::J2kMainHeader& h = c.header;
    if (c.tiles.empty()) return "walk: a grid without tiles";
    for (const nitf::J2kTile& t : c.tiles)
        for (const nitf::J2kTilePart& p : t.parts)
            if (p.offset + p.length > rest.size()) return "walk: a tile-part past the input";
    const uint64_t tile = (how & 15) % c.tiles.size();
    const int reduce = (how >> 4) & 3;
    const unsigned choice = how >> 6;
    if (uint64_t(h.width()) * h.height() * h.components.size() > kMostSamples || !c.complete(tile)) return "";
    std::vector<uint8_t> bytes(rest.begin(), rest.begin() + std::ptrdiff_t(h.bytes));
    for (const nitf::J2kTilePart& p : c.tiles[tile].parts)
        bytes.insert(bytes.end(), rest.begin() + std::ptrdiff_t(p.offset),
                     rest.begin() + std::ptrdiff_t(p.offset + p.length));
    bytes.push_back(0xFF);
    bytes.push_back(0xD9);
    velkor_codec::J2kDecodeRequest request;
    request.codestream = bytes;
    request.tile = int64_t(tile);
    request.reduce = reduce;
    const uint32_t chosen[1] = {h.components.empty() ? 0u : uint32_t((choice - 1) % h.components.size())};
    if (choice != 0) request.components = chosen;
    try {
        const velkor_codec::J2kDecoded d = velkor_codec::decodeJ2k(request, "fuzzed tile");
        const uint64_t most = ceilShift(std::min<uint64_t>(h.tileWidth, h.width()), reduce) + 1;
        const uint64_t mostRows = ceilShift(std::min<uint64_t>(h.tileHeight, h.height()), reduce) + 1;
        if (d.planes.size() != (choice != 0 ? 1 : h.components.size()))
            return "decode: another component count than the header's or the choice's";
        for (const velkor_codec::J2kPlane& p : d.planes)
            if (p.width > most || p.height > mostRows) return "decode: a plane larger than the header's tile";
    } catch (const velkor_codec::CodecError& e) {
        if (e.identifier != "codec:badJ2k") return "decode: identifier " + e.identifier;
        if (std::string(e.what()).rfind("fuzzed tile: ", 0) != 0) return "decode: the message does not name the tile";
    }
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::abortOnBrokenPromise(checkJ2kInput(data, size));
    return 0;
}
