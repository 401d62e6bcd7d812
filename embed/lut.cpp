// embed/lut.cpp
//
// See lut.h.
#include "embed/lut.h"

#include "host/error_identifiers.h"

#include <array>
#include <cstring>

#include "host/layout_contract.h"
#include "nitf/error.h"

namespace velkor_embed {
namespace {

// Element i as a table index; UINT64_MAX (past every table) for a negative value.
uint64_t indexAt(const uint8_t* data, size_t i, ElementType type, ByteOrder order)
{
    // Assembles the element most significant byte first, whatever order it is stored in. It works
    // byte by byte, so the data needs no alignment.
    const uint8_t* p = data + i * type.bytes;
    uint64_t v = 0;
    for (size_t k = 0; k < type.bytes; ++k) {
        // Big-endian starts at p[0], little-endian at the last byte: the bytes 01 02 give 258 in
        // big order and 513 in little.
        const size_t at = order == ByteOrder::Big ? k : type.bytes - 1 - k;
        v = (v << 8) | p[at];
    }
    // Tests the sign bit at the element's own width, since v was never sign-extended: a one-byte
    // FF is 255 here, and 255 >> 7 is 1, so it counts as negative.
    if (type.kind == ElementKind::Signed && type.bytes < 8 && (v >> (type.bytes * 8 - 1)) != 0) return UINT64_MAX;
    if (type.kind == ElementKind::Signed && type.bytes == 8 && (v >> 63) != 0) return UINT64_MAX;
    return v;
}

}  // namespace

ColourTables colourTablesOf(const nitf::ImageSegment& image)
{
    // Each early return hands back the default count of 0, which applyColourTables answers with an
    // error.
    ColourTables t;
    if (image.bands != 1 || image.bandInfo.size() != 1) return t;
    const nitf::BandInfo& band = image.bandInfo[0];
    // The product is taken in 64 bits so that it cannot wrap. Refusing a band with fewer bytes
    // than its tables claim keeps the lookup in applyColourTables inside the vector.
    if (band.nluts == 0 || band.nelut == 0 || band.luts.size() < uint64_t(band.nluts) * band.nelut) return t;
    t.count = band.nluts;
    t.entries = band.nelut;
    t.bytes = band.luts;
    return t;
}

ModuleOutput applyColourTables(const ModuleOutput& indices, const ColourTables& tables)
{
    if (tables.count == 0)
        throw nitf::Error(error_id::nitfLut, "the image has no lookup tables to apply (one band with LUTs)");
    // The type must be present before the loop dereferences it.
    if (!indices.type || indices.type->kind == ElementKind::Float)
        throw nitf::Error(error_id::nitfLut, "lookup tables index integer samples, not floating point");
    // A dimension absent from the shape counts as 1.
    const size_t rows = indices.shape.size() > 0 ? indices.shape[0] : 1;
    const size_t cols = indices.shape.size() > 1 ? indices.shape[1] : 1;
    const size_t bands = indices.shape.size() > 2 ? indices.shape[2] : 1;
    if (bands != 1) throw nitf::Error(error_id::nitfLut, "lookup tables colour an image of one band");
    const std::array<size_t, 3> shape{rows, cols, tables.count};
    ModuleOutput out;
    out.array = hz::makeNumeric(hzUINT8_CLASS, shape);
    out.shape.assign(shape.begin(), shape.end());
    out.type = ElementType{ElementKind::Unsigned, 1};
    out.order = nativeByteOrder();
    out.bitsPerSample = 8;
    const size_t count = rows * cols;
    auto* to = static_cast<uint8_t*>(hz::dataOf(*out.array));
    const auto* from = static_cast<const uint8_t*>(hz::dataOf(*indices.array));
    if (!to || !from) return out;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t index = indexAt(from, i, *indices.type, indices.order);
        if (index >= tables.entries) continue;  // past the table: 0, as the fresh output holds
        // Output bands are whole planes of count samples: in a 2 x 3 image, sample 4 goes to byte
        // 16 for table 2. With 256 entries a table, index 5 of table 1 is byte 261.
        for (unsigned t = 0; t < tables.count; ++t)
            to[i + count * t] = tables.bytes[size_t(t) * tables.entries + index];
    }
    return out;
}

}  // namespace velkor_embed
