// codec/j2k_read.cpp
//
// See j2k_read.h. The region becomes the tile rows and tile columns it
// meets (blocks for M8), each with the output positions it gives; a task
// decodes one tile and moves the wanted samples into the output, so no two
// tasks write the same element.
#include "codec/j2k_read.h"

#include <sys/stat.h>

#include <algorithm>
#include <list>
#include <mutex>

#include "codec/j2k_stream.h"
#include "host/error_identifiers.h"
#include "host/layout_contract.h"
#include "nitf/byte_source.h"

namespace velkor_codec {
namespace {

std::string imageLabel(const nitf::ImageSegment& image) { return "image " + std::to_string(image.number); }

// The label opens error messages, and k is the row-major number, counted from 0, of the tile or
// block in the whole image, not in the region read.
std::string tileLabel(const nitf::ImageSegment& image, bool perBlock, uint64_t k)
{
    return imageLabel(image) + (perBlock ? ", JPEG 2000 block " : ", JPEG 2000 tile ") + std::to_string(k);
}

// Divides by 2^k rounding up, the way JPEG 2000 sizes a grid after k reductions: v = 1025 with k =
// 1 gives (1025 + 1) >> 1 = 513, while k = 0 leaves v unchanged.
uint64_t ceilShift(uint64_t v, int k) { return (v + (uint64_t(1) << k) - 1) >> k; }

// The codestream against the subheader: its size (`width` x `height`
// accepted, or the clipped size of an edge block), components, bits and
// signedness, before anything is decoded.
void checkHeader(const nitf::J2kMainHeader& h, const nitf::ImageSegment& image, const std::string& where,
                 uint64_t width, uint64_t height, uint64_t clippedWidth, uint64_t clippedHeight)
{
    const auto refuse = [&](const std::string& why) { return CodecError(error_id::codecBadJ2k, where + ": " + why); };
    // Each axis is tested on its own, so an edge block may be stored at full size one way and
    // clipped the other. With 1000 columns in blocks of 512, the last block may be 512 or 488
    // wide.
    if ((h.width() != width && h.width() != clippedWidth) || (h.height() != height && h.height() != clippedHeight))
        throw refuse("the codestream is " + std::to_string(h.width()) + " x " + std::to_string(h.height()) +
                     " pixels, the subheader gives " + std::to_string(width) + " x " + std::to_string(height));
    if (h.components.size() != image.bands)
        throw refuse("the codestream has " + std::to_string(h.components.size()) + " components, the subheader " +
                     std::to_string(image.bands) + " bands");
    // One signedness holds for the whole image, since the subheader has a single PVTYPE; the loop
    // holds each component to it, because all bands land in one output array of one class.
    const bool isSigned = image.pvtype == "SI";
    for (size_t c = 0; c < h.components.size(); ++c) {
        const nitf::J2kComponent& k = h.components[c];
        const std::string which = "component " + std::to_string(c);
        if (k.dx != 1 || k.dy != 1)
            throw refuse(which + " is subsampled " + std::to_string(k.dx) + " x " + std::to_string(k.dy) +
                         ": velkor reads JPEG 2000 components at full resolution only");
        // The lower bound is capped at NBPP, so an ABPP above it cannot make the range empty. NBPP
        // 16 with ABPP 12 accepts 12 to 16 bits; more than NBPP could overflow the output class,
        // which is chosen from NBPP.
        if (unsigned(k.bits) > image.nbpp || unsigned(k.bits) < std::min(image.abpp, image.nbpp))
            throw refuse(which + " has " + std::to_string(k.bits) + " bits, the subheader NBPP = " +
                         std::to_string(image.nbpp) + " (ABPP = " + std::to_string(image.abpp) + ")");
        if (k.isSigned != isSigned)
            throw refuse(which + " is " + (k.isSigned ? "signed" : "unsigned") +
                         ", the subheader PVTYPE = " + image.pvtype);
    }
}

// Builds what the cache keeps, in one of two forms: for M8 a block table plus one sample header,
// otherwise the tile-parts of a single codestream plus its main header bytes. No sample is decoded
// here.
J2kIndex makeIndex(const std::string& path, const nitf::ImageSegment& image)
{
    const nitf::FileSource source(path);
    J2kIndex x;
    x.perBlock = image.ic == "M8";
    const std::string where = imageLabel(image);
    if (!x.perBlock) {
        const uint64_t start = image.segmentDataOffset;
        x.codestream = nitf::locateJ2kTiles(source, start, start + image.dataLength, where + ", JPEG 2000 codestream");
        // One codestream covers the whole image here, so there is no clipped size to accept and
        // the full size is passed twice. M8 blocks have a codestream each and are checked one by
        // one in readPieceTask.
        checkHeader(x.codestream.header, image, where, image.ncols, image.nrows, image.ncols, image.nrows);
        // The raw header bytes are kept because tileBytes puts them before the parts of each tile
        // it hands to the decoder.
        x.mainHeader = source.read(start, x.codestream.header.bytes);
        return x;
    }
    x.blocks = std::make_shared<const nitf::CompressedBlocks>(nitf::locateCompressedBlocks(source, image));
    // The first block present in the file stands for the image when levelsOf asks for the
    // resolution levels. Omitted blocks and those past the file's end have no header to read, and
    // if no block is present hasFirstHeader is not set here.
    for (size_t k = 0; k < x.blocks->blocks.size(); ++k) {
        const nitf::CompressedBlock& b = x.blocks->blocks[k];
        if (b.state != nitf::CompressedBlock::State::Present) continue;
        x.firstHeader = nitf::readJ2kMainHeader(source, b.offset, b.offset + b.length, tileLabel(image, true, k));
        x.hasFirstHeader = true;
        break;
    }
    return x;
}

// Segment position and length tell apart the images of one file, while size, modification time and
// inode make a rewritten or replaced file miss the cache. An outdated entry is not removed at
// once: it leaves as newer ones push it out.
struct CacheKey {
    std::string path;
    uint64_t offset, length, size;
    int64_t mtimeSeconds, mtimeNanos, inode;
    bool operator==(const CacheKey&) const = default;
};

// Guards gCache, whose front is the entry used last. It is held for lookups and insertions but not
// while an index is built, so a long walk of one file does not stall reads of another.
std::mutex gCacheMutex;
std::list<std::pair<CacheKey, std::shared_ptr<const J2kIndex>>> gCache;
constexpr size_t kCachedIndices = 8;

// One axis of the decoded grid: piece p (tile column or row, or block)
// covers positions [edges[p], edges[p + 1]) of the image at the reduce.
std::vector<uint64_t> axisEdges(const J2kIndex& x, const nitf::ImageSegment& image, bool across, int reduce)
{
    // Edges always hold one more entry than there are pieces, begin at 0 and never decrease; the
    // last one is the axis length at this reduce. pieceLinesOf and the size check in readPieceTask
    // rely on this.
    std::vector<uint64_t> edges;
    if (x.perBlock) {
        const uint64_t side = across ? nitf::blockWidth(image) : nitf::blockHeight(image);
        const uint64_t size = across ? image.ncols : image.nrows;
        const uint64_t count = across ? image.nbpr : image.nbpc;
        edges.push_back(0);
        // Blocks are separate codestreams, so each rounds up by itself and the sum can exceed the
        // rounded image: 10 columns in blocks of 5 at reduce 1 give edges 0, 3, 6, not 5. The
        // inner min keeps the subtraction from wrapping for a block that starts beyond the image,
        // which gets width 0.
        for (uint64_t j = 0; j < count; ++j)
            edges.push_back(edges.back() + ceilShift(std::min(side, size - std::min(size, j * side)), reduce));
        return edges;
    }
    const nitf::J2kMainHeader& h = x.codestream.header;
    // Tiles lie on the codestream's reference grid, whose image area need not start at 0. Edges
    // are rounded on that grid and only then shifted by the reduced origin; subtracting first
    // could round differently from the decoder.
    const uint64_t origin = across ? h.x0 : h.y0, end = across ? h.x1 : h.y1;
    const uint64_t tileOrigin = across ? h.tileX0 : h.tileY0, tile = across ? h.tileWidth : h.tileHeight;
    const uint64_t count = across ? h.tilesAcross : h.tilesDown;
    const uint64_t base = ceilShift(origin, reduce);
    // The max clips a first tile that begins before the image area. With both origins 0, tiles of
    // 5 and an end of 12, reduce 1 gives edges 0, 3, 5, 6, so the tiles are 3, 2 and 1 samples
    // wide.
    for (uint64_t p = 0; p < count; ++p)
        edges.push_back(ceilShift(std::max(tileOrigin + p * tile, origin), reduce) - base);
    edges.push_back(ceilShift(end, reduce) - base);
    return edges;
}

// For M8 this is the level count of the first block present; with none present it is 0, so
// j2kReducedExtent then accepts reduce 0 alone.
int levelsOf(const J2kIndex& x)
{
    if (!x.perBlock) return x.codestream.header.levels;
    return x.hasFirstHeader ? x.firstHeader.levels : 0;
}

// Output positions inside one piece: (output index, offset in the piece).
struct PieceLine {
    uint64_t piece = 0;
    // The first number indexes the output axis, the second the decoded piece at the chosen reduce.
    // Output indices are not repeated between pieces, which is what keeps tasks from writing the
    // same element.
    std::vector<std::pair<uint32_t, uint32_t>> picks;
};

// Groups the wanted positions by piece. Positions do not decrease with i, so comparing with the
// last line is enough to give each piece one entry, and pieces without a wanted position get none.
// Each position must lie below the last edge, which readJ2kRegion checks first.
std::vector<PieceLine> pieceLinesOf(const Positions& p, const std::vector<uint64_t>& edges)
{
    std::vector<PieceLine> lines;
    for (uint32_t i = 0; i < p.count; ++i) {
        const uint64_t at = uint64_t(p.start) + uint64_t(i) * p.incr;
        // The last edge not above the position starts its piece: with edges 0, 512, 1000, position
        // 600 gives piece 1 and offset 88. Where edges repeat, the search passes all the equal
        // ones, so a piece of width 0 is never chosen.
        const uint64_t piece = uint64_t(std::upper_bound(edges.begin(), edges.end(), at) - edges.begin()) - 1;
        if (lines.empty() || lines.back().piece != piece) lines.push_back({piece, {}});
        lines.back().picks.emplace_back(i, static_cast<uint32_t>(at - edges[piece]));
    }
    return lines;
}

// What the tasks of one read share. readJ2kRegion fills it before the loop starts and the tasks
// then only read it, apart from the array behind data, where each writes the elements of its own
// piece. The image and file pointers are borrowed from that call.
struct RegionRead {
    const nitf::ImageSegment* image = nullptr;
    std::shared_ptr<const J2kIndex> index;
    const nitf::FileSource* file = nullptr;
    std::vector<uint64_t> rowEdges, colEdges;
    std::vector<PieceLine> rowLines, colLines;
    size_t rows = 0, cols = 0, bands = 0;
    // Stays logical for 1-bit images although the array is made as uint8; withType sends both to
    // the same byte type.
    hzClassID classId = hzUINT8_CLASS;
    void* data = nullptr;
    J2kRead how;
    int libraryThreads = 1;
    std::vector<uint32_t> components;  // decoded: ascending, distinct; empty: every one
    std::vector<size_t> planeOf;       // output band -> decoded plane
};

// Copies the picked samples from row-major planes to the column-major output. Indices are not
// checked here, so readPieceTask must first have compared the plane sizes with the piece. A plane
// chosen for two output bands is simply copied twice.
template <typename T>
void placeTyped(const J2kDecoded& d, const std::vector<size_t>& planeOf, const PieceLine& rl, const PieceLine& cl,
                T* out, size_t nr, size_t nc)
{
    // Rows are taken 64 at a time, so that walking down an output column returns to the same few
    // source rows for the next column instead of striding through the whole plane for each one.
    constexpr size_t kTile = 64;
    for (size_t b = 0; b < planeOf.size(); ++b) {
        const J2kPlane& plane = d.planes[planeOf[b]];
        T* band = out + nr * nc * b;
        for (size_t r0 = 0; r0 < rl.picks.size(); r0 += kTile) {
            const size_t rn = std::min(kTile, rl.picks.size() - r0);
            const int32_t* rowStarts[kTile];
            for (size_t r = 0; r < rn; ++r)
                rowStarts[r] = plane.samples + size_t(rl.picks[r0 + r].second) * plane.width;
            for (const auto& [j, x] : cl.picks) {
                T* column = band + nr * j;
                for (size_t r = 0; r < rn; ++r) column[rl.picks[r0 + r].first] = static_cast<T>(rowStarts[r][x]);
            }
        }
    }
}

// Writes one value to the picked elements of a piece in every output band. Elements of other
// pieces are left alone, as other tasks may be writing them at that moment.
template <typename T>
void fillTyped(const PieceLine& rl, const PieceLine& cl, T* out, size_t nr, size_t nc, size_t bands, uint64_t value)
{
    for (size_t b = 0; b < bands; ++b)
        for (const auto& [j, x] : cl.picks)
            for (const auto& [i, y] : rl.picks) out[i + nr * (j + nc * b)] = static_cast<T>(value);
}

// Turns the run-time class into a typed pointer and calls f with it, so f must compile for each of
// the six sample types listed.
template <typename F>
void withType(hzClassID classId, void* data, F&& f)
{
    switch (classId) {
    case hzINT8_CLASS: return f(static_cast<int8_t*>(data));
    case hzUINT16_CLASS: return f(static_cast<uint16_t*>(data));
    case hzINT16_CLASS: return f(static_cast<int16_t*>(data));
    case hzUINT32_CLASS: return f(static_cast<uint32_t*>(data));
    case hzINT32_CLASS: return f(static_cast<int32_t*>(data));
    default: return f(static_cast<uint8_t*>(data));  // uint8 and logical
    }
}

void fill(const RegionRead& r, const PieceLine& rl, const PieceLine& cl, uint64_t value)
{
    withType(r.classId, r.data, [&](auto* out) { fillTyped(rl, cl, out, r.rows, r.cols, r.bands, value); });
}

// The bytes of one tile: the main header, its tile-parts, an EOC.
std::vector<uint8_t> tileBytes(const RegionRead& r, uint64_t tile)
{
    const J2kIndex& x = *r.index;
    std::vector<uint8_t> bytes = x.mainHeader;
    for (const nitf::J2kTilePart& part : x.codestream.tiles[tile].parts) {
        const std::vector<uint8_t> b = r.file->read(part.offset, part.length);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    bytes.push_back(0xFF);
    bytes.push_back(0xD9);
    return bytes;
}

// Before the output is allocated: every tile (or block) the region meets
// is in the file, or truncation is allowed, so that a header claiming a
// huge image cannot make a small file allocate it.
void checkPieces(const RegionRead& r)
{
    // Goes through the same pieces as the tasks but looks only at the index, so it reads no image
    // data. Omitted blocks pass, since they are filled with the pad value.
    const J2kIndex& x = *r.index;
    const uint64_t across = r.colEdges.size() - 1;
    for (const PieceLine& rl : r.rowLines)
        for (const PieceLine& cl : r.colLines) {
            // Pieces are numbered along the rows of the whole grid: with 4 across, row piece 2 and
            // column piece 1 give 2 * 4 + 1 = 9. readPieceTask must use the same formula.
            const uint64_t k = rl.piece * across + cl.piece;
            const std::string where = tileLabel(*r.image, x.perBlock, k);
            bool pastEnd = false;
            if (x.perBlock) pastEnd = x.blocks->blocks.at(k).state == nitf::CompressedBlock::State::PastFileEnd;
            else if (!x.codestream.complete(k)) {
                // A tile missing from a codestream that is not cut short is an error even when
                // truncation is allowed; zeros are accepted only for data the file's end took
                // away.
                if (!x.codestream.truncated)
                    throw CodecError(error_id::codecBadJ2k, where + ": the codestream holds no tile-part of this tile");
                pastEnd = true;
            }
            if (pastEnd && !r.how.allowTruncated)
                throw nitf::Error(error_id::nitfTruncated,
                                  where + ": its data lies past the end of the file, which ends at byte " +
                                      std::to_string(r.file->size()) +
                                      " (--allow-truncated reads such tiles as zeros)");
        }
}

// The components a band choice decodes and the plane of each output band.
void planBands(RegionRead& r, const nitf::ImageSegment& image, const std::vector<uint32_t>& bands)
{
    // Runs before any lookup, because a band that does not exist would otherwise get a plane
    // number past the decoded planes.
    for (uint32_t b : bands)
        if (b >= image.bands)
            throw CodecError(error_id::codecBadJ2k, imageLabel(image) + ": band " + std::to_string(b) +
                                                        " is not one of its " + std::to_string(image.bands));
    if (!bands.empty()) {
        // The decoder gets each component once and in ascending order, while planeOf restores the
        // caller's order and repeats. Bands 4, 1, 4 of a six-band image decode components 1, 4 and
        // give planeOf 1, 0, 1.
        r.components = bands;
        std::sort(r.components.begin(), r.components.end());
        r.components.erase(std::unique(r.components.begin(), r.components.end()), r.components.end());
        // An empty list means every component, so plane numbers then equal band numbers: bands 2,
        // 0, 1 of three give planeOf 2, 0, 1.
        if (r.components.size() == image.bands) r.components.clear();  // every band: the library's own path
    }
    r.bands = bands.empty() ? size_t(image.bands) : bands.size();
    for (size_t i = 0; i < r.bands; ++i) {
        const uint32_t b = bands.empty() ? uint32_t(i) : bands[i];
        r.planeOf.push_back(
            r.components.empty()
                ? b
                : size_t(std::lower_bound(r.components.begin(), r.components.end(), b) - r.components.begin()));
    }
}

// A decoded piece placed into the output. The piece of a read that meets
// one tile (the decode used every thread) is placed by groups of columns
// on the read's threads, so its placement does not follow the decode on
// one thread alone.
void placePiece(const RegionRead& r, const J2kDecoded& d, const PieceLine& rl, const PieceLine& cl)
{
    const auto place = [&](const PieceLine& columns) {
        withType(r.classId, r.data, [&](auto* out) { placeTyped(d, r.planeOf, rl, columns, out, r.rows, r.cols); });
    };
    // With several pieces this already runs inside a task of the parallel loop, so splitting again
    // would nest it. A single piece is run by readJ2kRegion directly, outside the loop, which
    // leaves the loop free for use here.
    const bool alone = r.rowLines.size() * r.colLines.size() == 1;
    // Each group gets at least 64 columns, so narrow pieces are not split: 200 columns with 8
    // threads make 3 groups, cut at 0, 66, 133 and 200. Groups share no column, hence no output
    // element.
    const size_t groups = alone && r.how.parallel ? std::min(r.how.threads, cl.picks.size() / 64) : 1;
    if (groups < 2) return place(cl);
    r.how.parallel(groups, [&](size_t g) {
        PieceLine part;
        part.piece = cl.piece;
        part.picks.assign(cl.picks.begin() + static_cast<std::ptrdiff_t>(cl.picks.size() * g / groups),
                          cl.picks.begin() + static_cast<std::ptrdiff_t>(cl.picks.size() * (g + 1) / groups));
        place(part);
    });
}

// Handles one piece from start to end: fill it if it has no data, otherwise gather its bytes,
// decode, check the sizes and place the samples.
void readPieceTask(const RegionRead& r, size_t t)
{
    const nitf::ImageSegment& image = *r.image;
    const J2kIndex& x = *r.index;
    // Tasks count along the column pieces first: with 3 column pieces, task 4 is row piece entry 1
    // and column piece entry 1. These are entries of the region's lists; their piece members give
    // the place in the whole image.
    const PieceLine& rl = r.rowLines[t / r.colLines.size()];
    const PieceLine& cl = r.colLines[t % r.colLines.size()];
    const uint64_t across = r.colEdges.size() - 1;
    const uint64_t k = rl.piece * across + cl.piece;
    const std::string where = tileLabel(image, x.perBlock, k);
    std::vector<uint8_t> bytes;
    bool pastEnd = false;
    if (x.perBlock) {
        const nitf::CompressedBlock& block = x.blocks->blocks.at(k);
        // A block left out on purpose reads as the image's pad value, unlike one lost past the
        // file's end, which reads as zeros below.
        if (block.state == nitf::CompressedBlock::State::Omitted) return fill(r, rl, cl, x.blocks->padValue);
        pastEnd = block.state == nitf::CompressedBlock::State::PastFileEnd;
        if (!pastEnd) {
            bytes = r.file->read(block.offset, block.length);
            const nitf::MemorySource source(bytes);
            // The index holds the header of one block only, so each block's own header is compared
            // with the subheader here, before the decoder sees it.
            const nitf::J2kMainHeader h = nitf::readJ2kMainHeader(source, 0, bytes.size(), where);
            const uint64_t w = nitf::blockWidth(image), hgt = nitf::blockHeight(image);
            // The block's first column and row at full resolution. Both lie inside the image,
            // since a block beyond it has width or height 0 and is never picked, so the
            // subtractions in the next call do not wrap.
            const uint64_t c = cl.piece * w, rr = rl.piece * hgt;
            checkHeader(h, image, where, w, hgt, std::min(w, image.ncols - c), std::min(hgt, image.nrows - rr));
        }
    } else if (!x.codestream.complete(k)) {
        pastEnd = true;  // checkPieces let it through: truncation is allowed
    }
    if (pastEnd) return fill(r, rl, cl, 0);
    if (!x.perBlock) bytes = tileBytes(r, k);
    J2kDecodeRequest request;
    request.codestream = bytes;
    // A block is a whole codestream, marked by -1. A tile keeps its number k, because the bytes
    // from tileBytes still carry the main header of the full image.
    request.tile = x.perBlock ? -1 : int64_t(k);
    request.reduce = r.how.reduce;
    request.threads = r.libraryThreads;
    request.components = r.components;
    const J2kDecoded d = decodeJ2k(request, where);
    // What the decoder gave must cover the picks: the piece's size at the reduce.
    const uint64_t w = r.colEdges[cl.piece + 1] - r.colEdges[cl.piece];
    const uint64_t h = r.rowEdges[rl.piece + 1] - r.rowEdges[rl.piece];
    const size_t expected = r.components.empty() ? size_t(image.bands) : r.components.size();
    if (d.planes.size() != expected)
        throw CodecError(error_id::codecBadJ2k, where + ": decoded " + std::to_string(d.planes.size()) +
                                                    " components, not " + std::to_string(expected));
    // An M8 edge block may be stored at full size, so its planes may be larger than the clipped
    // piece and the surplus is not used. A tile's size follows exactly from the grid, so any
    // difference there is refused.
    for (const J2kPlane& p : d.planes)
        if (p.width < w || p.height < h || (!x.perBlock && (p.width != w || p.height != h)))
            throw CodecError(error_id::codecBadJ2k, where + ": decoded " + std::to_string(p.width) + " x " +
                                                        std::to_string(p.height) + " samples, not " +
                                                        std::to_string(w) + " x " + std::to_string(h));
    placePiece(r, d, rl, cl);
}

}  // namespace

std::shared_ptr<const J2kIndex> j2kIndexOf(const std::string& path, const nitf::ImageSegment& image)
{
    struct stat st {};
    // The file's state is taken before the index is built. If the file changes meanwhile, the
    // entry stays under the old state and a later lookup with the new one does not match it.
    CacheKey key{path, image.segmentDataOffset, image.dataLength, 0, 0, 0, 0};
    if (stat(path.c_str(), &st) == 0)
        key.size = uint64_t(st.st_size), key.mtimeSeconds = st.st_mtim.tv_sec, key.mtimeNanos = st.st_mtim.tv_nsec,
        key.inode = int64_t(st.st_ino);
    {
        const std::lock_guard<std::mutex> lock(gCacheMutex);
        for (auto it = gCache.begin(); it != gCache.end(); ++it)
            if (it->first == key) {
                // Splicing moves the node without copying it, so the entry becomes the most
                // recently used. Callers share ownership of the index and can go on using it after
                // it is dropped from the list.
                gCache.splice(gCache.begin(), gCache, it);
                return gCache.front().second;
            }
    }
    auto index = std::make_shared<const J2kIndex>(makeIndex(path, image));
    // The lock is taken anew, so two threads that miss together may both build and insert the same
    // index. That costs time and one slot, while both results stay valid.
    const std::lock_guard<std::mutex> lock(gCacheMutex);
    gCache.emplace_front(key, index);
    if (gCache.size() > kCachedIndices) gCache.pop_back();
    return index;
}

int j2kLevelsOf(const std::string& path, const nitf::ImageSegment& image) { return levelsOf(*j2kIndexOf(path, image)); }

J2kExtent j2kReducedExtent(const std::string& path, const nitf::ImageSegment& image, int reduce)
{
    return j2kReducedExtent(*j2kIndexOf(path, image), image, reduce);
}

// The last edge of each axis is the reduced size. The range check comes before axisEdges, which
// uses reduce as a shift count and needs it to be non-negative.
J2kExtent j2kReducedExtent(const J2kIndex& index, const nitf::ImageSegment& image, int reduce)
{
    const J2kIndex* x = &index;
    const int levels = levelsOf(*x);
    if (reduce < 0 || reduce > levels)
        throw CodecError(error_id::codecBadJ2k, imageLabel(image) + ": reduce " + std::to_string(reduce) +
                                                    " is outside 0 to " + std::to_string(levels) +
                                                    ", the resolution levels the codestream holds");
    J2kExtent e;
    e.rowEdges = axisEdges(*x, image, false, reduce);
    e.colEdges = axisEdges(*x, image, true, reduce);
    e.rows = e.rowEdges.back(), e.cols = e.colEdges.back();
    return e;
}

hz::Array readJ2kRegion(const std::string& path, const nitf::ImageSegment& image, const Positions& rows,
                        const Positions& cols, const J2kRead& how)
{
    const nitf::FileSource file(path);
    RegionRead r;
    r.image = &image;
    r.index = j2kIndexOf(path, image);
    r.file = &file;
    r.how = how;
    const J2kExtent extent = j2kReducedExtent(path, image, how.reduce);
    // Computed in 64 bits, where start + (count - 1) * incr of 32-bit values cannot overflow. For
    // a count of 0 the subtraction would wrap, so both uses test the count first.
    const auto lastOf = [](const Positions& p) { return uint64_t(p.start) + uint64_t(p.count - 1) * p.incr; };
    if ((rows.count && lastOf(rows) >= extent.rows) || (cols.count && lastOf(cols) >= extent.cols))
        throw CodecError(error_id::codecBadJ2k, imageLabel(image) + ": the region leaves the image of " +
                                                    std::to_string(extent.rows) + " x " + std::to_string(extent.cols) +
                                                    " at reduce " + std::to_string(how.reduce));
    r.rowEdges = axisEdges(*r.index, image, false, how.reduce);
    r.colEdges = axisEdges(*r.index, image, true, how.reduce);
    // Comes after the bounds check above, which guarantees that each position falls in a piece. An
    // empty axis gives no lines, hence no tasks and an output with a zero dimension.
    r.rowLines = pieceLinesOf(rows, r.rowEdges);
    r.colLines = pieceLinesOf(cols, r.colEdges);
    r.rows = rows.count, r.cols = cols.count;
    planBands(r, image, how.bands);
    const layout_contract::OutputClassChoice choice =
        layout_contract::outputClassFor(static_cast<uint16_t>(image.nbpp), image.pvtype == "SI" ? 2 : 1);
    r.classId = choice.classId;
    // Must stay ahead of the allocation below; it needs the edges and lines set above.
    checkPieces(r);
    const size_t dims[3] = {r.rows, r.cols, r.bands};
    // 1-bit samples are the module's logical class, held in bytes of 0 and 1.
    hz::Array out = hz::makeNumeric(r.classId == hzLOGICAL_CLASS ? hzUINT8_CLASS : r.classId, dims);
    r.data = hz::dataOf(*out);
    const size_t tasks = r.rowLines.size() * r.colLines.size();
    // Threads the loop cannot use go to the decoder: 16 threads for 3 pieces give 5 each, 20
    // pieces give 1 each. The inner max avoids dividing by zero for an empty region.
    r.libraryThreads = int(std::max<size_t>(1, how.threads / std::max<size_t>(1, tasks)));
    // The task refers to r on this stack frame, so the parallel loop must not return before its
    // tasks have ended.
    const auto task = [&r](size_t t) { readPieceTask(r, t); };
    if (how.parallel && tasks > 1) how.parallel(tasks, task);
    else
        for (size_t t = 0; t < tasks; ++t) task(t);
    return out;
}

}  // namespace velkor_codec
