// tests/module/unpack_test.cpp
//
// The sample unpackers at every store-width edge, with samples that
// straddle bytes, into signed and unsigned classes alike.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "output/output_array.h"
#include "request/unpack.h"
#include "runtime/host_runtime.h"

namespace {

// Samples are packed without gaps, highest bit first, so sample n starts at bit n x bits of the
// buffer.
struct UnpackCase {
    const char* story;
    unsigned bits;
    std::vector<uint8_t> buffer;
    uint64_t sample;
    uint64_t expected;  // the element's bytes read as an unsigned integer of its width
};

// In the 3-bit straddle, sample 2 covers bits 6 to 8: the two low ones of 0x03 and the top one of
// 0x80, giving binary 111, or 7. The 16, 32 and 64 bit values look reversed because the stored
// bytes are copied unchanged and then read as a little-endian integer.
const UnpackCase kCases[] = {
    {"1 bit, A0: sample 0", 1, {0xA0}, 0, 1},
    {"1 bit, A0: sample 1", 1, {0xA0}, 1, 0},
    {"1 bit, A0: sample 2", 1, {0xA0}, 2, 1},
    {"1 bit, last bit of byte 1", 1, {0x00, 0x01}, 15, 1},
    {"3 bits straddling bytes 0 and 1", 3, {0x03, 0x80}, 2, 7},
    {"3 bits next to the straddle", 3, {0x03, 0x80}, 3, 0},
    {"4 bits, 5C: sample 0", 4, {0x5C}, 0, 5},
    {"4 bits, 5C: sample 1", 4, {0x5C}, 1, 12},
    {"7 bits into one byte", 7, {0xFF, 0x00}, 0, 127},
    {"7 bits straddling", 7, {0x01, 0xFC}, 1, 0x7F},
    {"9 bits into two bytes", 9, {0xFF, 0x80}, 0, 511},
    {"12 bits, ABCDEF: sample 0", 12, {0xAB, 0xCD, 0xEF}, 0, 0xABC},
    {"12 bits, ABCDEF: sample 1", 12, {0xAB, 0xCD, 0xEF}, 1, 0xDEF},
    {"12 bits all ones is 4095, never -1", 12, {0xFF, 0xF0}, 0, 4095},
    {"15 bits into two bytes", 15, {0x00, 0x01, 0xFF, 0xFC}, 1, 0x7FFF},
    {"17 bits into four bytes", 17, {0xFF, 0xFF, 0x80}, 0, 0x1FFFF},
    {"24 bits, 010203", 24, {0x01, 0x02, 0x03}, 0, 0x010203},
    {"31 bits: sample 1 starts at the last bit of byte 3",
     31,
     {0, 0, 0, 0x01, 0x00, 0x00, 0x00, 0xFC},
     1,
     0x40000000 | 0x3F},
    {"8 bits copied as stored", 8, {0x00, 0xFF}, 1, 0xFF},
    {"16 bits keep the file's byte order", 16, {0x00, 0x00, 0x12, 0x34}, 1, 0x3412},
    {"32 bits keep the file's byte order", 32, {0x01, 0x02, 0x03, 0x04}, 0, 0x04030201},
    {"64 bits keep the file's byte order",
     64,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
     1,
     0x100F0E0D0C0B0A09ull},
};

// Bytes per output element: the smallest of 1, 2, 4 or 8 that holds the sample, so 9 bits take 2
// and 17 bits take 4.
size_t storeWidth(unsigned bits) { return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : 8; }

TEST(Unpack, StoreWidthEdgesAndStraddles)
{
    for (const auto& c : kCases) {
        // Both pixel types expect the same bytes; the comparison is on raw bits, so the signedness
        // of the class must not change what is stored.
        for (uint16_t pixelType : {1, 2}) {
            ImageDescriptor d{};
            d.bitsPerSample = static_cast<uint16_t>(c.bits);
            d.pixelType = pixelType;
            const OutputClass cls = c.bits == 1 ? hzLOGICAL_CLASS : selectOutputClass(&d);
            const size_t dims[3] = {3, 1, 1};
            // One-bit samples are written into a uint8 array here, which gives unpackBit one byte
            // per element, the width storeWidth(1) assumes.
            hz::Array out = hz::makeNumeric(cls == hzLOGICAL_CLASS ? hzUINT8_CLASS : cls, dims);
            const SampleUnpacker unpack = c.bits == 1    ? unpackBit
                                          : c.bits == 8  ? copySample8
                                          : c.bits == 16 ? copySample16
                                          : c.bits == 32 ? copySample32
                                          : c.bits == 64 ? copySample64
                                                         : unpackBits;
            // Element 1 of the output, so a wrong element index shows too.
            unpack(out.get(), 1, c.buffer.data(), c.sample, &d);
            const size_t w = storeWidth(c.bits);
            // Zeroed first because the copy fills only w bytes; the rest must not add stray high
            // bits to the comparison.
            uint64_t got = 0;
            std::memcpy(&got, static_cast<uint8_t*>(hz::dataOf(*out)) + w, w);
            EXPECT_EQ(got, c.expected) << c.story << " (pixelType " << pixelType << ")";
            // Element 0 must still hold its initial zeros, which catches a write that lands before
            // its element.
            std::vector<uint8_t> untouched(w, 0);
            EXPECT_EQ(std::memcmp(hz::dataOf(*out), untouched.data(), w), 0) << c.story;
        }
    }
}

TEST(Unpack, SignedEightBitElementReadsNegative)
{
    const size_t dims[3] = {1, 1, 1};
    hz::Array out = hz::makeNumeric(hzINT8_CLASS, dims);
    const uint8_t buffer[] = {0xFF};
    // The null descriptor works only as long as copySample8 reads nothing from it.
    copySample8(out.get(), 0, buffer, 0, nullptr);
    EXPECT_EQ(*static_cast<int8_t*>(hz::dataOf(*out)), -1);
}

TEST(Unpack, SampleBeyond512MiBOfBitsAddressesRight)
{
    // Bit position 2^32 + 3 lies past what a 32-bit bit counter can reach.
    const uint64_t sample = (uint64_t(1) << 32) / 4 + 1;  // 4-bit samples: bit 2^32 + 4
    // 2^29 bytes hold exactly 2^32 bits, so the byte at index 2^29 is the first one past that
    // limit. A position cut to 32 bits would wrap to bit 4 of byte 0 and read zero.
    std::vector<uint8_t> buffer((uint64_t(1) << 29) + 16, 0);
    // The high nibble stays 0, so reading the neighbouring sample would give 0 instead of 12.
    buffer[(uint64_t(1) << 29)] = 0x0C;  // second nibble of the byte at 2^32 bits
    ImageDescriptor d{};
    d.bitsPerSample = 4;
    const size_t dims[3] = {1, 1, 1};
    hz::Array out = hz::makeNumeric(hzUINT8_CLASS, dims);
    unpackBits(out.get(), 0, buffer.data(), sample, &d);
    EXPECT_EQ(*static_cast<uint8_t*>(hz::dataOf(*out)), 0x0C);
}

}  // namespace
