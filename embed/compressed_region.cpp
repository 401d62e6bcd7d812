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

ModuleOutput readJ2k(const std::string& path, const nitf::ImageSegment& image, const AxisRange& rows,
                     const AxisRange& cols, bool allowTruncated, int reduce)
{
    velkor_codec::J2kRead how;
    how.allowTruncated = allowTruncated;
    how.reduce = reduce;
    how.threads = poolThreads();
    how.parallel = [](size_t count, const std::function<void(size_t)>& task) { runParallel(count, task); };
    ModuleOutput out;
    out.array = velkor_codec::readJ2kRegion(path, image, {rows.start, rows.incr, rows.count()},
                                            {cols.start, cols.incr, cols.count()}, how);
    const std::span<const size_t> shape = hz::shapeOf(*out.array);
    out.shape.assign(shape.begin(), shape.end());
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
                                  const AxisRange& cols, bool allowTruncated, int reduce)
{
    if (nitf::isJ2k(image)) return readJ2k(path, image, rows, cols, allowTruncated, reduce);
    velkor_codec::CompressedRead how;
    how.allowTruncated = allowTruncated;
    how.parallel = [](size_t count, const std::function<void(size_t)>& task) { runParallel(count, task); };
    ModuleOutput out;
    out.array = velkor_codec::readCompressedRegion(path, image, {rows.start, rows.incr, rows.count()},
                                                   {cols.start, cols.incr, cols.count()}, how);
    const std::span<const size_t> shape = hz::shapeOf(*out.array);
    out.shape.assign(shape.begin(), shape.end());
    const int precision = velkor_codec::decodedPrecisionOf(image);
    const bool twelve = precision == 12;
    out.type = precision == 1 ? ElementType{ElementKind::Logical, 1}
                              : ElementType{ElementKind::Unsigned, twelve ? size_t(2) : size_t(1)};
    out.bitsPerSample = static_cast<uint16_t>(image.nbpp);
    // Decoded samples are in the machine's order, whatever the file's.
    out.order = twelve ? nativeByteOrder() : outputByteOrder(out.bitsPerSample, ByteOrder::Big);
    return out;
}

}  // namespace velkor_embed
