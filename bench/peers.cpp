// bench/peers.cpp
//
// The plain reads, the fresh-array costs and GDAL's read. Timers cover the
// work a reader must do to hand back a filled array: allocation, page
// faults, reads, copies; unmapping afterwards is left out for all alike.
#include "bench/peers.h"

#include <gdal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>

namespace bench {

namespace {

// Times the competing ways of filling an output, each function starting its own clock and
// returning seconds. FreshMemory supplies untouched pages, so its users pay for page faults inside
// the timed part, and it is unmapped only after the return value has been computed. The plain
// reads take the ranges that rangesRead produced and go through readFully, while gdalRead works
// from the path and window. No state is shared between calls except the caller's buffer and file
// descriptor.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kPage = 4096;

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// pread may return fewer bytes than asked, so it is repeated from where it stopped. An error (-1)
// and the end of the file (0) both throw. The descriptor's own position is not moved, so timed
// runs can share it.
void readFully(int fd, uint8_t* into, uint64_t length, uint64_t offset)
{
    while (length > 0) {
        const ssize_t got = pread(fd, into, length, off_t(offset));
        if (got <= 0) throw std::runtime_error("bench: short read of an image file");
        into += got;
        length -= uint64_t(got);
        offset += uint64_t(got);
    }
}

}  // namespace

FreshMemory::FreshMemory(size_t bytes, bool hugePages) : bytes_(bytes)
{
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    // One extra huge page leaves room to move the start up to a 2 MiB boundary. For 3 MiB asked, 4
    // MiB is the rounded size and 6 MiB is mapped.
    length_ = rounded + kHugePage;
    base_ = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base_ == MAP_FAILED) throw std::bad_alloc();
    // Rounds up to the next boundary, a shift of less than 2 MiB, so `rounded` bytes still fit
    // behind it.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(base_) + kHugePage - 1) & ~(kHugePage - 1);
    data_ = reinterpret_cast<uint8_t*>(start);
    // The advice is a hint and its result is ignored: where huge pages are unavailable, the memory
    // still works with ordinary ones.
    if (hugePages) madvise(data_, rounded, MADV_HUGEPAGE);
}

// Unmaps from base_, the address mmap gave, not from the aligned data_.
FreshMemory::~FreshMemory() { munmap(base_, length_); }

double plainReadReused(int fd, const Ranges& ranges, std::vector<uint8_t>& buffer)
{
    const auto start = Clock::now();
    for (const auto& [offset, length] : ranges)
        for (uint64_t done = 0; done < length;) {
            // Long ranges are cut into buffer-sized pieces, each overwriting the last. The buffer
            // must not be empty, or n would be 0 and the loop would not advance.
            const uint64_t n = std::min<uint64_t>(buffer.size(), length - done);
            readFully(fd, buffer.data(), n, offset + done);
            done += n;
        }
    return secondsSince(start);
}

double plainReadFresh(int fd, const Ranges& ranges, size_t outputBytes)
{
    const auto start = Clock::now();
    FreshMemory out(outputBytes, true);
    uint64_t at = 0, reached = 0;
    for (const auto& [offset, length] : ranges)
        for (uint64_t done = 0; done < length;) {
            // With 100 bytes of output and a 250-byte range, the pieces are 100, 100 and 50, each
            // starting at offset 0. outputBytes must be above 0 when there is anything to read.
            if (at == outputBytes) at = 0;
            const uint64_t n = std::min<uint64_t>(outputBytes - at, length - done);
            readFully(fd, out.data() + at, n, offset + done);
            at += n;
            done += n;
            // Keeps the highest offset filled, since `at` falls back to 0 on each wrap.
            reached = std::max(reached, at);
        }
    for (uint64_t p = reached; p < outputBytes; p += kPage) out.data()[p] = 1;
    return secondsSince(start);
}

double createAndTouchArray(size_t bytes)
{
    const auto start = Clock::now();
    const size_t dims[3] = {bytes, 1, 1};
    hz::Array a = hz::makeNumeric(hzUINT8_CLASS, dims);
    // volatile keeps the compiler from dropping stores whose values are not read again.
    auto* p = static_cast<volatile uint8_t*>(hz::dataOf(*a));
    for (size_t i = 0; i < bytes; i += kPage) p[i] = 1;
    const double s = secondsSince(start);
    return s;
}

double createAndTouchMemory(size_t bytes, bool hugePages)
{
    const auto start = Clock::now();
    FreshMemory m(bytes, hugePages);
    auto* p = static_cast<volatile uint8_t*>(m.data());
    for (size_t i = 0; i < bytes; i += kPage) p[i] = 1;
    return secondsSince(start);
}

double gdalRead(const BenchImage& image, const Window& w, std::string* check)
{
    const GDALDataType type = image.bits <= 8 ? GDT_Byte : GDT_UInt16;
    const int sampleBytes = image.bits <= 8 ? 1 : 2;
    // Deeper samples would not fit the 8- and 16-bit buffer types chosen above.
    if (image.bits > 16) throw std::runtime_error("bench: GDAL comparison covers depths up to 16 bits");
    const int bufX = int(outputCols(w)), bufY = int(outputRows(w));
    const size_t bytes = size_t(bufX) * size_t(bufY) * image.bands * sampleBytes;

    const auto start = Clock::now();
    GDALDatasetH ds = GDALOpen(image.path.c_str(), GA_ReadOnly);
    if (!ds) throw std::runtime_error("bench: GDAL cannot open " + image.path);
    FreshMemory out(bytes, true);
    // The null band list with zero spacings asks for the first bands in order, packed row by row,
    // one band after another. A buffer smaller than the window makes GDAL subsample.
    const CPLErr err = GDALDatasetRasterIO(ds, GF_Read, int(w.col0), int(w.row0), int(w.cols), int(w.rows), out.data(),
                                           bufX, bufY, type, int(image.bands), nullptr, 0, 0, 0);
    // The dataset is closed before err is examined, so a failed read does not leave it open.
    GDALClose(ds);
    const double seconds = secondsSince(start);
    if (err != CE_None) throw std::runtime_error("bench: GDAL RasterIO failed on " + image.path);

    if (check) {
        // For a decimated window the string stays empty because nothing was compared, not because
        // the values matched.
        check->clear();
        // GDAL picks its own pixels when it subsamples; only plain windows are checked.
        if (w.incr == 1) {
            for (uint32_t b = 0; b < image.bands && check->empty(); ++b)
                for (int y = 0; y < bufY && check->empty(); ++y)
                    for (int x = 0; x < bufX; ++x) {
                        // GDAL's buffer is row-major within each band, unlike the module's
                        // column-major output. With 4 x 4 pixels, band 1, y = 2, x = 3 is element
                        // (4 + 2) * 4 + 3 = 27.
                        const size_t i = (size_t(b) * bufY + y) * bufX + x;
                        uint64_t got = 0;
                        std::memcpy(&got, out.data() + i * sampleBytes, sampleBytes);
                        if (got != fixture::patternSample(w.row0 + y, w.col0 + x, b, image.bits)) {
                            *check = "GDAL differs from the pattern at row " + std::to_string(w.row0 + y) +
                                     ", column " + std::to_string(w.col0 + x);
                            break;
                        }
                    }
        }
    }
    return seconds;
}

}  // namespace bench
