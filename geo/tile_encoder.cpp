// geo/tile_encoder.cpp
//
// See tile_encoder.h. The in-memory TIFF is one tile wide and as many tiles
// tall as the window has, so tile k of the window is the codec's tile k;
// libtiff runs the predictor in place on the tile's bytes.
#include "geo/tile_encoder.h"

#include <algorithm>
#include <cstring>

#include "geo/tiff_io.h"

namespace velkor_embed::geotiff {
namespace {

// Compresses a window's tiles by having libtiff write them to a file that exists only as captured
// bytes. For each tile, encodeWindow has cutTile copy the samples into a zero-padded buffer, and
// TileEncoder passes that buffer to libtiff and takes away the bytes that come out. The tile's
// number inside the encoder differs from its number in the real file, which encodeWindow works out
// and returns with the bytes.
struct CapturedBytes {
    std::vector<uint8_t> bytes;
    // These follow the imagined file, not the vector: they keep growing when bytes is emptied
    // between tiles, so libtiff's offsets stay consistent.
    uint64_t position = 0, size = 0;
};

tmsize_t captureRead(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t captureWrite(thandle_t h, void* data, tmsize_t n)
{
    auto* c = static_cast<CapturedBytes*>(h);
    const auto* p = static_cast<const uint8_t*>(data);
    // Data is appended wherever the position stands, because the bytes are wanted in writing order
    // and not as a file image.
    c->bytes.insert(c->bytes.end(), p, p + n);
    c->position += static_cast<uint64_t>(n);
    c->size = std::max(c->size, c->position);
    return n;
}
toff_t captureSeek(thandle_t h, toff_t offset, int whence)
{
    auto* c = static_cast<CapturedBytes*>(h);
    if (whence == SEEK_SET) c->position = offset;
    else if (whence == SEEK_CUR) c->position += offset;
    else c->position = c->size + offset;
    return c->position;
}
// Nothing to release: the captured bytes belong to the TileEncoder.
int captureClose(thandle_t) { return 0; }
toff_t captureSize(thandle_t h) { return static_cast<CapturedBytes*>(h)->size; }
int captureMap(thandle_t, void**, toff_t*) { return 0; }
void captureUnmap(thandle_t, void*, toff_t) {}

class TileEncoder {
public:
    TileEncoder(const TileLayout& t, uint32_t tiles)
    {
        tif_ = TIFFClientOpen("tile encoder", "w", &captured_, captureRead, captureWrite, captureSeek, captureClose,
                              captureSize, captureMap, captureUnmap);
        if (!tif_) failTiff("cannot start a tile encoder");
        TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, t.tile);
        // One tile wide and `tiles` tall, so tile numbers run straight down from 0.
        TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, t.tile * tiles);
        TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, t.samplesPerTile);
        // Holds for planar output too, where each plane's tile is encoded as a separate tile of
        // this file.
        TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        setCodecFields(tif_, t);
    }
    // TIFFClose may still write a directory through captureWrite; captured_ is a member and so
    // outlives this body. Those bytes are discarded.
    ~TileEncoder() { TIFFClose(tif_); }
    TileEncoder(const TileEncoder&) = delete;
    TileEncoder& operator=(const TileEncoder&) = delete;

    // Compresses one tile (its uncompressed bytes, modified in place by the
    // predictor) as tile number `k` of this encoder.
    std::vector<uint8_t> encode(uint32_t k, std::vector<uint8_t>& raw)
    {
        // Drops what libtiff wrote before this tile, such as the file header, and resets the
        // vector that the previous call moved from.
        captured_.bytes.clear();
        if (TIFFWriteEncodedTile(tif_, k, raw.data(), static_cast<tmsize_t>(raw.size())) < 0)
            failTiff("cannot compress a tile");
        return std::move(captured_.bytes);
    }

private:
    CapturedBytes captured_;
    TIFF* tif_ = nullptr;
};

