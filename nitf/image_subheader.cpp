// nitf/image_subheader.cpp
//
// Parses one image subheader (NITF 2.1 / NSIF 1.0, or NITF 2.0 with its own
// security group and ICORDS rules) from exactly LISH bytes. Every
// conditional part (IGEOLO, comments, COMRAT, XBANDS, band entries, LUTs,
// UDID, IXSHD) is read within LISH: a subheader whose fields run past LISH,
// or end before it, disagrees with its length and fails with
// nitf:lengthMismatch. Trailing spaces up to LISH are accepted.
#include <string>

#include "host/error_identifiers.h"

#include "nitf/field_reader.h"
#include "nitf/parse_internal.h"

namespace nitf::detail {

namespace {

// Bytes of one band entry without its LUTs: IREPBAND, ISUBCAT, IFC, IMFLT, NLUTS.
constexpr size_t kBandEntryLength = 2 + 6 + 1 + 3 + 1;

void readSecurityAndEncryption(FieldReader& r, Version version, ImageSegment& image)
{
    image.security = readSecurity(r, "IS", version);
    image.encryp = r.letter("ENCRYP");
}

// In 2.0, ICORDS 'N' means no coordinates; in 2.1 'N' is UTM north.
bool hasCoordinates(char icords, Version version)
{
    if (icords == ' ') return false;
    return !(version == Version::Nitf20 && icords == 'N');
}

uint32_t readBandCount(FieldReader& r, Version version)
{
    const uint64_t nbands = r.number(1, "NBANDS");
    if (nbands != 0 || version == Version::Nitf20) return static_cast<uint32_t>(nbands);
    return static_cast<uint32_t>(r.number(5, "XBANDS"));
}

void readBands(FieldReader& r, ImageSegment& image)
{
    const uint64_t at = r.filePosition();
    // A band count that cannot fit LISH fails before any entry is stored.
    if (static_cast<uint64_t>(image.bands) * kBandEntryLength > r.remaining())
        throw Error(error_id::nitfLengthMismatch, "the " + std::to_string(image.bands) + " band entries from offset " +
                                                      std::to_string(at) + " run past the end of " + r.where() +
                                                      " (LISH too short)");
    image.bandInfo.reserve(image.bands);
    for (uint32_t b = 1; b <= image.bands; ++b) {
        const std::string n = std::to_string(b);
        BandInfo band;
        band.irepband = r.text(2, "IREPBAND" + n);
        band.isubcat = r.text(6, "ISUBCAT" + n);
        band.ifc = r.text(1, "IFC" + n);
        band.imflt = r.text(3, "IMFLT" + n);
        band.nluts = static_cast<unsigned>(r.number(1, "NLUTS" + n));
        if (band.nluts > 0) {
            band.nelut = static_cast<unsigned>(r.number(5, "NELUT" + n));
            // Checked against what is left of LISH before anything is copied.
            const std::string_view lut = r.bytes(static_cast<size_t>(band.nluts) * band.nelut, "LUTD" + n);
            band.luts.assign(lut.begin(), lut.end());
        }
        image.bandInfo.push_back(std::move(band));
    }
}

}  // namespace

ImageSegment parseImageSubheader(std::span<const uint8_t> bytes, uint64_t offset, int number, Version version)
{
    const std::string where = "image subheader " + std::to_string(number);
    FieldReader r(bytes, offset, where, error_id::nitfLengthMismatch,
                  "LISH = " + std::to_string(bytes.size()) + " is too short for the fields the subheader declares");
    ImageSegment image;
    image.number = number;
    r.recordInto(&image.fields);

    const uint64_t imOffset = r.filePosition();
    const std::string_view im = r.field(2, "IM");
    if (im != "IM") r.raiseBadField("IM", imOffset, im, "should be 'IM': the segment is not an image subheader");
    image.iid1 = r.text(10, version == Version::Nitf20 ? "IID" : "IID1");
    image.idatim = decodeDate(r.field(14, "IDATIM"), version == Version::Nitf20);
    r.text(17, "TGTID");
    image.iid2 = r.text(80, version == Version::Nitf20 ? "ITITLE" : "IID2");
    readSecurityAndEncryption(r, version, image);
    r.text(42, "ISORCE");
    image.nrows = static_cast<uint32_t>(r.number(8, "NROWS"));
    image.ncols = static_cast<uint32_t>(r.number(8, "NCOLS"));
    image.pvtype = r.text(3, "PVTYPE");
    image.irep = r.text(8, "IREP");
    image.icat = r.text(8, "ICAT");
    image.abpp = static_cast<unsigned>(r.number(2, "ABPP"));
    image.pjust = r.letter("PJUST");
    image.icords = r.letter("ICORDS");
    if (hasCoordinates(image.icords, version)) image.igeolo = std::string(r.field(60, "IGEOLO"));

    const uint64_t nicom = r.number(1, "NICOM");
    for (uint64_t i = 1; i <= nicom; ++i) image.comments.push_back(r.text(80, "ICOM" + std::to_string(i)));

    image.ic = r.text(2, "IC");
    if (image.ic != "NC" && image.ic != "NM") image.comrat = r.text(4, "COMRAT");

    image.bands = readBandCount(r, version);
    readBands(r, image);

    r.field(1, "ISYNC");
    image.imode = r.letter("IMODE");
    image.nbpr = static_cast<uint32_t>(r.number(4, "NBPR"));
    image.nbpc = static_cast<uint32_t>(r.number(4, "NBPC"));
    image.nppbh = static_cast<uint32_t>(r.number(4, "NPPBH"));
    image.nppbv = static_cast<uint32_t>(r.number(4, "NPPBV"));
    image.nbpp = static_cast<unsigned>(r.number(2, "NBPP"));
    r.field(3, "IDLVL");
    r.field(3, "IALVL");
    image.iloc = decodeLocation(r.field(10, "ILOC"));
    image.imag = decodeMagnification(r.field(4, "IMAG"));
    image.udid = r.treArea("UDIDL", "UDOFL", "UDID", &image.udidOffset);
    image.ixshd = r.treArea("IXSHDL", "IXSOFL", "IXSHD", &image.ixshdOffset);
    r.recordInto(nullptr);
    image.tres = parseTres(image.udid, "UDID", image.udidOffset);
    for (Tre& t : parseTres(image.ixshd, "IXSHD", image.ixshdOffset)) image.tres.push_back(std::move(t));

    // Some writers pad the subheader with spaces up to LISH (GDAL's rgb.ntf
    // has three); the data still starts at LISH. Any other excess is a
    // length that disagrees with the fields.
    const std::string_view excess = r.bytes(r.remaining(), "the bytes after IXSHDL");
    if (excess.find_first_not_of(' ') != std::string_view::npos)
        throw Error(error_id::nitfLengthMismatch,
                    where + " ends at offset " + std::to_string(r.filePosition() - excess.size()) + " but LISH = " +
                        std::to_string(bytes.size()) + " says it ends at " + std::to_string(offset + bytes.size()));
    return image;
}

}  // namespace nitf::detail
