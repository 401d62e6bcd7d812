// codec/j2k_stream.h
//
// One JPEG 2000 codestream (or one tile of it) decoded with OpenJPEG into
// its components' samples. The library is loaded on the first decode
// (dlopen), like the JPEG decoders. Its error, warning and information
// messages go to handlers that keep them for the error this raises: the
// library never prints. Decoding is strict: a codestream cut short fails
// instead of giving its missing code-blocks as zeros.
// A reader would get wrong: a tile's bytes are handed over as the main
// header followed by only that tile's tile-parts (and an EOC); OpenJPEG
// finds the tile by its index in the SOT markers, not by its position.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codec/jpeg_stream.h"

namespace velkor_codec {

struct J2kDecodeRequest {
    std::span<const uint8_t> codestream;
    int64_t tile = -1;  // the tile to decode; -1: the whole codestream
    int reduce = 0;     // decode at 1 / 2^reduce (resolution levels dropped)
    int threads = 1;    // the library's own threads for this one decode
    // The components to decode, ascending and distinct; empty: every one.
    // Only these are the planes, in this order, and only these are decoded,
    // unless the colour transform joins one of them with the rest of the
    // first three, which are then decoded with it.
    std::span<const uint32_t> components;
};

struct J2kPlane {
    uint32_t width = 0, height = 0;
    int bits = 0;
    bool isSigned = false;
    int dx = 1, dy = 1;
    const int32_t* samples = nullptr;  // row-major, width x height
};

// A decoded image: its planes stay valid while it lives.
class J2kDecoded {
public:
    std::vector<J2kPlane> planes;
    std::shared_ptr<void> owner;  // the library's image
};

// Decodes `request`. CodecError "codec:badJ2k" naming `where` with the
// library's messages when it fails; "codec:library" when OpenJPEG cannot
// be loaded.
J2kDecoded decodeJ2k(const J2kDecodeRequest& request, const std::string& where);

// Tiles (or whole codestreams) this process has decoded: a test counts
// them to see that a window decodes only the tiles it meets.
uint64_t j2kTilesDecoded();
// Components this process has decoded, summed over those decodes: a test
// counts them to see that a band choice decodes only the chosen bands.
uint64_t j2kComponentsDecoded();

}  // namespace velkor_codec
