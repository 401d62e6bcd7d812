// cli/picture.cpp
//
// See picture.h. The percentiles of a band of more than kStretchSamples
// values are taken from an evenly spaced subset of that many, so that an
// overview of a huge image costs no more than one of a modest one.
#include "cli/picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "embed/pool.h"

using namespace layout_contract;

namespace velkor_cli {
namespace {

constexpr size_t kStretchSamples = size_t(1) << 22;
constexpr size_t kRowsPerTask = 64;

// The element's bytes as an unsigned integer of its width, in native order.
uint64_t elementBits(const unsigned char* p, size_t bytes, ByteOrder order)
{
    uint64_t bits = 0;
    for (size_t i = 0; i < bytes; ++i) {
        // The most significant byte is taken first: bytes 01 02 give 0x0102 when big-endian and
        // 0x0201 when little-endian.
        const size_t from = order == ByteOrder::Big ? i : bytes - 1 - i;
        bits = (bits << 8) | p[from];
    }
    return bits;
}

size_t elementIndex(const PictureSource& s, size_t row, size_t col, size_t band)
{
    // With 100 rows and 50 columns, row 3, column 2 of band 1 is 3 + 100 * (2 + 50) = 5203.
    return row + s.rows * (col + s.cols * band);
}

std::vector<double> stretchSamples(const PictureSource& s, size_t band)
{
    const size_t count = s.rows * s.cols;
    // The division rounds up so that the limit is not exceeded: 10,000,000 values give stride 3
    // and 3,333,334 samples.
    const size_t stride = count > kStretchSamples ? (count + kStretchSamples - 1) / kStretchSamples : 1;
    std::vector<double> values;
    values.reserve(count / stride + 1);
    const size_t first = s.rows * s.cols * band;
    for (size_t i = 0; i < count; i += stride) values.push_back(elementValue(s.data, first + i, s.type, s.order));
    return values;
}

// How one band's values become display bytes.
struct BandScale {
    // displayByte switches on this; `factor` matters only to Scaled and `stretch` only to
    // Stretched.
    enum { Bilevel, Scaled, Offset, Stretched } rule = Scaled;
    double factor = 1;
    Stretch stretch;
};

// The first matching case wins, so the order of the tests matters: one-bit and logical bands stay
// black and white even under a fixed stretch, and a fixed stretch overrides the scaling of narrow
// samples.
BandScale bandScale(const PictureSource& s, size_t band, const PictureOptions& options)
{
    BandScale scale;
    const bool wide = s.type.kind == ElementKind::Float || s.bitsPerSample > 8;
    if (s.type.kind == ElementKind::Logical || s.bitsPerSample == 1) {
        scale.rule = BandScale::Bilevel;
    } else if (options.rule == PictureOptions::StretchRule::Fixed) {
        scale.rule = BandScale::Stretched;
        scale.stretch = options.fixed;
    } else if (!wide && s.bitsPerSample < 8) {
        scale.rule = BandScale::Scaled;
        // For 2 bits the factor is 255 / 3 = 85, so 0, 1, 2, 3 become 0, 85, 170, 255.
        scale.factor = 255.0 / double((1u << s.bitsPerSample) - 1);
    } else if (!wide) {
        // `factor` is still 1 here, so unsigned 8-bit values pass through unchanged.
        scale.rule = s.type.kind == ElementKind::Signed ? BandScale::Offset : BandScale::Scaled;
    } else if (options.rule == PictureOptions::StretchRule::None) {
        scale.rule = BandScale::Stretched;
        if (s.type.kind == ElementKind::Float) {
            scale.stretch = {0, 1};
        } else {
            // The power is computed as a double because 64 bits would overflow an integer shift.
            // For 12 signed bits the span is 4096 and the stretch runs from -2048 to 2047.
            const double span = std::ldexp(1.0, std::min<int>(s.bitsPerSample, 64));
            const double low = s.type.kind == ElementKind::Signed ? -span / 2 : 0;
            scale.stretch = {low, low + span - 1};
        }
    } else {
        scale.rule = BandScale::Stretched;
        scale.stretch = percentileStretch(stretchSamples(s, band));
    }
    return scale;
}

uint8_t displayByte(double v, const BandScale& scale)
{
    switch (scale.rule) {
    case BandScale::Bilevel: return v != 0 ? 255 : 0;
    // The clamp comes before the cast, so a value out of range sticks at 0 or 255 instead of
    // wrapping.
    case BandScale::Scaled: return static_cast<uint8_t>(std::clamp(std::lround(v * scale.factor), 0L, 255L));
    case BandScale::Offset: return static_cast<uint8_t>(std::clamp(std::lround(v + 128), 0L, 255L));
    case BandScale::Stretched: return stretched(v, scale.stretch);
    }
    return 0;
}

}  // namespace

double elementValue(const void* data, size_t index, ElementType type, ByteOrder order)
{
    const auto* p = static_cast<const unsigned char*>(data) + index * type.bytes;
    const uint64_t bits = elementBits(p, type.bytes, order);
    switch (type.kind) {
    case ElementKind::Logical: return bits != 0 ? 1.0 : 0.0;
    case ElementKind::Unsigned: return static_cast<double>(bits);
    case ElementKind::Signed: {
        // Moves the element's sign bit to bit 63 so that the signed shift back copies it down: the
        // single byte 0xFF is shifted by 56 and comes back as -1.
        const unsigned shift = 64 - 8 * static_cast<unsigned>(type.bytes);
        return static_cast<double>(static_cast<int64_t>(bits << shift) >> shift);
    }
    case ElementKind::Float:
        if (type.bytes == 4) {
            // elementBits has already put the bytes in native order, so copying the bit pattern
            // gives the float itself.
            const auto narrow = static_cast<uint32_t>(bits);
            float f;
            std::memcpy(&f, &narrow, 4);
            return f;
        } else {
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        }
    }
    return 0;
}

std::vector<size_t> defaultPictureBands(size_t bandCount)
{
    // Two bands cannot make RGB, so they show the first one in grey.
    if (bandCount >= 3) return {0, 1, 2};
    return {0};
}

Stretch percentileStretch(std::vector<double> values)
{
    // NaN has no place in the ordering nth_element relies on, and infinities would distort the
    // ends of the stretch.
    std::erase_if(values, [](double v) { return !std::isfinite(v); });
    if (values.empty()) return {};
    auto rank = [&](double fraction) {
        // Of 101 values, 0.02 picks index 2 and 0.98 index 98 in sorted order.
        const auto k = static_cast<size_t>(std::llround(fraction * double(values.size() - 1)));
        // This reorders the function's own copy without a full sort; the second call may start
        // from that order, since the values are the same.
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
        return values[k];
    };
    const double low = rank(0.02);
    const double high = rank(0.98);
    return {low, high};
}

uint8_t stretched(double value, const Stretch& s)
{
    // These two tests also cover low equal to high, as in a constant band, so the division below
    // never has a zero divisor.
    if (std::isnan(value) || value <= s.low) return 0;
    if (value >= s.high) return 255;
    return static_cast<uint8_t>(std::clamp(std::lround((value - s.low) / (s.high - s.low) * 255.0), 0L, 255L));
}

// Each band's scale is settled from the whole band before any rows are converted, so all tasks use
// the same tones and no seams appear between blocks of rows.
Picture makePicture(const PictureSource& s, const std::vector<size_t>& bands, const PictureOptions& options)
{
    Picture p;
    p.width = s.cols;
    p.height = s.rows;
    p.channels = bands.size() == 3 ? 3 : 1;
    std::vector<BandScale> scales;
    for (size_t b : bands) scales.push_back(bandScale(s, b, options));
    // Reads scales[0], so `bands` must not be empty.
    p.bilevel = p.channels == 1 && scales[0].rule == BandScale::Bilevel;
    p.pixels.resize(p.width * p.height * size_t(p.channels));
    // One-byte samples go through a table of their 256 display bytes.
    const bool byTable = s.type.bytes == 1;
    std::vector<std::array<uint8_t, 256>> tables(bands.size());
    if (byTable)
        for (size_t c = 0; c < bands.size(); ++c)
            for (unsigned v = 0; v < 256; ++v) {
                const auto byte = static_cast<unsigned char>(v);
                // The table is indexed by the raw byte, and elementValue applies the sign, so
                // signed samples need no separate path below.
                tables[c][v] = displayByte(elementValue(&byte, 0, s.type, s.order), scales[c]);
            }
    const size_t channels = size_t(p.channels);
    // Rounded up so the last rows get a task: 130 rows make 3 blocks, the last holding 2.
    const size_t blockCount = (s.rows + kRowsPerTask - 1) / kRowsPerTask;
    // Each task converts a band of rows; the source is column-major, so a
    // column's rows of the band are contiguous.
    velkor_embed::runParallel(blockCount, [&](size_t task) {
        // Tasks write disjoint rows of the picture and only read the scales and tables, so they
        // need no lock.
        const size_t first = task * kRowsPerTask, end = std::min(s.rows, first + kRowsPerTask);
        for (size_t c = 0; c < bands.size(); ++c)
            for (size_t col = 0; col < s.cols; ++col) {
                const size_t from = elementIndex(s, 0, col, bands[c]);
                // Points at this column and channel in the top row; each row down adds width *
                // channels. With width 4 and RGB, column 2, channel 1 starts at 7 and its next row
                // is at 19.
                uint8_t* to = p.pixels.data() + col * channels + c;
                if (byTable) {
                    // The element index serves as a byte offset here because elements are one byte
                    // wide.
                    const auto* in = static_cast<const uint8_t*>(s.data) + from;
                    for (size_t row = first; row < end; ++row) to[row * p.width * channels] = tables[c][in[row]];
                } else {
                    for (size_t row = first; row < end; ++row)
                        to[row * p.width * channels] =
                            displayByte(elementValue(s.data, from + row, s.type, s.order), scales[c]);
                }
            }
    });
    return p;
}

}  // namespace velkor_cli
