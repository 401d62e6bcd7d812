// nitf/readability.cpp
//
// Decides whether the module can read an image segment, and if not, why.
// The checks follow the module's limits: raw data (IC NC or NM), or JPEG
// (C3, M3), bi-level (C1, M1) and JPEG 2000 (C8, M8) images, which the
// codec layer decodes beside the module; the
// pixel types and bit depths it has output classes for, one of its four
// interleave letters, a block grid that its ceil(size / block) arithmetic
// reproduces, read units its 32-bit allocator can give, and byte-aligned band-rows in
// IMODE R. The first failing check is the one reported.
#include <string>

#include "host/error_identifiers.h"

#include "host/layout_contract.h"
#include "nitf/parse_internal.h"

using namespace layout_contract;

namespace nitf::detail {

namespace {

// Judges a parsed image in two steps: assessFormat looks at header values alone, then assessExtent
// compares the declared data length with what the blocks and the mask table need. A Refusal with
// an empty identifier means the image passed, and callers test for that. The order of the checks
// matters, because later ones divide by or rely on values that earlier ones have tested. parseNitf
// reads the mask table between the two steps, since assessExtent needs its offset. moduleMode
// stands apart and maps the interleave letter.
constexpr uint64_t kModuleUnitLimit = uint64_t(1) << 32;
constexpr uint64_t kModuleMaxBands = 65535;

std::string imageLabel(const ImageSegment& image) { return "image " + std::to_string(image.number) + ": "; }

// The id must not be empty, because an empty identifier is how callers recognise a pass.
Refusal refuse(const ImageSegment& image, const char* id, const std::string& why)
{
    return {id, imageLabel(image) + why};
}

// Only supplies words for the refusal message. C and M codes share their digit, so C8 and M8 both
// give JPEG 2000, and an unknown code still gets a text.
const char* compressionName(const std::string& ic)
{
    if (ic.size() == 2 && (ic[0] == 'C' || ic[0] == 'M')) {
        switch (ic[1]) {
        case '1': return "bi-level";
        case '2': return "ARIDPCM";
        case '3': return "JPEG";
        case '4': return "vector quantization";
        case '5': return "lossless JPEG";
        case '8': return "JPEG 2000";
        default: break;
        }
    }
    if (ic == "I1") return "down-sampled JPEG";
    return "compressed or unknown";
}

bool knownPixelType(const std::string& pvtype)
{
    return pvtype == "INT" || pvtype == "B" || pvtype == "SI" || pvtype == "R" || pvtype == "C";
}

// What the JPEG decoder reads: 8-bit integer samples of one band, or three
// bands in one stream per block (IMODE B or P) or one stream per band-block
// (IMODE S).
Refusal assessJpeg(const ImageSegment& image)
{
    const std::string what = "IC = '" + image.ic + "' (JPEG) with ";
    // A 12-bit stream is stored in NBPP 12 or 16; the stream's own
    // precision is checked against 12 when a block is decoded.
    if (image.nbpp != 8 && image.nbpp != 12 && image.nbpp != 16)
        return refuse(image, error_id::nitfCompressed,
                      what + "NBPP = " + std::to_string(image.nbpp) +
                          ": velkor reads JPEG images of 8 bits per sample, or 12 in NBPP 12 or 16");
    // This runs before the general pixel type checks, so a JPEG image with PVTYPE C is reported as
    // a compression problem and not as complex.
    if (image.pvtype != "INT")
        return refuse(image, error_id::nitfCompressed,
                      what + "PVTYPE = '" + image.pvtype + "': velkor reads JPEG images of unsigned integers (INT)");
    if (image.bands != 1 && image.bands != 3)
        return refuse(image, error_id::nitfCompressed,
                      what + std::to_string(image.bands) + " bands: velkor reads JPEG images of 1 or 3 bands");
    if (image.imode == 'R')
        return refuse(image, error_id::nitfCompressed, what + "IMODE R: velkor reads JPEG images in IMODE B, P or S");
    return {};
}

// What the bi-level decoder reads: one band of 1-bit samples, coded as
// COMRAT says. The blocks of a C1 image lie one after another with nothing
// saying where one ends, so more than one block needs the mask table of M1.
Refusal assessBilevel(const ImageSegment& image)
{
    const std::string what = "IC = '" + image.ic + "' (bi-level) with ";
    if (image.nbpp != 1 || image.bands != 1)
        return refuse(image, error_id::nitfCompressed,
                      what + std::to_string(image.bands) + " band(s) of NBPP = " + std::to_string(image.nbpp) +
                          ": velkor reads bi-level images of one band of 1 bit per sample");
    if (bilevelK(image.comrat) == 0)
        return refuse(
            image, error_id::nitfCompressed,
            what + "COMRAT = " + quoteBytes(image.comrat) + ": velkor reads bi-level images coded 1D, 2DS or 2DH");
    if (image.ic == "C1" && uint64_t(image.nbpr) * image.nbpc > 1)
        return refuse(image, error_id::nitfCompressed,
                      what + std::to_string(uint64_t(image.nbpr) * image.nbpc) +
                          " blocks: the blocks of a C1 image are not located by any offsets; velkor reads C1 "
                          "images of one block, and M1 images of any number");
    return {};
}

// What the JPEG 2000 decoder reads: integer samples of 1 to 16 bits (the
// codestream's own bits and size are checked against the subheader when
// its main header is read), any number of bands.
Refusal assessJ2k(const ImageSegment& image)
{
    const std::string what = "IC = '" + image.ic + "' (JPEG 2000) with ";
    if (image.nbpp < 1 || image.nbpp > 16)
        return refuse(image, error_id::nitfCompressed,
                      what + "NBPP = " + std::to_string(image.nbpp) +
                          ": velkor reads JPEG 2000 images of 1 to 16 bits per sample");
    if (image.pvtype != "INT" && image.pvtype != "SI" && image.pvtype != "B")
        return refuse(image, error_id::nitfCompressed,
                      what + "PVTYPE = '" + image.pvtype +
                          "': velkor reads JPEG 2000 images of unsigned (INT, B) or signed (SI) integers");
    if (image.ic == "M8" && image.imode == 'S' && image.bands > 1)
        return refuse(image, error_id::nitfCompressed,
                      what + "IMODE S and " + std::to_string(image.bands) +
                          " bands: velkor reads M8 images whose block codestreams hold every band");
    return {};
}

Refusal assessBlockGrid(const ImageSegment& image)
{
    if (image.nbpr == 0 || image.nbpc == 0)
        return refuse(image, error_id::nitfBlockGrid,
                      "NBPR = " + std::to_string(image.nbpr) + ", NBPC = " + std::to_string(image.nbpc) +
                          ": an image needs at least one block in each direction");
    // A width of 0 stands for one block across the whole image, so a second block beside it would
    // have no place.
    if (image.nppbh == 0 && image.nbpr != 1)
        return refuse(image, error_id::nitfBlockGrid,
                      "NPPBH = 0000 (whole width) needs NBPR = 1, not " + std::to_string(image.nbpr));
    if (image.nppbv == 0 && image.nbpc != 1)
        return refuse(image, error_id::nitfBlockGrid,
                      "NPPBV = 0000 (whole height) needs NBPC = 1, not " + std::to_string(image.nbpc));
    const uint64_t w = blockWidth(image);
    const uint64_t h = blockHeight(image);
    // A whole-width block of an image with no columns gives w = 0. It must be caught here because
    // w and h are the divisors below.
    if (w == 0 || h == 0)
        return refuse(image, error_id::nitfBlockGrid,
                      "the image is empty (NCOLS = " + std::to_string(image.ncols) +
                          ", NROWS = " + std::to_string(image.nrows) + ")");
    // 1000 columns in blocks of 256 need 4 blocks, the last one partly filled, so NBPR 3 or 5 is
    // refused.
    if (ceilDivide(image.ncols, w) != image.nbpr)
        return refuse(image, error_id::nitfBlockGrid,
                      "NBPR = " + std::to_string(image.nbpr) + " but NCOLS = " + std::to_string(image.ncols) +
                          " in blocks of NPPBH = " + std::to_string(w) + " needs " +
                          std::to_string(ceilDivide(image.ncols, w)));
    if (ceilDivide(image.nrows, h) != image.nbpc)
        return refuse(image, error_id::nitfBlockGrid,
                      "NBPC = " + std::to_string(image.nbpc) + " but NROWS = " + std::to_string(image.nrows) +
                          " in blocks of NPPBV = " + std::to_string(h) + " needs " +
                          std::to_string(ceilDivide(image.nrows, h)));
    return {};
}

// The module reads one unit at a time into a buffer from the host's 32-bit
// allocator: a band-block (B, S), a whole block (P) or a band-row (R).
Refusal assessModuleBlockSize(const ImageSegment& image)
{
    // For 40000 x 40000 pixels at 8 bits in 3 bands, IMODE P needs 4.8 billion bytes and is
    // refused, B needs 1.6 billion and passes, and R needs one row of 40000 bytes.
    const uint64_t readUnit = image.imode == 'P'   ? sizeProduct(bandBlockBytes(image), image.bands)
                              : image.imode == 'R' ? packedBytes(sizeProduct(image.nbpp, blockWidth(image)))
                                                   : bandBlockBytes(image);
    // A unit of exactly 2^32 bytes is refused too, as that size no longer fits in 32 bits.
    if (readUnit >= kModuleUnitLimit)
        return refuse(image, error_id::nitfBlockTooLarge,
                      "a block of " + std::to_string(blockWidth(image)) + " x " + std::to_string(blockHeight(image)) +
                          " pixels at NBPP = " + std::to_string(image.nbpp) + " needs a read unit of " +
                          std::to_string(readUnit) + " bytes, more than the module's 32-bit allocator gives");
    return {};
}

}  // namespace

// With one band, B and R hold the samples in the same order, so an R image whose rows do not fill
// whole bytes can be read as B, one continuous bit stream per block. Several bands do not allow
// this swap, and assessFormat refuses them by the same test.
char moduleMode(const ImageSegment& image)
{
    // Five pixels of 12 bits make 60 bits and end inside a byte, four make 48 and fit. The cast
    // keeps the product in 64 bits so that a wide block cannot wrap it.
    const bool wholeByteRows = (static_cast<uint64_t>(image.nbpp) * blockWidth(image)) % 8 == 0;
    if (image.imode == 'R' && image.bands == 1 && !wholeByteRows) return 'B';
    return image.imode;
}

Refusal assessFormat(const ImageSegment& image, char fileEncryp)
{
    if (fileEncryp != '0')
        return refuse(
            image, error_id::nitfEncrypted,
            "the file header's ENCRYP is '" + std::string(1, fileEncryp) + "': encrypted files cannot be read");
    if (image.encryp != '0')
        return refuse(image, error_id::nitfEncrypted,
                      "ENCRYP = '" + std::string(1, image.encryp) + "': encrypted images cannot be read");
    if (image.ic != "NC" && image.ic != "NM" && !hasCodec(image))
        return refuse(image, error_id::nitfCompressed,
                      "IC = '" + image.ic + "' (" + compressionName(image.ic) +
                          "): velkor reads uncompressed images (NC, NM), JPEG (C3, M3), bi-level (C1, M1) and "
                          "JPEG 2000 (C8, M8)");
    if (isJpeg(image)) {
        if (Refusal r = assessJpeg(image); !r.identifier.empty()) return r;
    }
    if (isBilevel(image)) {
        if (Refusal r = assessBilevel(image); !r.identifier.empty()) return r;
    }
    if (isJ2k(image)) {
        if (Refusal r = assessJ2k(image); !r.identifier.empty()) return r;
    }
    const bool complex = image.pvtype == "C";
    if (complex && hasCodec(image))
        return refuse(image, error_id::nitfComplex, "PVTYPE = C (complex) in compressed blocks cannot be read");
    if (complex && image.nbpp != 64 && image.nbpp != 128)
        return refuse(image, error_id::nitfComplex,
                      "PVTYPE = C with NBPP = " + std::to_string(image.nbpp) +
                          ": complex samples are 64 bits (two 32-bit floats) or 128 (two 64-bit floats)");
    if (!knownPixelType(image.pvtype))
        return refuse(image, error_id::nitfPixelType, "PVTYPE = '" + image.pvtype + "' is not INT, B, SI, R or C");
    if (!complex && (image.nbpp == 0 || (image.nbpp > 32 && image.nbpp != 64)))
        return refuse(image, error_id::nitfBitDepth,
                      "NBPP = " + std::to_string(image.nbpp) + ": only 1 to 32 and 64 bits per sample can be read");
    if (image.pvtype == "R" && image.nbpp != 32 && image.nbpp != 64)
        return refuse(image, error_id::nitfBitDepth,
                      "PVTYPE = R with NBPP = " + std::to_string(image.nbpp) + ": real samples are 32 or 64 bits");
    if (image.bands == 0) return refuse(image, error_id::nitfBandCount, "the band count (NBANDS/XBANDS) is 0");
    if (image.bands > kModuleMaxBands)
        return refuse(image, error_id::nitfBandCount,
                      "XBANDS = " + std::to_string(image.bands) + ": the module reads at most 65535 bands");
    if (image.imode != 'B' && image.imode != 'P' && image.imode != 'R' && image.imode != 'S')
        return refuse(image, error_id::nitfInterleave,
                      "IMODE = " + quoteBytes(std::string_view(&image.imode, 1)) + " is not B, P, R or S");
    if (Refusal r = assessBlockGrid(image); !r.identifier.empty()) return r;
    if (Refusal r = assessModuleBlockSize(image); !r.identifier.empty()) return r;
    const bool wholeByteRows = (static_cast<uint64_t>(image.nbpp) * blockWidth(image)) % 8 == 0;
    if (image.imode == 'R' && image.bands > 1 && !wholeByteRows)
        return refuse(image, error_id::nitfPackedRowMode,
                      "IMODE R with NPPBH = " + std::to_string(blockWidth(image)) +
                          " and NBPP = " + std::to_string(image.nbpp) +
                          ": band-rows are not whole bytes, and the module's byte-aligned band-rows "
                          "would disagree with the file's continuous bit stream");
    return {};
}

// Call it only after assessFormat has passed and, for a masked image, after the mask table is
// read. It tests the declared length, not the bytes present in the file, and a longer LI than
// needed passes.
Refusal assessExtent(const ImageSegment& image)
{
    const uint64_t required = requiredDataBytes(image);
    const uint64_t maskBytes = image.mask.present ? image.mask.imdatoff : 0;
    // The mask table sits in front of the blocks inside the same segment: 12288 bytes of blocks
    // behind a 299-byte table need an LI of at least 12587.
    const uint64_t segmentNeeds = sizeSum(maskBytes, required);
    if (image.dataLength < segmentNeeds)
        return refuse(image, error_id::nitfLengthMismatch,
                      "LI = " + std::to_string(image.dataLength) + " but the blocks" +
                          (maskBytes ? " and the mask table" : "") + " need " + std::to_string(segmentNeeds) +
                          " bytes");
    return {};
}

}  // namespace nitf::detail
