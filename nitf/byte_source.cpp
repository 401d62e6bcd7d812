// nitf/byte_source.cpp
//
// File and memory sources of header bytes. Offsets are 64-bit throughout:
// off_t is 64-bit on the supported platforms, so segments past 4 GiB are
// reached directly.
#include "nitf/byte_source.h"

#include "host/error_identifiers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "nitf/error.h"

namespace nitf {

// Serves bounded byte ranges from a memory buffer or an open file, with the same rule for both: a
// range that doesn't fit inside the size is refused with an exception, never shortened. For files,
// the descriptor is vetted first and handed over only if it is a regular file; the source then
// owns it until destruction. The size taken at that moment bounds each later read, so growth of
// the file goes unseen, while shrinkage surfaces as a short read.
static_assert(sizeof(off_t) >= 8, "header offsets need 64-bit file positions");

namespace {

[[noreturn]] void raiseShortRead(const std::string& what, uint64_t offset, uint64_t count)
{
    throw Error(error_id::nitfIo, "could not read " + std::to_string(count) + " bytes at offset " +
                                      std::to_string(offset) + " of " + what);
}

}  // namespace

std::vector<uint8_t> MemorySource::read(uint64_t offset, uint64_t count) const
{
    // Subtracting after the offset test avoids a wrapping offset + count: with 100 bytes, offset
    // 90 and count 20, 20 > 10 raises.
    if (offset > bytes_.size() || count > bytes_.size() - offset) raiseShortRead("the in-memory file", offset, count);
    return std::vector<uint8_t>(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                                bytes_.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

RegularFile openRegularFile(const std::string& path)
{
    RegularFile f;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // The refusal field already defaults to CannotOpen, so failures of system calls only need
        // to record errno.
        f.error = errno;
        return f;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        f.error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        f.refusal = RegularFile::Directory;
    } else if (!S_ISREG(info.st_mode)) {
        f.refusal = RegularFile::NotRegular;
    } else {
        const int flags = fcntl(fd, F_GETFL);
        if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
            f.error = errno;
        } else {
            f.fd = fd;
            f.refusal = RegularFile::None;
            f.size = static_cast<uint64_t>(info.st_size);
            return f;
        }
    }
    // Every refusal after a successful open ends here; errno was saved beforehand because close
    // may change it, and f.fd stays -1.
    close(fd);
    return f;
}

FileSource::FileSource(const std::string& path) : path_(path)
{
    // Only regular files are read: a directory opens on Linux but has no
    // bytes, a device has no size, and a FIFO would wait for a writer.
    const RegularFile f = openRegularFile(path);
    if (f.refusal == RegularFile::Directory)
        throw Error(error_id::nitfFileOpen, "cannot open '" + path + "': it is a directory");
    if (f.refusal == RegularFile::NotRegular)
        throw Error(error_id::nitfFileOpen, "cannot open '" + path + "': it is not a regular file");
    if (f.refusal != RegularFile::None)
        throw Error(error_id::nitfFileOpen,
                    "cannot open '" + path + "': " + std::error_code(f.error, std::generic_category()).message());
    // Nothing is owned before this point, so the throws above leak no descriptor even though the
    // destructor doesn't run for them.
    fd_ = f.fd;
    size_ = f.size;
}

FileSource::~FileSource() { close(fd_); }

std::vector<uint8_t> FileSource::read(uint64_t offset, uint64_t count) const
{
    if (offset > size_ || count > size_ - offset) raiseShortRead("'" + path_ + "'", offset, count);
    std::vector<uint8_t> out(count);
    uint64_t done = 0;
    while (done < count) {
        // pread may return fewer bytes than asked, so the loop resumes where it stopped: 100 bytes
        // at offset 40, with 60 delivered, next asks for 40 at offset 100. It leaves the
        // descriptor's own file position untouched.
        const ssize_t n = pread(fd_, out.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raiseShortRead("'" + path_ + "' (" + std::generic_category().message(errno) + ")", offset, count);
        if (n == 0) raiseShortRead("'" + path_ + "'", offset, count);  // the file shrank
        done += static_cast<uint64_t>(n);
    }
    return out;
}

}  // namespace nitf
