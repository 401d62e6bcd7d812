// fuzz/jpeg_fuzzer.cpp
//
// libFuzzer target: the codec layer's JPEG decoder on one block's stream.
// The first byte chooses how the input is used: bit 0 splits the rest into
// the first block's header (its tables) and the stream, at the position
// the next two bytes give; bits 1-2 make the expected block size or
// component count disagree with the stream's own header. Whatever the
// bytes, a read ends in the samples of the expected size or in a
// codec:badJpeg error with a one-line message, never in the library's exit
// or output, and never in memory past the block's size. A stream that can
// be cut at its restart markers decodes in slices to the same rows, and
// fails in some slice when it fails whole.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/jpeg_restarts.h"
#include "codec/jpeg_stream.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr uint64_t kMostSamples = uint64_t(4) << 20;

// The slices of `cut` decoded one by one: their rows joined are `whole`'s,
// and when the stream failed whole (`whole` null), one of them fails.
std::string checkSlices(std::span<const uint8_t> stream, std::span<const uint8_t> tables,
                        const velkor_codec::JpegExpectation& expected, const velkor_codec::RestartSlices& cut,
                        const std::vector<uint8_t>* whole)
{
    if (cut.slices.empty()) return "";
    std::vector<uint8_t> joined, rows;
    for (const velkor_codec::RestartSlice& slice : cut.slices) {
        velkor_codec::JpegExpectation part = expected;
        part.height = slice.decodedRows;
        try {
            velkor_codec::decodeJpeg(velkor_codec::sliceStream(stream, cut, slice), tables, part, "fuzzed block", rows);
        } catch (const velkor_codec::CodecError& e) {
            if (e.identifier != "codec:badJpeg") return "slice: identifier " + e.identifier;
            return "";
        }
        const size_t rowBytes = size_t(expected.width) * size_t(expected.components);
        const size_t skip = size_t(slice.firstRow - slice.decodedFirstRow) * rowBytes;
        if (slice.firstRow < slice.decodedFirstRow || rows.size() < skip + slice.rows * rowBytes)
            return "a slice keeps rows it does not decode";
        joined.insert(joined.end(), rows.begin() + static_cast<std::ptrdiff_t>(skip),
                      rows.begin() + static_cast<std::ptrdiff_t>(skip + slice.rows * rowBytes));
    }
    if (!whole) return "every slice decoded where the whole stream failed";
    return joined == *whole ? "" : "the slices' rows differ from the whole stream's";
}

std::string checkJpegInput(const uint8_t* data, size_t size)
{
    if (size < 3) return "";
    const uint8_t how = data[0];
    std::span<const uint8_t> rest(data + 1, size - 1);
    std::span<const uint8_t> tables;
    if (how & 1) {
        const size_t at = std::min<size_t>(rest.size(), size_t(rest[0]) << 8 | rest[1]);
        tables = rest.subspan(2, at > 2 ? at - 2 : 0);
        rest = rest.subspan(2 + tables.size());
    }
    velkor_codec::JpegExpectation expected{16, 16, 1};
    velkor_codec::RestartSlices cut;
    try {
        const velkor_codec::JpegHeader h = velkor_codec::readJpegHeader(rest, tables, "fuzzed block");
        expected = {h.width, h.height, h.components};
        cut = velkor_codec::restartSlicesOf(rest, h, 2 + (how >> 5));
    } catch (const velkor_codec::CodecError& e) {
        if (e.identifier != "codec:badJpeg") return "header: identifier " + e.identifier;
        if (std::string(e.what()).find('\n') != std::string::npos) return "header: a message of several lines";
    }
    if (how & 2) expected.width += 1;
    if (how & 4) expected.components = expected.components == 1 ? 3 : 1;
    if (uint64_t(expected.width) * expected.height * uint64_t(expected.components) > kMostSamples) return "";
    std::vector<uint8_t> samples;
    bool whole = false;
    try {
        velkor_codec::decodeJpeg(rest, tables, expected, "fuzzed block", samples);
        if (samples.size() != size_t(expected.width) * expected.height * size_t(expected.components))
            return "decoded samples of another size than expected";
        whole = true;
    } catch (const velkor_codec::CodecError& e) {
        if (e.identifier != "codec:badJpeg") return "decode: identifier " + e.identifier;
        if (std::string(e.what()).rfind("fuzzed block: ", 0) != 0) return "decode: the message does not name the block";
    }
    return checkSlices(rest, tables, expected, cut, whole ? &samples : nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::abortOnBrokenPromise(checkJpegInput(data, size));
    return 0;
}
