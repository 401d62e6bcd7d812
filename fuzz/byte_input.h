// fuzz/byte_input.h
//
// Reads a fuzz input from the front as a stream of small decisions. Past
// the end every read gives zeros, so any input, even an empty one, decodes
// to a complete case; the bytes left over are the rest() of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace fuzzing {

class ByteInput {
public:
    ByteInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    // Little-endian, zero-filled past the end.
    uint64_t bytes(unsigned count)
    {
        uint64_t v = 0;
        for (unsigned i = 0; i < count; ++i) v |= uint64_t(byte()) << (8 * i);
        return v;
    }

    double rawDouble()
    {
        const uint64_t bits = bytes(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    std::span<const uint8_t> rest() const
    {
        return at_ < size_ ? std::span<const uint8_t>(data_ + at_, size_ - at_) : std::span<const uint8_t>();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace fuzzing
