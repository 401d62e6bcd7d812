// nitf/writer.h
//
// Writes NITF 2.1, NSIF 1.0 or NITF 2.0 files with one or more uncompressed
// image segments (IC NC, or NM with a mask table), each with its own block
// layout, comments, LUTs and TREs, plus optional graphic, text and DES
// segments written verbatim. The image data is not made here: each segment
// takes its blocks from a callback that streams them, so a 200 MB image is
// never held twice in memory. Every numeric field is checked to fit its
// width; a value that does not raises nitf:writeField.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "nitf/error.h"

namespace nitf {

enum class WriteVersion { Nitf21, Nsif10, Nitf20 };

// The image data of one segment (the blocks, after any mask table): its
// length, and a callback that writes exactly that many bytes.
struct ImageData {
    uint64_t length = 0;
    std::function<void(std::ostream&)> write;

    static ImageData fromBytes(std::vector<uint8_t> bytes);
};

// The lookup tables of one band: `count` tables of `entries` bytes each,
// stored table after table in `bytes`.
struct LookupTables {
    unsigned count = 0;
    unsigned entries = 0;
    std::vector<uint8_t> bytes;
};

struct BandToWrite {
    std::string irepband;  // 2 characters at most
    std::string isubcat;   // 6 characters at most
    LookupTables luts;
};

// The NM mask table written before the blocks when IC is NM.
struct MaskToWrite {
    bool blockRecords = false;           // BMRLNTH = 4
    std::vector<uint32_t> blockOffsets;  // empty: every block at its sequential offset
    bool padRecords = false;             // TMRLNTH = 4
    std::vector<uint32_t> padOffsets;    // empty: 0xFFFFFFFF (no pad pixels) for every block
    unsigned padCodeBits = 0;            // TPXCDLNTH
    uint64_t padCode = 0;                // TPXCD, big-endian in ceil(bits / 8) bytes
};

struct ImageToWrite {
    std::string iid1 = "IMAGE";
    std::string iid2;
    uint32_t rows = 0;
    uint32_t cols = 0;
    uint32_t bands = 1;  // above 9, NBANDS = 0 and XBANDS (2.1/NSIF only)
    unsigned nbpp = 8;
    unsigned abpp = 0;  // 0: the same as nbpp
    char pjust = 'R';
    std::string pvtype = "INT";
    std::string irep = "MONO";
    std::string icat = "VIS";
    char imode = 'B';
    uint32_t blockWidth = 0;       // NPPBH as written; 0 writes 0000 (whole width, one block column)
    uint32_t blockHeight = 0;      // NPPBV as written; 0 writes 0000 (whole height, one block row)
    std::optional<uint32_t> nbpr;  // default ceil(cols / block width)
    std::optional<uint32_t> nbpc;  // default ceil(rows / block height)
    std::string ic = "NC";
    std::string comrat = "    ";            // written only when IC is neither NC nor NM
    std::vector<std::string> comments;      // up to 9, 80 characters each
    char icords = ' ';                      // not blank (and not 'N' in 2.0): igeolo is written
    std::string igeolo;                     // 60 characters
    std::vector<BandToWrite> bandsToWrite;  // empty: IREPBAND from IREP (M, or R G B), no LUTs
    std::string udid;                       // user-defined TREs (UDIDL = size + 3 when not empty)
    std::string ixshd;                      // extended TREs (IXSHDL = size + 3 when not empty)
    char encryp = '0';
    bool downgradeEvent = false;  // 2.0 only: ISDWNG 999998 and an ISDEVT
    MaskToWrite mask;             // used when IC is NM
    ImageData data;
};

// A graphic, text or DES segment, written verbatim after the images.
struct OtherSegment {
    std::string subheader;
    std::string data;
};

struct FileToWrite {
    WriteVersion version = WriteVersion::Nitf21;
    std::string ostaid = "VELKOR";
    std::string ftitle;
    std::vector<ImageToWrite> images;
    std::vector<OtherSegment> graphics;
    std::vector<OtherSegment> texts;
    std::vector<OtherSegment> des;
    std::string udhd;                // user-defined header TREs
    std::string xhd;                 // extended header TREs
    bool unknownFileLength = false;  // FL = 999999999999
    bool downgradeEvent = false;     // 2.0 only: FSDWNG 999998 and an FSDEVT
};

// Where the writer put things, for tests that patch or check bytes.
struct WrittenLayout {
    uint64_t headerLength = 0;
    uint64_t fileLength = 0;
    std::vector<uint64_t> subheaderOffsets;
    std::vector<uint64_t> subheaderLengths;
    std::vector<uint64_t> segmentDataOffsets;  // the mask table for NM
    std::vector<uint64_t> blockOffsets;        // the first block
};

// Bytes the blocks of `image` occupy (what ImageData::length should be when
// every block is stored), the same count the header reader derives.
uint64_t blockDataBytes(const ImageToWrite& image);

WrittenLayout writeNitf(std::ostream& out, const FileToWrite& description);
// Writes to `path`, replacing it; nitf:writeFile when it cannot be written.
WrittenLayout writeNitf(const std::string& path, const FileToWrite& description);
// The whole file in memory, for small test files.
std::vector<uint8_t> buildNitf(const FileToWrite& description, WrittenLayout* layout = nullptr);

}  // namespace nitf
