// embed/compressed_region.cpp
//
// See compressed_region.h.
#include "embed/compressed_region.h"

#include "codec/compressed_read.h"
#include "codec/j2k_read.h"
#include "embed/pool.h"
#include "host/layout_contract.h"

namespace velkor_embed {
namespace {

// Samples copied as stored at the image's depth (NBPP 16) keep NITF's
// big-endian order unless the machine's is asked for; other depths are
// unpacked to the machine's order, as the module gives them.
velkor_codec::CompressedRead howToRead(const nitf::ImageSegment& image, bool allowTruncated, ByteOrder wordOrder)
{
    velkor_codec::CompressedRead how;
    how.allowTruncated = allowTruncated;
    // The codec layer gets the pool only through this callback and the thread count below, so its
    // tasks run on the same threads as the module's work.
    how.parallel = [](size_t count, const std::function<void(size_t)>& task) { runParallel(count, task); };
    how.threads = poolThreads();
    // The codec writes its words by the same outputByteOrder rule that later fills the result's
    // `order`. Both must get the same NBPP and wordOrder, or the label would no longer match the
    // bytes.
    how.bigEndianWords = outputByteOrder(static_cast<uint16_t>(image.nbpp), wordOrder) == ByteOrder::Big;
    return how;
}

// The type follows the decoded precision, not NBPP: 1 gives logical, 12 gives two bytes a sample,
// anything else one unsigned byte. A 100 x 50 region of one 12-bit band thus takes 10000 bytes.
ElementType elementTypeFor(const nitf::ImageSegment& image)
{
    const int precision = velkor_codec::decodedPrecisionOf(image);
    if (precision == 1) return ElementType{ElementKind::Logical, 1};
    return ElementType{ElementKind::Unsigned, precision == 12 ? size_t(2) : size_t(1)};
}

ModuleOutput readJ2k(const std::string& path, const nitf::ImageSegment& image, const AxisRange& rows,
                     const AxisRange& cols, bool allowTruncated, int reduce, const std::vector<uint32_t>& bands)
{
    velkor_codec::J2kRead how;
    how.bands = bands;
    how.allowTruncated = allowTruncated;
    how.reduce = reduce;
    how.threads = poolThreads();
    how.parallel = [](size_t count, const std::function<void(size_t)>& task) { runParallel(count, task); };
    ModuleOutput out;
    // The codec wants a count where AxisRange holds an inclusive stop: start 10, incr 4, stop 30
    // becomes (30 - 10) / 4 + 1 = 6 positions.
    out.array = velkor_codec::readJ2kRegion(path, image, {rows.start, rows.incr, rows.count()},
                                            {cols.start, cols.incr, cols.count()}, how);
    const std::span<const size_t> shape = hz::shapeOf(*out.array);
    out.shape.assign(shape.begin(), shape.end());
    // elementTypeFor knows only logical and unsigned types, so the type comes from the layout
    // contract here, where PVTYPE SI is told apart from the rest.
    const layout_contract::OutputClassChoice choice =
        layout_contract::outputClassFor(static_cast<uint16_t>(image.nbpp), image.pvtype == "SI" ? 2 : 1);
    out.type = *layout_contract::elementTypeOf(choice.classId);  // logical for 1 bit, in uint8 storage
    out.bitsPerSample = static_cast<uint16_t>(image.nbpp);
    // Decoded samples are in the machine's order, whatever the file's.
    out.order = out.type->bytes > 1 ? nativeByteOrder() : outputByteOrder(out.bitsPerSample, ByteOrder::Big);
    return out;
}

}  // namespace

ModuleOutput readCompressedRegion(const std::string& path, const nitf::ImageSegment& image, const AxisRange& rows,
                                  const AxisRange& cols, bool allowTruncated, ByteOrder wordOrder, int reduce,
                                  const std::vector<uint32_t>& j2kBands)
{
    // wordOrder stops at this branch, while reduce and j2kBands matter only inside it, so callers
    // must go by the result's `order`, not by the order they asked for.
    if (nitf::isJ2k(image)) return readJ2k(path, image, rows, cols, allowTruncated, reduce, j2kBands);
    ModuleOutput out;
    out.array = velkor_codec::readCompressedRegion(path, image, {rows.start, rows.incr, rows.count()},
                                                   {cols.start, cols.incr, cols.count()},
                                                   howToRead(image, allowTruncated, wordOrder));
    const std::span<const size_t> shape = hz::shapeOf(*out.array);
    out.shape.assign(shape.begin(), shape.end());
    out.type = elementTypeFor(image);
    out.bitsPerSample = static_cast<uint16_t>(image.nbpp);
    out.order = outputByteOrder(out.bitsPerSample, wordOrder);
    return out;
}

// Unlike readCompressedRegion this has no JPEG 2000 branch, so such images must be kept away from
// it.
OrderedArray readCompressedOrdered(const std::string& path, const nitf::ImageSegment& image, const AxisRange& rows,
                                   const AxisRange& cols, const std::vector<uint32_t>& bands, MemoryOrder order,
                                   bool toNative, bool allowTruncated)
{
    const ByteOrder wordOrder = toNative ? nativeByteOrder() : ByteOrder::Big;
    velkor_codec::CompressedRead how = howToRead(image, allowTruncated, wordOrder);
    how.bands = bands;
    // This choice must agree with the shape and the fortran flag set below, which describe the
    // array the codec fills.
    how.order = order == MemoryOrder::Fortran ? velkor_codec::SampleOrder::Columns
                : order == MemoryOrder::C     ? velkor_codec::SampleOrder::Pixels
                                              : velkor_codec::SampleOrder::Planes;
    hz::Array array = velkor_codec::readCompressedRegion(path, image, {rows.start, rows.incr, rows.count()},
                                                         {cols.start, cols.incr, cols.count()}, how);
    OrderedArray a;
    // Bands are counted as listed: bands {2, 0} over 100 rows and 50 columns give {2, 100, 50} in
    // order Bands, else {100, 50, 2}.
    const size_t nr = rows.count(), nc = cols.count(), nb = bands.empty() ? size_t(image.bands) : bands.size();
    a.shape = order == MemoryOrder::Bands ? std::vector<size_t>{nb, nr, nc} : std::vector<size_t>{nr, nc, nb};
    // Orders Fortran and C share one shape, and only this flag tells them apart.
    a.fortran = order == MemoryOrder::Fortran;
    a.type = elementTypeFor(image);
    a.bitsPerSample = static_cast<uint16_t>(image.nbpp);
    a.order = outputByteOrder(a.bitsPerSample, wordOrder);
    a.storage = hz::takeStorage(*array);
    return a;
}

}  // namespace velkor_embed
