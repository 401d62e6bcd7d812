// nitf/header.h
//
// The NITF header reader: file header and image subheaders of NITF 2.1,
// NSIF 1.0 and NITF 2.0, and the layout that the velkor module needs to read
// one image segment. Only headers (and an NM mask table) are read, each
// range checked against the file size before it is read; pixel data never
// is. All offsets and lengths are 64-bit, so files past 4 GiB are described
// exactly, and the module takes a 64-bit offsetStart (toOffsetField).
//
// Malformed headers fail the whole file with a nitf::Error. Image segments
// that are well formed but that the module cannot read (compressed, complex,
// ...) are listed with readable = false and the reason, and so are image
// subheaders cut off by the end of the file (truncated = true): the images
// before them stay readable. The other segments' subheaders never fail the
// file (see OtherSegmentHeader).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "nitf/byte_source.h"
#include "nitf/error.h"
#include "nitf/metadata.h"

namespace nitf {

// Why the module cannot read a segment: identifier ("nitf:compressed") and
// a message naming the field and value.
struct Refusal {
    std::string identifier;
    std::string message;
};

// Per-band entry of the image subheader.
struct BandInfo {
    std::string irepband;       // IREPBANDn
    std::string isubcat;        // ISUBCATn
    std::string ifc;            // IFCn
    std::string imflt;          // IMFLTn
    unsigned nluts = 0;         // NLUTSn
    unsigned nelut = 0;         // NELUTn, 0 when there is no LUT
    std::vector<uint8_t> luts;  // LUTDn: nluts tables of nelut bytes, table after table
};

// The NM mask table at the start of the image data (IC = NM only).
struct MaskTable {
    bool present = false;
    uint32_t imdatoff = 0;         // bytes from the segment's data start to the first block
    unsigned bmrlnth = 0;          // 0 or 4: block mask records present
    unsigned tmrlnth = 0;          // 0 or 4: pad-pixel mask records present
    unsigned tpxcdlnth = 0;        // pad pixel code length in bits
    uint64_t padCode = 0;          // TPXCD, when tpxcdlnth is 1..64
    uint64_t recordCount = 0;      // records per mask: NBPR x NBPC (x bands in IMODE S)
    uint64_t omittedBlocks = 0;    // block records of 0xFFFFFFFF
    uint64_t displacedBlocks = 0;  // recorded blocks not at their sequential offset
    uint64_t recordedExtent = 0;   // bytes from dataOffset to the end of the last-lying recorded block
};

struct ImageSegment {
    int number = 0;  // 1-based
    std::string iid1;
    std::string iid2;  // IID2 (2.1) or ITITLE (2.0)
    uint32_t nrows = 0;
    uint32_t ncols = 0;
    uint32_t bands = 0;  // NBANDS, or XBANDS when NBANDS is 0
    unsigned nbpp = 0;
    unsigned abpp = 0;
    char pjust = 'R';
    std::string pvtype;
    std::string irep;
    std::string icat;
    char icords = ' ';
    std::string igeolo;
    std::vector<std::string> comments;  // ICOMn, trailing spaces removed
    std::string ic;
    std::string comrat;
    std::vector<BandInfo> bandInfo;
    char encryp = '0';
    char imode = 'B';
    uint32_t nbpr = 0;
    uint32_t nbpc = 0;
    uint32_t nppbh = 0;  // as written: 0 means the whole image width
    uint32_t nppbv = 0;  // as written: 0 means the whole image height
    std::string udid;    // UDID (TREs), without the overflow field
    std::string ixshd;   // IXSHD (TREs), without the overflow field
    uint64_t subheaderOffset = 0;
    uint64_t subheaderLength = 0;    // LISH
    uint64_t segmentDataOffset = 0;  // where the segment's data starts (the mask table for NM)
    uint64_t dataOffset = 0;         // where the first block starts: after the mask table for NM
    uint64_t dataLength = 0;         // LI
    uint64_t udidOffset = 0;         // file offset of the first UDID byte (after UDOFL)
    uint64_t ixshdOffset = 0;
    MaskTable mask;
    // Every subheader field in file order (LUT bytes and TRE areas excepted),
    // and the decoded forms.
    FieldList fields;
    Security security;
    DateTime idatim;
    Location iloc;
    Magnification imag;
    std::vector<Tre> tres;  // UDID then IXSHD
    // The subheader runs past the end of the file (or LISH is 0): nothing
    // but the lengths is known, and the segment is refused.
    bool truncated = false;
    bool readable = false;
    Refusal refusal;  // empty identifier when readable
};

struct FileHeader {
    std::string version;  // "NITF 2.1", "NSIF 1.0" or "NITF 2.0"
    std::string ftitle;
    char encryp = '0';
    uint64_t fileLength = 0;         // FL as written
    bool fileLengthUnknown = false;  // FL = 999999999999 (streaming writers)
    uint64_t headerLength = 0;       // HL
    unsigned graphicSegments = 0;    // NUMS (symbols in 2.0)
    unsigned labelSegments = 0;      // NUML (2.0 only)
    unsigned textSegments = 0;
    unsigned desSegments = 0;
    unsigned resSegments = 0;
    std::string udhd;         // UDHD (TREs), without the overflow field
    std::string xhd;          // XHD (TREs), without the overflow field
    uint64_t udhdOffset = 0;  // file offset of the first UDHD byte (after UDHOFL)
    uint64_t xhdOffset = 0;
    // Every header field in file order (the segment length table included),
    // and the decoded forms.
    FieldList fields;
    Security security;
    DateTime fdt;
    Rgb background;         // FBKGC
    std::vector<Tre> tres;  // UDHD then XHD
};

struct NitfFile {
    FileHeader header;
    uint64_t fileSize = 0;  // the actual size of the file or buffer
    std::vector<ImageSegment> images;
    // Graphic (2.0: symbol), label (2.0 only), text, DES and reserved
    // segments, in file order.
    std::vector<OtherSegmentHeader> segments;
};

// Reads the headers of the file at `path`.
NitfFile readNitf(const std::string& path);
// Parses a whole file held in memory (what the fuzz targets call).
NitfFile parseNitf(std::span<const uint8_t> bytes);
// Parses from any source of bytes.
NitfFile parseNitf(const ByteSource& source);

// Image segment n, 1-based; nitf:imageNumber when there is none.
const ImageSegment& imageNumber(const NitfFile& file, int n);

// The ten fields the module takes, for one image segment.
struct Layout {
    std::string filename;
    double imageWidth = 0;
    double imageHeight = 0;
    double samplesPerPixel = 0;
    double bitsPerSample = 0;
    std::string planarConfiguration;
    double offsetStart = 0;
    double tileWidth = 0;
    double tileHeight = 0;
    double pixelType = 0;
};

// The pixel type of a PVTYPE C layout. The module refuses it: the embedding
// layer reads such an image as its float halves (embed/complex_read.h).
inline constexpr double kComplexPixelType = 4;

// The layout of a readable segment; throws the segment's refusal otherwise.
// NPPBH/NPPBV of 0 become the image width/height. A single-band image in
// IMODE R whose rows are not whole bytes is given as "B": with one band all
// modes store the same bit stream, and the module reads that stream only in B.
Layout layoutFor(const std::string& path, const ImageSegment& image);

// An NM image whose block mask omits blocks or records them away from
// their sequential offsets: the module cannot read it in one call, the
// embedding layer reads it run by run (embed/block_runs.h).
bool readsInBlockRuns(const ImageSegment& image);
// Bytes one block record stands for: a whole block in IMODE B, P and R,
// one band-block in IMODE S (whose records are band-major).
uint64_t recordedBlockBytes(const ImageSegment& image);

// IC C3 or M3: blocks of JPEG streams, which the codec layer (codec/)
// decodes beside the module; nitf/compressed_blocks.h locates them.
bool isJpeg(const ImageSegment& image);
// IC C1 or M1: bi-level blocks, each one T.4 (fax Group 3) stream.
bool isBilevel(const ImageSegment& image);
// IC C8 or M8: JPEG 2000, one codestream (C8) or one per block (M8).
bool isJ2k(const ImageSegment& image);
// Decoded by the codec layer rather than read by the module: JPEG,
// bi-level and JPEG 2000 images.
bool hasCodec(const ImageSegment& image);
// The coding a bi-level image's COMRAT names: "1D" one-dimensional (1),
// "2DS" two-dimensional with K = 2, "2DH" with K = 4 (K rows per
// one-dimensionally coded row); 0 for any other COMRAT.
int bilevelK(const std::string& comrat);

// The block width/height the module uses (the 0000 substitution applied).
uint64_t blockWidth(const ImageSegment& image);
uint64_t blockHeight(const ImageSegment& image);
// Bytes of one band of one block: ceil(NBPP x width x height / 8).
uint64_t bandBlockBytes(const ImageSegment& image);

// Bytes of image data the blocks occupy, from dataOffset, as the module
// reads them (in IMODE R every band-row starts on a whole byte); for an
// image read in block runs, up to the end of the last-lying recorded block.
// Saturates
// at UINT64_MAX for headers whose product does not fit 64 bits.
uint64_t requiredDataBytes(const ImageSegment& image);
// How many of those bytes lie past the end of a file of `fileSize` bytes.
uint64_t missingDataBytes(const ImageSegment& image, uint64_t fileSize);
// The file offset just past the last byte the blocks need, which the file
// must still reach when a read ends; 0 when they need none (a mask that
// omits every block, whose IMDATOFF may point anywhere).
uint64_t requiredDataEnd(const ImageSegment& image);
// Throws nitf:truncated, with the number of missing bytes, when the file
// ends before the image's blocks do.
void checkDataPresent(const ImageSegment& image, uint64_t fileSize);

}  // namespace nitf
