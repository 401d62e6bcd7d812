// request/unpack.cpp
//
// One sample from the buffer into one output element. The element address
// comes straight from the handle (elementStorage): no call into the host.
#include "request/unpack.h"

#include <cstring>

namespace {

// Both indexes are scaled by Width, so the output's elements must be exactly Width bytes wide.
// Neither index is checked here; the caller keeps both in range.
template <size_t Width>
void copySample(hzArray* output, uint64_t elementIndex, const uint8_t* buffer, uint64_t sampleNumber)
{
    auto* elements = static_cast<uint8_t*>(elementStorage(output));
    // A byte copy needs no alignment of the buffer position. With Width 4, sample 3 is bytes 12 to
    // 15.
    std::memcpy(elements + elementIndex * Width, buffer + sampleNumber * Width, Width);
}

}  // namespace

void copySample8(hzArray* output, uint64_t elementIndex, const uint8_t* buffer, uint64_t sampleNumber,
                 const ImageDescriptor*)
{
    copySample<1>(output, elementIndex, buffer, sampleNumber);
}

void copySample16(hzArray* output, uint64_t elementIndex, const uint8_t* buffer, uint64_t sampleNumber,
                  const ImageDescriptor*)
{
    copySample<2>(output, elementIndex, buffer, sampleNumber);
}

void copySample32(hzArray* output, uint64_t elementIndex, const uint8_t* buffer, uint64_t sampleNumber,
                  const ImageDescriptor*)
{
    copySample<4>(output, elementIndex, buffer, sampleNumber);
}

void copySample64(hzArray* output, uint64_t elementIndex, const uint8_t* buffer, uint64_t sampleNumber,
                  const ImageDescriptor*)
{
    copySample<8>(output, elementIndex, buffer, sampleNumber);
}

void unpackBit(hzArray* output, uint64_t elementIndex, const uint8_t* buffer, uint64_t sampleNumber,
               const ImageDescriptor* descriptor)
{
    const uint64_t p = sampleNumber * descriptor->bitsPerSample;
    // Bits are counted from the top of each byte: at 1 bit per sample, sample 10 is in byte 1,
    // shifted right by 5.
    const uint8_t bit = (buffer[p >> 3] >> (7 - (p & 7))) & 1;
    static_cast<uint8_t*>(elementStorage(output))[elementIndex] = bit;
}

void unpackBits(hzArray* output, uint64_t elementIndex, const uint8_t* buffer, uint64_t sampleNumber,
                const ImageDescriptor* descriptor)
{
    const unsigned bits = descriptor->bitsPerSample;
    // Samples follow each other without padding, so one can start inside a byte. At 12 bits,
    // sample 1 starts at bit 12: the low four bits of byte 1, then all of byte 2.
    uint64_t p = sampleNumber * bits;
    // The first bit of the sample becomes the most significant bit of the value.
    uint32_t value = 0;
    for (unsigned k = 0; k < bits; ++k, ++p) value = (value << 1) | ((buffer[p >> 3] >> (7 - (p & 7))) & 1);
    void* elements = elementStorage(output);
    // The element width follows the depth, so 12 bits fill a two-byte element, in the machine's
    // byte order. chooseUnpacker sends at most 31 bits here, which value can hold.
    if (bits <= 8) {
        static_cast<uint8_t*>(elements)[elementIndex] = static_cast<uint8_t>(value);
    } else if (bits <= 16) {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(static_cast<uint8_t*>(elements) + elementIndex * 2, &v, 2);
    } else {
        std::memcpy(static_cast<uint8_t*>(elements) + elementIndex * 4, &value, 4);
    }
}
