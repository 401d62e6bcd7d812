// nitf/write_image_segment.cpp
//
// The writer's image subheader (2.1/NSIF, or 2.0 with its own security
// group), the NM mask table, and the block geometry of an image description.
#include <string>

#include "host/error_identifiers.h"

#include "host/layout_contract.h"
#include "nitf/field_writer.h"
#include "nitf/header.h"
#include "nitf/write_internal.h"
#include "nitf/writer.h"

using namespace layout_contract;

namespace nitf::detail {

namespace {

// Serialises an image description into its subheader and mask table, and works out the sizes that
// go with them. describe turns the description into the reader's ImageSegment, so block counts and
// byte sizes come from the same layout functions that the reader checks against. Fields are
// appended in file order with fixed widths, so an added, dropped or moved write shifts what
// follows. Descriptions that contradict themselves, such as a band list of the wrong size, throw
// an Error.
constexpr uint32_t kNoPadPixels = 0xFFFFFFFF;

// A given nbpr is written as it stands, even if it does not fit the width. Otherwise 1000 columns
// in blocks of 256 give 4, and a block width of 0 gives one block.
uint32_t blocksPerRow(const ImageToWrite& image)
{
    if (image.nbpr) return *image.nbpr;
    return static_cast<uint32_t>(ceilDivide(image.cols, image.blockWidth == 0 ? image.cols : image.blockWidth));
}

uint32_t blocksPerColumn(const ImageToWrite& image)
{
    if (image.nbpc) return *image.nbpc;
    return static_cast<uint32_t>(ceilDivide(image.rows, image.blockHeight == 0 ? image.rows : image.blockHeight));
}

// The reader's view of an image description, so that writer and reader share one geometry.
ImageSegment describe(const ImageToWrite& image)
{
    ImageSegment s;
    s.nrows = image.rows;
    s.ncols = image.cols;
    s.bands = image.bands;
    s.nbpp = image.nbpp;
    s.imode = image.imode;
    s.nbpr = blocksPerRow(image);
    s.nbpc = blocksPerColumn(image);
    s.nppbh = image.blockWidth;
    s.nppbv = image.blockHeight;
    return s;
}

// Used only when the description lists no bands of its own. Indexing the three letters by band
// stays in range because that branch requires exactly 3 bands.
std::string defaultIrepband(const ImageToWrite& image, uint32_t band)
{
    if (image.irep == "MONO") return "M";
    if ((image.irep == "RGB" || image.irep == "RGB/LUT") && image.bands == 3) return std::string(1, "RGB"[band]);
    if (image.irep == "RGB/LUT") return "LU";
    return "";
}

void writeBands(FieldWriter& w, const ImageToWrite& image)
{
    // An empty list means defaults for each band, but a partly filled one is refused because
    // bandsToWrite is indexed by band below.
    if (!image.bandsToWrite.empty() && image.bandsToWrite.size() != image.bands)
        throw Error(error_id::nitfWriteField, "bandsToWrite has " + std::to_string(image.bandsToWrite.size()) +
                                                  " entries for " + std::to_string(image.bands) + " bands");
    for (uint32_t b = 0; b < image.bands; ++b) {
        const std::string n = std::to_string(b + 1);
        const BandToWrite fallback{defaultIrepband(image, b), "", {}};
        const BandToWrite& band = image.bandsToWrite.empty() ? fallback : image.bandsToWrite[b];
        w.text(band.irepband, 2, "IREPBAND" + n);
        w.text(band.isubcat, 6, "ISUBCAT" + n);
        w.letter('N');  // IFC
        w.text("", 3, "IMFLT" + n);
        w.number(band.luts.count, 1, "NLUTS" + n);
        // With no tables, neither NELUT nor table data follows, and the next band starts at once.
        if (band.luts.count > 0) {
            w.number(band.luts.entries, 5, "NELUT" + n);
            // Three tables of 256 entries must bring 768 bytes, since LUTD has no length field of
            // its own and a mismatch would shift the rest of the subheader.
            if (band.luts.bytes.size() != static_cast<size_t>(band.luts.count) * band.luts.entries)
                throw Error(error_id::nitfWriteField, "LUTD" + n + " holds " + std::to_string(band.luts.bytes.size()) +
                                                          " bytes, not NLUTS x NELUT");
            w.raw(std::string_view(reinterpret_cast<const char*>(band.luts.bytes.data()), band.luts.bytes.size()));
        }
    }
}

}  // namespace

// The 10 bytes are the 4-byte IMDATOFF and three 2-byte fields. For 4 x 3 blocks in IMODE S with 3
// bands there are 36 records; with both record lists and an 8-bit pad code the table takes 10 + 1
// + 144 + 144 = 299 bytes.
uint64_t maskTableBytes(const ImageToWrite& image)
{
    if (image.ic != "NM") return 0;
    const ImageSegment s = describe(image);
    const uint64_t records = sizeProduct(sizeProduct(s.nbpr, s.nbpc), image.imode == 'S' ? image.bands : 1);
    return 10 + packedBytes(image.mask.padCodeBits) + (image.mask.blockRecords ? 4 * records : 0) +
           (image.mask.padRecords ? 4 * records : 0);
}

std::string maskTable(const ImageToWrite& image)
{
    const MaskToWrite& mask = image.mask;
    const ImageSegment s = describe(image);
    const uint64_t records = sizeProduct(sizeProduct(s.nbpr, s.nbpc), image.imode == 'S' ? image.bands : 1);
    // The distance between two stored blocks: one band's share in IMODE S, all bands together
    // otherwise. For 64 x 64 pixels at 8 bits in 3 bands that is 4096 or 12288 bytes.
    const uint64_t unit = image.imode == 'S' ? bandBlockBytes(s) : sizeProduct(bandBlockBytes(s), image.bands);
    const uint64_t padBytes = packedBytes(mask.padCodeBits);
    if (padBytes > 8) throw Error(error_id::nitfWriteField, "TPXCDLNTH above 64 bits is not supported by the writer");
    for (const auto* list : {&mask.blockOffsets, &mask.padOffsets})
        if (!list->empty() && list->size() != records)
            throw Error(error_id::nitfWriteField, "a mask record list has " + std::to_string(list->size()) +
                                                      " entries, the image has " + std::to_string(records) + " blocks");

    FieldWriter w;
    w.binary(maskTableBytes(image), 4);  // IMDATOFF
    w.binary(mask.blockRecords ? 4 : 0, 2);
    w.binary(mask.padRecords ? 4 : 0, 2);
    w.binary(mask.padCodeBits, 2);
    w.binary(mask.padCode, static_cast<size_t>(padBytes));
    // Without given offsets the blocks are taken as stored back to back with none left out,
    // counted from the first block and not from the mask table.
    if (mask.blockRecords)
        for (uint64_t k = 0; k < records; ++k) w.binary(mask.blockOffsets.empty() ? k * unit : mask.blockOffsets[k], 4);
    if (mask.padRecords)
        for (uint64_t k = 0; k < records; ++k) w.binary(mask.padOffsets.empty() ? kNoPadPixels : mask.padOffsets[k], 4);
    return w.bytes();
}

std::string imageSubheader(const ImageToWrite& image, WriteVersion version, int displayLevel)
{
    const bool v20 = version == WriteVersion::Nitf20;
    const ImageSegment s = describe(image);
    FieldWriter w;
    w.raw("IM");
    w.text(image.iid1, 10, "IID1");
    // Both forms are 14 characters long, so the fields after them start at the same place in
    // either version.
    w.raw(v20 ? "01000000ZJAN24" : "20240101000000");  // IDATIM
    w.text("", 17, "TGTID");
    w.text(image.iid2, 80, "IID2");
    w.letter('U');  // ISCLAS
    if (v20) {
        w.text("", 40 + 40 + 40 + 20 + 20, "ISCODE..ISCTLN");
        if (image.downgradeEvent) {
            w.raw("999998");
            w.text("DOWNGRADE EVENT", 40, "ISDEVT");
        } else {
            w.text("", 6, "ISDWNG");
        }
    } else {
        // Together with the ISCLAS letter already written, this fills the 167-byte security group.
        w.text("", 166, "ISCLSY..ISCTLN");
    }
    w.letter(image.encryp);
    w.text("", 42, "ISORCE");
    w.number(image.rows, 8, "NROWS");
    w.number(image.cols, 8, "NCOLS");
    w.text(image.pvtype, 3, "PVTYPE");
    w.text(image.irep, 8, "IREP");
    w.text(image.icat, 8, "ICAT");
    w.number(image.abpp == 0 ? image.nbpp : image.abpp, 2, "ABPP");
    w.letter(image.pjust);
    // A blank becomes N in 2.0, where N says that there are no coordinates. In 2.1, N is a real
    // coordinate system, so IGEOLO is left out there only for a blank.
    const char icords = v20 && image.icords == ' ' ? 'N' : image.icords;
    w.letter(icords);
    if (icords != ' ' && !(v20 && icords == 'N')) w.text(image.igeolo, 60, "IGEOLO");
    if (image.comments.size() > 9) throw Error(error_id::nitfWriteField, "at most 9 image comments fit NICOM");
    w.number(image.comments.size(), 1, "NICOM");
    for (const std::string& c : image.comments) w.text(c, 80, "ICOM");
    w.text(image.ic, 2, "IC");
    if (image.ic != "NC" && image.ic != "NM") w.text(image.comrat, 4, "COMRAT");
    // One digit holds up to 9 bands. Beyond that, 2.1 writes 0 and puts the count in XBANDS, a
    // field that 2.0 does not have.
    if (image.bands <= 9 || v20) {
        w.number(image.bands, 1, "NBANDS");
    } else {
        w.number(0, 1, "NBANDS");
        w.number(image.bands, 5, "XBANDS");
    }
    writeBands(w, image);
    w.letter('0');  // ISYNC
    w.letter(image.imode);
    w.number(s.nbpr, 4, "NBPR");
    w.number(s.nbpc, 4, "NBPC");
    // The block size goes out as given, so 0 stays 0000, which the reader takes as the whole
    // width. NBPR above comes from describe and is then 1 unless it was set by hand.
    w.number(image.blockWidth, 4, "NPPBH");
    w.number(image.blockHeight, 4, "NPPBV");
    w.number(image.nbpp, 2, "NBPP");
    w.number(static_cast<uint64_t>(displayLevel), 3, "IDLVL");
    // The image at display level 1 is attached to nothing, and images at other levels are attached
    // to level 1.
    w.number(displayLevel == 1 ? 0 : 1, 3, "IALVL");
    w.raw("0000000000");  // ILOC
    w.raw("1.0 ");        // IMAG
    w.treArea(image.udid, 5, "UDIDL");
    w.treArea(image.ixshd, 5, "IXSHDL");
    return w.bytes();
}

}  // namespace nitf::detail

namespace nitf {

// Counts the blocks only. A masked image also needs maskTableBytes in its data length, as the
// reader's assessExtent adds both.
uint64_t blockDataBytes(const ImageToWrite& image) { return requiredDataBytes(detail::describe(image)); }

}  // namespace nitf
