// codec/jpeg_restarts.cpp
//
// See jpeg_restarts.h. The stream's markers are walked up to the end of its
// scan header, then its coded data is scanned for the restart markers that
// end each interval; anything unexpected leaves the stream whole, for the
// decoder to decode (or refuse) as one.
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

bool hasEightByEightMcus(const JpegHeader& header)
{
    if (header.components == 1) return true;
    if (header.sampling.size() != size_t(header.components)) return false;
    return std::all_of(header.sampling.begin(), header.sampling.end(),
                       [](const std::pair<int, int>& f) { return f.first == 1 && f.second == 1; });
}

}  // namespace

RestartSlices restartSlicesOf(std::span<const uint8_t> stream, const JpegHeader& header, size_t pieces)
{
    RestartSlices cut;
    const uint64_t interval = header.restartInterval;
    if (interval == 0 || header.progressive || pieces < 2 || header.width == 0 || header.height == 0 ||
        !hasEightByEightMcus(header))
        return cut;
    const ScanHeader scan = scanHeaderOf(stream);
    if (!scan.found || scan.height != header.height || scan.frameComponents != header.components ||
        scan.scanComponents != header.components)
        return cut;
    const uint64_t mcusPerRow = (uint64_t(header.width) + 7) / 8;
    const uint64_t mcuRows = (uint64_t(header.height) + 7) / 8;
    const uint64_t intervalCount = (mcusPerRow * mcuRows + interval - 1) / interval;
    const auto intervals = intervalsOf(stream, scan.headerBytes);
    if (intervals.size() != intervalCount) return cut;
    // The fewest intervals that both end on a whole row of MCUs and number
    // a multiple of eight, so that each slice's markers start again at 0.
    const uint64_t unit = std::lcm<uint64_t>(8, mcusPerRow / std::gcd(interval, mcusPerRow));
    const uint64_t units = (intervalCount + unit - 1) / unit;
    if (units < 2) return cut;
    const uint64_t count = std::min<uint64_t>(pieces, units);
    cut.headerBytes = scan.headerBytes;
    cut.heightOffset = scan.heightOffset;
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t first = units * k / count * unit;
        const uint64_t last = std::min(intervalCount, units * (k + 1) / count * unit);
        const uint64_t firstRow = first * interval / mcusPerRow * 8;
        const uint64_t endRow = k + 1 == count ? header.height : last * interval / mcusPerRow * 8;
        cut.slices.push_back({static_cast<uint32_t>(firstRow), static_cast<uint32_t>(endRow - firstRow),
                              intervals[first].first, intervals[last - 1].second});
    }
    return cut;
}

std::vector<uint8_t> sliceStream(std::span<const uint8_t> stream, const RestartSlices& cut, const RestartSlice& slice)
{
    std::vector<uint8_t> out;
    out.reserve(cut.headerBytes + (slice.end - slice.begin) + 2);
    out.assign(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut.headerBytes));
    out[cut.heightOffset] = static_cast<uint8_t>(slice.rows >> 8);
    out[cut.heightOffset + 1] = static_cast<uint8_t>(slice.rows & 0xFF);
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(slice.begin),
               stream.begin() + static_cast<std::ptrdiff_t>(slice.end));
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

}  // namespace velkor_codec
