// embed/segment_read.h
//
// The one read of an image segment every front end makes. The tool, the
// Python package, its dask chunks and velkor.open's images turn their
// arguments into a SegmentRead and hand it, with the segment's headers as
// they were read once (OpenedSegment), to readSegment; the tool's large
// .npy outputs take the same request stripe by stripe. What is decided
// here, and nowhere else: whether the bytes the region needs are present
// (a region whose bytes are in the file reads, however short the file),
// block runs for a mask that omits or reorders blocks or one pooled call,
// the ordered read of another memory order or a band choice, the LUT
// colours, the thread count of the read, and the check after every module
// call that the file is still the one the headers came from.
// A reader would get wrong: an empty selection reads nothing but still
// has a type: an image whose depth the module refuses fails the way a read
// of one pixel fails, with the module's own error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "embed/block_runs.h"
#include "embed/file_identity.h"
#include "embed/inputs.h"
#include "embed/ordered_read.h"
#include "embed/stripes.h"
#include "nitf/header.h"

namespace velkor_embed {

// One image segment of a file whose headers were read once; every read of
// it starts from here and checks the file against `headers->identity`.
struct OpenedSegment {
    std::shared_ptr<const RecordedNitf> headers;
    std::string path;
    int number = 1;  // 1-based
    nitf::Layout layout;
    const nitf::ImageSegment& image() const { return headers->file.images[size_t(number - 1)]; }
};

// Reads the headers of `path` and opens image `number` of them: the
// reader's errors, nitf:imageNumber, and the segment's refusal when the
// module cannot read it (nitf:compressed, ...).
OpenedSegment openSegment(const std::string& path, int number);
// The same from headers read already (velkor.open opens every image of one read).
OpenedSegment openSegment(std::shared_ptr<const RecordedNitf> headers, int number);

struct SegmentRead {
    AxisPick rows, cols;          // inside the image; a count of 0 selects nothing
    std::vector<uint32_t> bands;  // 0-based, existing, in output order; empty: every band
    MemoryOrder order = MemoryOrder::Fortran;
    bool toNative = true;  // multi-byte samples in the machine's order; else as the file stores them
    bool allowTruncated = false;
    bool applyLut = false;  // the LUTs' colours (embed/lut.h), order F, every band
    // Complex samples from band pairs (embed/complex_read.h); bands then
    // count pairs. A PVTYPE C image is read as complex either way.
    bool complex = false;
    // JPEG 2000: read the codestream's 1 / 2^reduce resolution (its wavelet
    // lower resolution); rows and cols count in it (imageExtent gives its size).
    int reduce = 0;
    size_t threads = 0;  // module instances of this read; 0: the pool's size
    // The option's name as the front end spells it, for the refusal of an
    // image without tables ("--apply-lut", "apply_lut").
    std::string applyLutName = "apply_lut";
    // The file must still hold at least this many bytes after each call (a
    // dask chunk's: the whole image was there when its graph was made).
    uint64_t neededEndAtLeast = 0;
    // Output bytes per piece of an ordered read (0: its default); tests
    // cross piece edges with small ones.
    uint64_t stripeBytes = 0;
    // Tests: runs after each module call, before the file is checked.
    std::function<void()> afterModuleCall;
    // The caller's array the read fills (Python's out=): `order`, exactly
    // the output's bytes; null: a new array. Not with applyLut.
    void* into = nullptr;
    uint64_t intoBytes = 0;
};

// The rows and columns a read of `segment` counts in: the image's, or at
// reduce K (JPEG 2000 only) its codestream's 1 / 2^K resolution. hz::Error
// "read:reduce" naming `what` (the front end's spelling) for K on another
// image or past the codestream's levels.
struct ImageExtent {
    uint64_t rows = 0, cols = 0;
    // At reduce K: the edges of the codestream's tiles at that resolution
    // (codec/j2k_read.h), what a chunked read aligns to; else empty.
    std::vector<uint64_t> rowEdges, colEdges;
};
ImageExtent imageExtent(const OpenedSegment& segment, int reduce, const std::string& what = "reduce");

// A file shorter than the blocks a read of the region needs is refused
// before the output is allocated, so that a header claiming a huge image
// cannot make a front end allocate it for a tiny file: nitf::Error
// "nitf:truncated" naming image `imageNumber`, where the read's data ends
// and how many bytes are missing.
void checkRegionPresent(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols, uint64_t fileSize,
                        int imageNumber);

// Carries out the request (a complex one through readComplex). Throws nitf::Error (nitf:truncated before
// anything is read when the region's bytes are missing and truncation is
// not allowed; nitf:truncated or nitf:fileChanged after a call that found
// the file changed; nitf:lut), hz::Error for a failed module call,
// std::bad_alloc when the output cannot be had, and std::invalid_argument
// when `into` does not hold the output's bytes or comes with applyLut. Read
// into the caller's array, the result holds no storage.
OrderedArray readSegment(const OpenedSegment& segment, const SegmentRead& request);
// The stored samples as the module reads them, never complex: what
// readComplex reads the parts of complex samples with.
OrderedArray readStored(const OpenedSegment& segment, const SegmentRead& request);

// The checks a read makes before reading (the LUTs, the bytes the region
// needs), for a writer that reads the segment its own way (the GeoTIFF
// writer); returns what the file must still be after each of its calls.
ReadExpectation checkRead(const OpenedSegment& segment, const SegmentRead& request);

// A large read of every band in order F can be streamed: the column
// stripes of whole blocks it is read in, each of about `stripeBytes` of
// output. Empty when the read is not streamed (it selects nothing, takes
// LUT colours, chooses bands or another order, or is a 1-bit image read in
// block runs, whose stripes hold bytes, not bits), or is smaller than
// `fromBytes`, or would make one stripe. The request's checks up front
// are made here. A complex read (complex band pairs, PVTYPE C) is streamed
// too: its stripes are read with readSegment of their columns, not
// readStripe.
std::vector<AxisStripe> streamedStripes(const OpenedSegment& segment, const SegmentRead& request, uint64_t fromBytes,
                                        uint64_t stripeBytes);
// One stripe of a streamed read: the module's output for these columns,
// big-endian as stored, checked against the file like every call.
ModuleOutput readStripe(const OpenedSegment& segment, const SegmentRead& request, const AxisRange& cols);

}  // namespace velkor_embed
