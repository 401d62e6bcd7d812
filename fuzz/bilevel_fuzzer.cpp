// fuzz/bilevel_fuzzer.cpp
//
// libFuzzer target: the codec layer's bi-level (T.4) decoder on one
// block's stream. The first byte's bit 0 chooses two-dimensional coding;
// the next three give the block's width (1 to 2048) and height (1 to 256);
// the rest is the stream. Whatever the bytes, a decode ends in width x
// height samples of 0 or 1, or in a codec:badBilevel error with a one-line
// message naming the block, never in libtiff's output or a leak.
// A reader would get wrong: a stream that decodes cleanly to other rows
// than the block has is a failure here too (fewer rows), never samples.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/bilevel_stream.h"
#include "codec/jpeg_stream.h"
#include "fuzz/fuzz_target.h"

namespace {

std::string checkBilevelInput(const uint8_t* data, size_t size)
{
    if (size < 4) return "";
    velkor_codec::BilevelExpectation expected;
    expected.twoDimensional = data[0] & 1;
    expected.width = 1 + (uint32_t(data[1]) | uint32_t(data[2] & 7) << 8);
    expected.height = 1 + uint32_t(data[3]);
    const std::span<const uint8_t> stream(data + 4, size - 4);
    std::vector<uint8_t> samples;
    try {
        velkor_codec::decodeBilevel(stream, expected, "fuzzed block", samples);
    } catch (const velkor_codec::CodecError& e) {
        const std::string message = e.what();
        if (e.identifier != "codec:badBilevel") return "identifier " + e.identifier + ": " + message;
        if (message.rfind("fuzzed block: ", 0) != 0) return "the message does not name the block: " + message;
        if (message.find('\n') != std::string::npos) return "a message of several lines";
        return "";
    }
    if (samples.size() != size_t(expected.width) * expected.height) return "samples of another size than the block";
    for (const uint8_t s : samples)
        if (s > 1) return "a sample other than 0 or 1";
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::abortOnBrokenPromise(checkBilevelInput(data, size));
    return 0;
}
