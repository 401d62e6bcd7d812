// codec/jpeg_restarts.cpp
//
// See jpeg_restarts.h. The stream's markers are walked up to the end of its
// scan header, then its coded data is scanned for the restart markers that
// end each interval; anything unexpected leaves the stream whole, for the
// decoder to decode (or refuse) as one. A slice's stream is copied with its
// markers numbered afresh, so a slice may start at any interval.
#include "codec/jpeg_restarts.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace velkor_codec {
namespace {

struct ScanHeader {
    bool found = false;
    size_t headerBytes = 0, heightOffset = 0;
    uint32_t height = 0;
    int frameComponents = 0, scanComponents = 0;
};

uint32_t bigEndian16(std::span<const uint8_t> s, size_t at) { return uint32_t(s[at]) << 8 | s[at + 1]; }

bool isFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// The frame and the first scan header of a stream that starts with SOI,
// its one frame sequential with Huffman coding (SOF0 or SOF1).
ScanHeader scanHeaderOf(std::span<const uint8_t> s)
{
    ScanHeader h;
    if (s.size() < 4 || s[0] != 0xFF || s[1] != 0xD8) return h;
    size_t pos = 2;
    for (;;) {
        while (pos + 1 < s.size() && s[pos] == 0xFF && s[pos + 1] == 0xFF) ++pos;  // fill bytes
        if (pos + 4 > s.size() || s[pos] != 0xFF) return h;
        const uint8_t marker = s[pos + 1];
        const size_t length = bigEndian16(s, pos + 2);
        if (length < 2 || pos + 2 + length > s.size()) return h;
        if (isFrameMarker(marker)) {
            if ((marker != 0xC0 && marker != 0xC1) || h.heightOffset != 0 || length < 8) return h;
            h.heightOffset = pos + 5;
            h.height = bigEndian16(s, pos + 5);
            h.frameComponents = s[pos + 9];
        } else if (marker == 0xDA) {
            if (h.heightOffset == 0 || length < 3) return h;
            h.scanComponents = s[pos + 4];
            h.headerBytes = pos + 2 + length;
            h.found = true;
            return h;
        } else if (marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            return h;  // markers without a length have no place in a header
        }
        pos += 2 + length;
    }
}

// The coded bytes [begin, end) of each interval, from the end of the scan
// header to the end marker; empty when a marker is out of turn or another
// marker than a restart or the end comes first.
std::vector<std::pair<size_t, size_t>> intervalsOf(std::span<const uint8_t> s, size_t from)
{
    std::vector<std::pair<size_t, size_t>> intervals;
    size_t begin = from, pos = from;
    while (pos < s.size()) {
        const void* found = std::memchr(s.data() + pos, 0xFF, s.size() - pos);
        if (!found) return {};
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(found) - s.data());
        size_t code = at + 1;
        while (code < s.size() && s[code] == 0xFF) ++code;
        if (code >= s.size()) return {};
        const uint8_t marker = s[code];
        pos = code + 1;
        if (marker == 0x00) continue;  // a stuffed 0xFF in the data
        if (marker == 0xD9) {
            intervals.emplace_back(begin, at);
            return intervals;
        }
        if (marker < 0xD0 || marker > 0xD7 || marker - 0xD0 != int(intervals.size() % 8)) return {};
        intervals.emplace_back(begin, at);
        begin = pos;
    }
    return {};
}

// The MCU's size in pixels: 8 times the largest sampling factors (one
// component: 8 x 8, whatever its factors).
std::pair<uint64_t, uint64_t> mcuSizeOf(const JpegHeader& header)
{
    if (header.components == 1) return {8, 8};
    int h = 1, v = 1;
    for (const auto& [fh, fv] : header.sampling) h = std::max(h, fh), v = std::max(v, fv);
    return {8 * uint64_t(h), 8 * uint64_t(v)};
}

bool isSubsampled(const JpegHeader& header)
{
    if (header.components == 1) return false;
    const auto [w, h] = mcuSizeOf(header);
    return std::any_of(header.sampling.begin(), header.sampling.end(), [w = w, h = h](const std::pair<int, int>& f) {
        return 8 * uint64_t(f.first) != w || 8 * uint64_t(f.second) != h;
    });
}

}  // namespace

