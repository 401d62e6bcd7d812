// embed/compressed_region.cpp
//
// See compressed_region.h.
#include "embed/compressed_region.h"

#include "codec/compressed_read.h"
#include "embed/pool.h"

namespace velkor_embed {
namespace {

// Samples copied as stored at the image's depth (NBPP 16) keep NITF's
// big-endian order unless the machine's is asked for; other depths are
// unpacked to the machine's order, as the module gives them.
velkor_codec::CompressedRead howToRead(const nitf::ImageSegment& image, bool allowTruncated, ByteOrder wordOrder)
{
    velkor_codec::CompressedRead how;
    how.allowTruncated = allowTruncated;
    how.parallel = [](size_t count, const std::function<void(size_t)>& task) { runParallel(count, task); };
    how.bigEndianWords = outputByteOrder(static_cast<uint16_t>(image.nbpp), wordOrder) == ByteOrder::Big;
    return how;
}

ElementType elementTypeFor(const nitf::ImageSegment& image)
{
    return ElementType{ElementKind::Unsigned, velkor_codec::jpegPrecisionOf(image) == 12 ? size_t(2) : size_t(1)};
}

}  // namespace

ModuleOutput readCompressedRegion(const std::string& path, const nitf::ImageSegment& image, const AxisRange& rows,
                                  const AxisRange& cols, bool allowTruncated, ByteOrder wordOrder)
{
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

OrderedArray readCompressedOrdered(const std::string& path, const nitf::ImageSegment& image, const AxisRange& rows,
                                   const AxisRange& cols, const std::vector<uint32_t>& bands, MemoryOrder order,
                                   bool toNative, bool allowTruncated)
{
    const ByteOrder wordOrder = toNative ? nativeByteOrder() : ByteOrder::Big;
    velkor_codec::CompressedRead how = howToRead(image, allowTruncated, wordOrder);
    how.bands = bands;
    how.order = order == MemoryOrder::Fortran ? velkor_codec::SampleOrder::Columns
                : order == MemoryOrder::C     ? velkor_codec::SampleOrder::Pixels
                                              : velkor_codec::SampleOrder::Planes;
    hz::Array array = velkor_codec::readCompressedRegion(path, image, {rows.start, rows.incr, rows.count()},
                                                         {cols.start, cols.incr, cols.count()}, how);
    OrderedArray a;
    const size_t nr = rows.count(), nc = cols.count(), nb = bands.empty() ? size_t(image.bands) : bands.size();
    a.shape = order == MemoryOrder::Bands ? std::vector<size_t>{nb, nr, nc} : std::vector<size_t>{nr, nc, nb};
    a.fortran = order == MemoryOrder::Fortran;
    a.type = elementTypeFor(image);
    a.bitsPerSample = static_cast<uint16_t>(image.nbpp);
    a.order = outputByteOrder(a.bitsPerSample, wordOrder);
    a.storage = hz::takeStorage(*array);
    return a;
}

}  // namespace velkor_embed
