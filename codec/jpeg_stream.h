// codec/jpeg_stream.h
//
// One JPEG stream (one NITF block) decoded with libjpeg-turbo into its
// samples, and what a stream's header says. The library's errors and
// warnings never reach stderr and never end the process: its error exit
// jumps back here, and a warning (corrupt data the library would paper
// over with grey) fails the block like an error, so no guessed samples are
// handed on as data.
// A reader would get wrong: `tables` is the header of the image's first
// stream, read before the block's own, so that a block omitting its
// quantization or Huffman tables uses the first block's; a stream without
// Huffman tables at all is decoded with the standard ones (the library's
// own fallback).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "host/identified_error.h"

namespace velkor_codec {

// A stream the decoder cannot decode, or one that disagrees with what the
// image's subheader says: identifier "codec:badJpeg".
class CodecError : public velkor::IdentifiedError {
public:
    using velkor::IdentifiedError::IdentifiedError;
};

struct JpegHeader {
    uint32_t width = 0, height = 0;
    int precision = 0;
    int components = 0;
    std::vector<std::pair<int, int>> sampling;  // (horizontal, vertical) per component
    uint32_t restartInterval = 0;               // MCUs; 0 when none
    bool progressive = false;
};

// What the decoded samples must be: the block's size and components.
struct JpegExpectation {
    uint32_t width = 0, height = 0;
    int components = 1;
    int precision = 8;  // 8 (libjpeg-turbo) or 12 (the 12-bit build)
};

// The header of `stream` (after `tables`, which may be empty). On failure
// CodecError with the library's message, prefixed by `where`.
// `precision` picks the decoder build: 8 or 12.
JpegHeader readJpegHeader(std::span<const uint8_t> stream, std::span<const uint8_t> tables, const std::string& where,
                          int precision = 8);

// Decodes `stream` into `samples`: height rows of width x components
// samples (bytes at precision 8, native uint16 at 12), components interleaved (a 3-component YCbCr stream as RGB, as
// other NITF readers give it). CodecError naming `where` for a stream the library refuses, of another size, precision
// or component count than expected.
void decodeJpeg(std::span<const uint8_t> stream, std::span<const uint8_t> tables, const JpegExpectation& expected,
                const std::string& where, std::vector<uint8_t>& samples);

// Rows first .. first + count - 1 of a stream being decoded, `pitch` bytes
// apart, each width x components samples as decodeJpeg gives them.
using JpegRows = std::function<void(const uint8_t* rows, size_t pitch, uint32_t first, uint32_t count)>;

// Decodes `stream` as decodeJpeg does, handing its rows to `take` in
// batches of `batchRows` (at most 64; the last may be shorter), so no
// buffer of the whole block is needed. An exception thrown by `take` stops
// the decode and is rethrown; the library's failure to allocate its own
// memory is std::bad_alloc.
void decodeJpegRows(std::span<const uint8_t> stream, std::span<const uint8_t> tables, const JpegExpectation& expected,
                    const std::string& where, uint32_t batchRows, const JpegRows& take);

}  // namespace velkor_codec
