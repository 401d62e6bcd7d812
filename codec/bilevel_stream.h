// codec/bilevel_stream.h
//
// One bi-level block (IC C1, M1: a T.4 fax Group 3 stream, most significant
// bit first) decoded with libtiff's CCITT decoder into one byte per sample,
// 0 or 1, rows top to bottom. The block is handed to libtiff as a one-strip
// TIFF in memory; libtiff's errors and warnings are caught on that handle,
// never printed, and any of them fails the block, so a damaged stream is
// never given as data.
// A reader would get wrong: the samples are the stream's own bits (1 for
// black runs), which is how other NITF readers give a bi-level image too;
// no photometric inversion happens here. libtiff is loaded on the first
// decode (dlopen), so only its headers are needed to build this.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velkor_codec {

struct BilevelExpectation {
    uint32_t width = 0, height = 0;  // the block's
    bool twoDimensional = false;     // COMRAT 2DS or 2DH; 1D otherwise
};

// Decodes `stream` into `samples` (height x width bytes of 0 or 1). Throws
// CodecError "codec:badBilevel" naming `where` when libtiff refuses the
// stream, warns about it, or it gives fewer rows than expected (or is too
// short to code them: every row starts with a 12-bit EOL);
// "codec:library" when libtiff cannot be loaded.
void decodeBilevel(std::span<const uint8_t> stream, const BilevelExpectation& expected, const std::string& where,
                   std::vector<uint8_t>& samples);

}  // namespace velkor_codec
