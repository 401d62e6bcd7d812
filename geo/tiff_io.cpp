// geo/tiff_io.cpp
//
// See tiff_io.h. The output handle is a TIFFClientOpen over pread/pwrite at
// its own position, so every byte libtiff writes passes here and the errno
// of a failed write is kept for the message.
#include "geo/tiff_io.h"

#include "host/error_identifiers.h"

#include <fcntl.h>
#include <geotiff/xtiffio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "geo/gdal_metadata.h"
#include "geo/georeferencing.h"
#include "runtime/host_runtime.h"

namespace velkor_embed::geotiff {
namespace {

// Kept per thread, so writers on different threads don't report each other's causes. A non-zero
// lastWriteErrno means a write of the output has failed and no message has reported it yet.
thread_local std::string lastTiffError;
thread_local int lastWriteErrno = 0;

void recordTiffError(const char* module, const char* format, va_list args)
{
    // A longer message is cut to 511 characters and still ends in a null.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    lastTiffError = std::string(module ? module : "libtiff") + ": " + text;
}

// The extender in place before ours, set once by initialiseTiff. extendTags has to call it, since
// libtiff holds a single extender and the GeoTIFF tags would otherwise go unregistered.
TIFFExtendProc parentExtender = nullptr;

void extendTags(TIFF* tif)
{
    // The last number before each name says whether TIFFSetField takes a count. The ASCII tags
    // have 0 and take the string alone, as setDirectoryFields passes it; the RPC tag has 1 and
    // needs the count before its array.
    static const TIFFFieldInfo fields[] = {
        {kGdalMetadataTag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
        {kRpcTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("RPCCoefficient")},
        {kGdalNodataTag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")},
    };
    TIFFMergeFieldInfo(tif, fields, 3);
    if (parentExtender) parentExtender(tif);
}

// The output as libtiff sees it: a descriptor and a position of its own.
struct Output {
    // A duplicated descriptor shares its file offset with the original, so the position is kept
    // here and pread and pwrite leave the shared offset alone.
    int fd = -1;
    uint64_t position = 0;
};

tmsize_t outputRead(thandle_t h, void* data, tmsize_t n)
{
    auto* o = static_cast<Output*>(h);
    const ssize_t got = ::pread(o->fd, data, static_cast<size_t>(n), static_cast<off_t>(o->position));
    if (got > 0) o->position += static_cast<uint64_t>(got);
    return got;
}

tmsize_t outputWrite(thandle_t h, void* data, tmsize_t n)
{
    auto* o = static_cast<Output*>(h);
    const auto* p = static_cast<const uint8_t*>(data);
    size_t left = static_cast<size_t>(n);
    // pwrite may take fewer bytes than asked, so the rest is retried from the advanced position. A
    // result of 0 sets no errno and is recorded as a full device.
    while (left > 0) {
        const ssize_t put = ::pwrite(o->fd, p, left, static_cast<off_t>(o->position));
        if (put <= 0) {
            lastWriteErrno = put < 0 ? errno : ENOSPC;
            return -1;
        }
        p += put, left -= static_cast<size_t>(put), o->position += static_cast<uint64_t>(put);
    }
    return n;
}

toff_t outputSeek(thandle_t h, toff_t offset, int whence)
{
    auto* o = static_cast<Output*>(h);
    // Only the position changes here; the file is not touched. The offset is unsigned, so a step
    // backwards arrives as a huge value and the sum wraps round to the right place.
    if (whence == SEEK_SET) o->position = offset;
    else if (whence == SEEK_CUR) o->position += offset;
    else {
        struct stat st {};
        if (::fstat(o->fd, &st) != 0) return static_cast<toff_t>(-1);
        o->position = static_cast<uint64_t>(st.st_size) + offset;
    }
    return o->position;
}

int outputClose(thandle_t h)
{
    auto* o = static_cast<Output*>(h);
    const int result = ::close(o->fd);
    // The Output belongs to the libtiff handle once the open succeeds, and is freed here. The
    // descriptor closed is the duplicate, so the caller's stays open.
    delete o;
    return result;
}

toff_t outputSize(thandle_t h)
{
    struct stat st {};
    return ::fstat(static_cast<Output*>(h)->fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

// Returning 0 says that no mapping is available, so libtiff goes through outputRead.
int outputMap(thandle_t, void**, toff_t*) { return 0; }
void outputUnmap(thandle_t, void*, toff_t) {}

}  // namespace

void fail(const std::string& message) { throw hz::Error(error_id::geoGeotiff, message); }

void failTiff(const std::string& what)
{
    // The system's reason wins over libtiff's text. It is reset before the throw, so a later
    // failure on this thread is not blamed on it.
    if (lastWriteErrno != 0) {
        const int cause = lastWriteErrno;
        lastWriteErrno = 0;
        fail(what + ": " + std::strerror(cause));
    }
    fail(what + (lastTiffError.empty() ? std::string() : ": " + lastTiffError));
}

void initialiseTiff()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // XTIFFInitialize comes first because it installs libgeotiff's extender, which the next
        // call then returns as the parent. In the other order parentExtender would miss it.
        XTIFFInitialize();
        parentExtender = TIFFSetTagExtender(extendTags);
        TIFFSetErrorHandler(recordTiffError);
        TIFFSetWarningHandler(nullptr);
    });
}

TiffHandle::TiffHandle(int fd, const char* mode)
{
    const int own = ::dup(fd);
    if (own < 0) fail(std::string("cannot duplicate the output descriptor: ") + std::strerror(errno));
    // Causes left by an earlier handle on this thread are dropped, so that failTiff reports only
    // what happens from here on.
    lastTiffError.clear();
    lastWriteErrno = 0;
    // 'm': never mapped; libtiff reads back what it wrote through outputRead.
    const std::string unmapped = std::string(mode) + "m";
    auto* output = new Output{own, 0};
    tif_ = TIFFClientOpen("output", unmapped.c_str(), output, outputRead, outputWrite, outputSeek, outputClose,
                          outputSize, outputMap, outputUnmap);
    if (!tif_) {
        // A failed open leaves the client data to its owner.
        ::close(own);
        delete output;
        failTiff("cannot open the output for writing");
    }
}

TiffHandle::~TiffHandle()
{
    // Reached with an open handle when close() was not called, for example while an exception
    // unwinds. Errors of this last flush are not raised, so a caller that needs to know the file
    // is complete must call close().
    if (tif_) TIFFClose(tif_);
}

void TiffHandle::close()
{
    TIFF* t = tif_;
    // Cleared before anything can throw, so the destructor does not close the handle a second
    // time.
    tif_ = nullptr;
    lastTiffError.clear();
    TIFFClose(t);
    // TIFFClose returns nothing, so a failed flush shows only in the recorded text or errno.
    // lastWriteErrno is not cleared beforehand: a write that failed earlier and went unreported
    // still raises here.
    if (!lastTiffError.empty() || lastWriteErrno != 0) failTiff("cannot finish the output");
}

void writeRawTile(TIFF* tif, uint32_t index, const uint8_t* bytes, size_t size)
{
    if (TIFFWriteRawTile(tif, index, const_cast<uint8_t*>(bytes), static_cast<tmsize_t>(size)) < 0)
        failTiff("cannot write a tile");
}

void writeAt(int fd, const void* data, size_t bytes, uint64_t offset)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd, p, bytes, static_cast<off_t>(offset));
        if (n <= 0) fail(std::string("write failed: ") + std::strerror(n < 0 ? errno : ENOSPC));
        p += n, bytes -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
    }
}

void readAt(int fd, void* data, size_t bytes, uint64_t offset)
{
    auto* p = static_cast<uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, p, bytes, static_cast<off_t>(offset));
        // A read of 0 bytes is the end of the file, which sets no errno, hence the separate text.
        if (n <= 0) fail(std::string("scratch read failed: ") + (n < 0 ? std::strerror(errno) : "short file"));
        p += n, bytes -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
    }
}

ScratchFile::ScratchFile(const std::string& folder)
{
    const std::string dir = folder.empty() ? "." : folder;
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        std::string name = dir + "/.velkor-scratch-XXXXXX";
        // mkostemp writes the chosen name over the X's in place, so `name` is then the path to
        // unlink. The open descriptor keeps the data alive until the destructor closes it.
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0) fail("cannot make a scratch file in '" + dir + "': " + std::strerror(errno));
}

ScratchFile::~ScratchFile()
{
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace velkor_embed::geotiff
