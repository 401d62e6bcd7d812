// geo/tiff_io.h
//
// The writer's plumbing around libtiff: its errors kept as text and raised
// as "geo:geotiff", our tags registered (GDAL metadata, RPC), a libtiff
// handle on the output descriptor, positioned writes and reads, and unnamed
// scratch files for average overviews.
// A reader would get wrong: libtiff's own message for a failed write names
// no cause ("Write error at scanline ..."); the handle does its own I/O, so
// a failed write raises with the system's reason ("No space left on
// device") instead.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace velkor_embed::geotiff {

[[noreturn]] void fail(const std::string& message);
// `what`, then the cause: the system's reason of a failed write of the
// output, else libtiff's last error of this thread.
[[noreturn]] void failTiff(const std::string& what);

// libgeotiff's tags, ours, and the error handlers; once per process.
void initialiseTiff();

// A libtiff handle writing (and reading back) `fd` from its start: "w" or
// "w8" (BigTIFF) for a new file, "r+" to fill in one written before.
class TiffHandle {
public:
    TiffHandle(int fd, const char* mode);
    ~TiffHandle();
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;
    TIFF* tif() const { return tif_; }
    // Writes what libtiff still holds and closes; raises when that fails.
    void close();

private:
    TIFF* tif_ = nullptr;
};

// A tile compressed before, as the file's tile number `index`.
void writeRawTile(TIFF* tif, uint32_t index, const uint8_t* bytes, size_t size);

// Whole positioned writes and reads; raise with the system's reason.
void writeAt(int fd, const void* data, size_t bytes, uint64_t offset);
void readAt(int fd, void* data, size_t bytes, uint64_t offset);

// An unnamed scratch file in `folder` (a named one unlinked at once where
// the file system has no O_TMPFILE).
class ScratchFile {
public:
    explicit ScratchFile(const std::string& folder);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace velkor_embed::geotiff