RestartSlices restartSlicesOf(std::span<const uint8_t> stream, const JpegHeader& header, size_t pieces)
{
    RestartSlices cut;
    const uint64_t interval = header.restartInterval;
    if (interval == 0 || header.progressive || pieces < 2 || header.width == 0 || header.height == 0 ||
        (header.components > 1 && header.sampling.size() != size_t(header.components)))
        return cut;
    const ScanHeader scan = scanHeaderOf(stream);
    if (!scan.found || scan.height != header.height || scan.frameComponents != header.components ||
        scan.scanComponents != header.components)
        return cut;
    const std::pair<uint64_t, uint64_t> mcu = mcuSizeOf(header);
    const uint64_t mcuWidth = mcu.first, mcuHeight = mcu.second;
    const uint64_t mcusPerRow = (uint64_t(header.width) + mcuWidth - 1) / mcuWidth;
    const uint64_t mcuRows = (uint64_t(header.height) + mcuHeight - 1) / mcuHeight;
    const uint64_t intervalCount = (mcusPerRow * mcuRows + interval - 1) / interval;
    std::vector<std::pair<size_t, size_t>> intervals = intervalsOf(stream, scan.headerBytes);
    if (intervals.size() != intervalCount) return cut;
    // The fewest intervals that end on a whole row of MCUs; a slice is made
    // of whole units, and a subsampled stream's slices decode one unit more
    // on each side than they keep.
    const uint64_t unit = mcusPerRow / std::gcd(interval, mcusPerRow);
    const uint64_t units = (intervalCount + unit - 1) / unit;
    if (units < 2) return cut;
    const uint64_t count = std::min<uint64_t>(pieces, units);
    const uint64_t margin = isSubsampled(header) ? unit : 0;
    const auto rowAt = [&](uint64_t at) {
        return at >= intervalCount ? uint64_t(header.height) : at * interval / mcusPerRow * mcuHeight;
    };
    cut.headerBytes = scan.headerBytes;
    cut.heightOffset = scan.heightOffset;
    cut.intervals = std::move(intervals);
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t first = units * k / count * unit;
        const uint64_t end = std::min(intervalCount, units * (k + 1) / count * unit);
        const uint64_t decodedFirst = first > margin ? first - margin : 0;
        const uint64_t decodedEnd = std::min(intervalCount, end + margin);
        RestartSlice slice;
        slice.firstRow = static_cast<uint32_t>(rowAt(first));
        slice.rows = static_cast<uint32_t>(rowAt(end) - rowAt(first));
        slice.decodedFirstRow = static_cast<uint32_t>(rowAt(decodedFirst));
        slice.decodedRows = static_cast<uint32_t>(rowAt(decodedEnd) - rowAt(decodedFirst));
        slice.firstInterval = decodedFirst;
        slice.endInterval = decodedEnd;
        cut.slices.push_back(slice);
    }
    return cut;
}

std::vector<uint8_t> sliceStream(std::span<const uint8_t> stream, const RestartSlices& cut, const RestartSlice& slice)
{
    size_t bytes = cut.headerBytes + 2;
    for (size_t i = slice.firstInterval; i < slice.endInterval; ++i)
        bytes += cut.intervals[i].second - cut.intervals[i].first + 2;
    std::vector<uint8_t> out;
    out.reserve(bytes);
    out.assign(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut.headerBytes));
    out[cut.heightOffset] = static_cast<uint8_t>(slice.decodedRows >> 8);
    out[cut.heightOffset + 1] = static_cast<uint8_t>(slice.decodedRows & 0xFF);
    for (size_t i = slice.firstInterval; i < slice.endInterval; ++i) {
        if (i > slice.firstInterval) {
            out.push_back(0xFF);
            out.push_back(static_cast<uint8_t>(0xD0 + (i - slice.firstInterval - 1) % 8));
        }
        out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(cut.intervals[i].first),
                   stream.begin() + static_cast<std::ptrdiff_t>(cut.intervals[i].second));
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

}  // namespace velkor_codec