// An element's value as a number (native order, 1, 2 or 4 bytes).
uint32_t elementValue(const uint8_t* p, size_t bytes)
{
    if (bytes == 1) return *p;
    if (bytes == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A tile of unsigned samples packed at fileBits each, most significant bit
// first, each row starting on a whole byte (as TIFF stores BitsPerSample 12).
void packTile(const PixelWindow& v, uint32_t bands, uint32_t x0, uint32_t tw, int plane, const TileLayout& t,
              std::vector<uint8_t>& raw)
{
    const size_t e = t.format.bytes, spp = t.samplesPerTile, bits = t.format.fileBits;
    const size_t rowBytes = (size_t(t.tile) * spp * bits + 7) / 8;
    const uint32_t mask = bits >= 32 ? ~0u : (1u << bits) - 1;
    raw.assign(rowBytes * t.tile, 0);
    for (uint32_t y = 0; y < v.rows; ++y) {
        const uint8_t* row = v.data + y * v.rowStride;
        uint8_t* out = raw.data() + y * rowBytes;
        // Bits gather in `pending` (at most 7 left over plus a sample of up to 31) and leave a byte at a time.
        uint64_t pending = 0;
        size_t held = 0;
        for (uint32_t x = 0; x < tw; ++x)
            for (size_t k = 0; k < spp; ++k) {
                const size_t b = plane < 0 ? k : size_t(plane);
                pending = pending << bits | (elementValue(row + ((size_t(x0) + x) * bands + b) * e, e) & mask);
                for (held += bits; held >= 8; held -= 8) *out++ = static_cast<uint8_t>(pending >> (held - 8));
            }
        if (held > 0) *out = static_cast<uint8_t>(pending << (8 - held));
    }
}

// The uncompressed bytes of the tile whose first column is column `x0` of
// a window (of band `plane` of the window's pixels when planar, -1 else).
void cutTile(const PixelWindow& v, uint32_t bands, uint32_t x0, int plane, const TileLayout& t,
             std::vector<uint8_t>& raw)
{
    const size_t e = t.format.bytes, spp = t.samplesPerTile;
    const uint32_t tw = std::min(t.tile, v.cols - x0);
    if (t.format.fileBits == 1) {
        const size_t rowBytes = (size_t(t.tile) * spp + 7) / 8;
        raw.assign(rowBytes * t.tile, 0);
        for (uint32_t y = 0; y < v.rows; ++y) {
            const uint8_t* row = v.data + y * v.rowStride;
            uint8_t* out = raw.data() + y * rowBytes;
            for (uint32_t x = 0; x < tw; ++x)
                for (size_t k = 0; k < spp; ++k) {
                    const size_t b = plane < 0 ? k : size_t(plane);
                    if (row[(size_t(x0) + x) * bands + b]) {
                        const size_t bit = size_t(x) * spp + k;
                        out[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
                    }
                }
        }
        return;
    }
    if (t.format.fileBits != 8 * e) {
        packTile(v, bands, x0, tw, plane, t, raw);
        return;
    }
    raw.assign(size_t(t.tile) * t.tile * spp * e, 0);
    for (uint32_t y = 0; y < v.rows; ++y) {
        const uint8_t* row = v.data + y * v.rowStride;
        uint8_t* out = raw.data() + size_t(y) * t.tile * spp * e;
        if (plane < 0) {
            std::memcpy(out, row + size_t(x0) * bands * e, size_t(tw) * bands * e);
            continue;
        }
        for (uint32_t x = 0; x < tw; ++x)
            std::memcpy(out + size_t(x) * e, row + ((size_t(x0) + x) * bands + size_t(plane)) * e, e);
    }
}

}  // namespace

void setCodecFields(TIFF* tif, const TileLayout& t)
{
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, t.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, t.tile);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.format.fileBits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sampleFormatTag(t.format));
    // The compression has to be set before the predictor, because libtiff knows the predictor tag
    // only once a codec that supports it is chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
    if (t.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, t.predictor);
}

std::vector<EncodedTile> encodeWindow(const PixelWindow& v, uint32_t bands, bool planar, const WindowTiles& at,
                                      const TileLayout& t)
{
    const uint32_t planes = planar ? at.planes : 1;
    const uint32_t across = (v.cols + t.tile - 1) / t.tile;
    const uint32_t tilesPerPlane = at.tilesAcross * at.tilesDown;
    TileEncoder encoder(t, across * planes);
    std::vector<EncodedTile> tiles;
    // Keeps its capacity from window to window on each thread; cutTile refills it completely, so
    // the predictor's changes do not carry over.
    thread_local std::vector<uint8_t> raw;
    uint32_t k = 0;
    for (uint32_t p = 0; p < planes; ++p)
        for (uint32_t tc = 0; tc < across; ++tc, ++k) {
            // Here p counts from the window's own first band, while the file's tile number below
            // adds firstPlane.
            cutTile(v, bands, tc * t.tile, planar ? static_cast<int>(p) : -1, t, raw);
            const uint32_t plane = planar ? at.firstPlane + p : 0;
            tiles.push_back(
                {plane * tilesPerPlane + at.tileRow * at.tilesAcross + at.tileCol + tc, encoder.encode(k, raw)});
        }
    return tiles;
}

}  // namespace velkor_embed::geotiff
