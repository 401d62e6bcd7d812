// nitf/byte_source.h
//
// Where header bytes come from: a file on disk or a buffer in memory (the
// fuzz targets feed whole files from memory). The parser asks only for
// bounded ranges that it has already checked against size(), so neither
// source ever reads pixel data it was not asked for.
// Relies on: the standard library's 64-bit file positions.
#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace nitf {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Bytes [offset, offset + count). The caller guarantees the range lies
    // inside size(); a source that still comes up short throws nitf:io.
    virtual std::vector<uint8_t> read(uint64_t offset, uint64_t count) const = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    std::vector<uint8_t> read(uint64_t offset, uint64_t count) const override;

private:
    std::span<const uint8_t> bytes_;
};

// Opens the file at construction (nitf:fileOpen when it cannot) and keeps
// it open for the source's lifetime.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& path);
    uint64_t size() const override { return size_; }
    std::vector<uint8_t> read(uint64_t offset, uint64_t count) const override;

private:
    std::string path_;
    mutable std::ifstream in_;
    uint64_t size_ = 0;
};

}  // namespace nitf
