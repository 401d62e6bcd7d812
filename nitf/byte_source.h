// nitf/byte_source.h
//
// Where header bytes come from: a file on disk or a buffer in memory (the
// fuzz targets feed whole files from memory). The parser asks only for
// bounded ranges that it has already checked against size(), so neither
// source ever reads pixel data it was not asked for.
#pragma once

#include <cstdint>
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

// A regular file opened for reading, decided on the open descriptor and
// never on the name: the name is opened without waiting (O_NONBLOCK, so a
// FIFO put in its place does not wait for a writer), fstat must then say
// "regular file", and only then is O_NONBLOCK cleared. Whoever gets a
// descriptor (fd >= 0) owns it.
struct RegularFile {
    enum Refusal { None, CannotOpen, Directory, NotRegular };
    int fd = -1;
    Refusal refusal = CannotOpen;
    int error = 0;      // errno, for CannotOpen
    uint64_t size = 0;  // st_size at the fstat
};
RegularFile openRegularFile(const std::string& path);

// Opens the file at construction (nitf:fileOpen when it cannot, or when it
// is not a regular file) and keeps it open for the source's lifetime.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    uint64_t size() const override { return size_; }
    std::vector<uint8_t> read(uint64_t offset, uint64_t count) const override;

private:
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace nitf
