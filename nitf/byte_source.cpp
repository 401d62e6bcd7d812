// nitf/byte_source.cpp
//
// File and memory sources of header bytes. Offsets are 64-bit throughout:
// std::streamoff is 64-bit on the supported platforms, so segments past
// 4 GiB are reached directly.
// Relies on: nitf/byte_source.h, nitf/error.h.
#include "nitf/byte_source.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "nitf/error.h"

namespace nitf {

static_assert(sizeof(std::streamoff) >= 8, "header offsets need 64-bit file positions");

namespace {

[[noreturn]] void raiseShortRead(const std::string& what, uint64_t offset, uint64_t count)
{
    throw Error("nitf:io", "could not read " + std::to_string(count) + " bytes at offset " +
                               std::to_string(offset) + " of " + what);
}

}  // namespace

std::vector<uint8_t> MemorySource::read(uint64_t offset, uint64_t count) const
{
    if (offset > bytes_.size() || count > bytes_.size() - offset)
        raiseShortRead("the in-memory file", offset, count);
    return std::vector<uint8_t>(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                                bytes_.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

FileSource::FileSource(const std::string& path) : path_(path)
{
    // Only regular files are read: a directory opens as a stream on Linux
    // but has no bytes, a device has no size, and opening a FIFO would wait
    // for a writer forever.
    std::error_code ignored;
    const auto status = std::filesystem::status(path, ignored);
    if (std::filesystem::is_directory(status))
        throw Error("nitf:fileOpen", "cannot open '" + path + "': it is a directory");
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw Error("nitf:fileOpen", "cannot open '" + path + "': it is not a regular file");
    in_.open(path, std::ios::binary);
    if (!in_) {
        const std::string reason =
            errno != 0 ? std::error_code(errno, std::generic_category()).message() : "cannot be opened";
        throw Error("nitf:fileOpen", "cannot open '" + path + "': " + reason);
    }
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    if (!in_ || end < 0)
        throw Error("nitf:fileOpen", "cannot determine the size of '" + path + "' (is it a regular file?)");
    size_ = static_cast<uint64_t>(end);
}

std::vector<uint8_t> FileSource::read(uint64_t offset, uint64_t count) const
{
    if (offset > size_ || count > size_ - offset) raiseShortRead("'" + path_ + "'", offset, count);
    std::vector<uint8_t> out(count);
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (count > 0) in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
    if (!in_ || static_cast<uint64_t>(in_.gcount()) != count) raiseShortRead("'" + path_ + "'", offset, count);
    return out;
}

}  // namespace nitf
