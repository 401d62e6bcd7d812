// geo/geotiff_writer.cpp
//
// See geotiff_writer.h. The pipeline: each level (the chip, or a COG's
// levels from the smallest overview to the chip) is cut into windows of one
// row of tiles by a group of tile columns; each window is read on a pool
// thread (from the module with the level's step, or from the spill of an
// average reduction), cut into tiles and compressed by a private in-memory
// libtiff encoder, so the codecs and predictors are libtiff's own. The
// compressed tiles are written with TIFFWriteRawTile in window order.
// Relies on: libtiff (TIFFWriteRawTile, TIFFDeferStrileArrayWriting), libgeotiff,
// embed/pool.h, embed/block_runs.h, describe/describe.h.
// A reader would get wrong: a COG's tiles are written by a second handle
// opened "r+" after every directory and its zero-filled tile arrays are in
// place, so the arrays lie before the data; libtiff then fills them in place.
#include "geo/geotiff_writer.h"

#include <fcntl.h>
#include <geotiff/geotiffio.h>
#include <geotiff/xtiffio.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "describe/describe.h"
#include "embed/block_runs.h"
#include "embed/call.h"
#include "embed/lut.h"
#include "embed/pool.h"
#include "files/output_file.h"
#include "files/paths.h"
#include "host/layout_contract.h"
#include "host/transpose.h"
#include "runtime/host_runtime.h"

namespace velkor_embed {
namespace {

constexpr ttag_t kGdalMetadataTag = 42112;
constexpr ttag_t kRpcTag = 50844;

[[noreturn]] void fail(const std::string& message) { throw hz::Error("velkor:geotiff", message); }

thread_local std::string lastTiffError;

void recordTiffError(const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    lastTiffError = std::string(module ? module : "libtiff") + ": " + text;
}

TIFFExtendProc parentExtender = nullptr;

void extendTags(TIFF* tif)
{
    static const TIFFFieldInfo fields[] = {
        {kGdalMetadataTag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
        {kRpcTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("RPCCoefficient")},
    };
    TIFFMergeFieldInfo(tif, fields, 2);
    if (parentExtender) parentExtender(tif);
}

// The GeoTIFF tags (libgeotiff's extender), ours, and errors kept as text.
void initialiseTiff()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XTIFFInitialize();
        parentExtender = TIFFSetTagExtender(extendTags);
        TIFFSetErrorHandler(recordTiffError);
        TIFFSetWarningHandler(nullptr);
    });
}

[[noreturn]] void failTiff(const std::string& what)
{
    fail(what + (lastTiffError.empty() ? std::string() : ": " + lastTiffError));
}

// ---------------------------------------------------------------- formats

struct SampleFormat {
    ElementKind kind = ElementKind::Unsigned;
    size_t bytes = 1;          // in memory and, but for 1-bit, in the file
    uint16_t fileBits = 8;     // BitsPerSample
    uint16_t significant = 8;  // the image's depth (NBITS when less than fileBits)
};

SampleFormat formatFor(ElementType type, uint16_t depth)
{
    SampleFormat f;
    f.kind = type.kind;
    f.bytes = type.bytes;
    f.significant = depth;
    f.fileBits = depth == 1 ? 1 : static_cast<uint16_t>(8 * type.bytes);
    return f;
}

uint16_t sampleFormatTag(const SampleFormat& f)
{
    return f.kind == ElementKind::Float    ? SAMPLEFORMAT_IEEEFP
           : f.kind == ElementKind::Signed ? SAMPLEFORMAT_INT
                                           : SAMPLEFORMAT_UINT;
}

uint16_t compressionTag(TiffCompression c)
{
    switch (c) {
    case TiffCompression::None: return COMPRESSION_NONE;
    case TiffCompression::Deflate: return COMPRESSION_ADOBE_DEFLATE;
    case TiffCompression::Zstd: return COMPRESSION_ZSTD;
    case TiffCompression::Lzw: return COMPRESSION_LZW;
    }
    return COMPRESSION_NONE;
}

// 2 (horizontal differencing) for integers, 3 for floats, none for 1-bit
// or no compression.
uint16_t predictorFor(const GeoTiffOptions& o, const SampleFormat& f)
{
    if (o.compression == TiffCompression::None || f.fileBits == 1) return PREDICTOR_NONE;
    return f.kind == ElementKind::Float ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL;
}

// ---------------------------------------------------------------- levels

struct Level {
    uint32_t width = 0, height = 0;
    uint32_t tilesAcross = 0, tilesDown = 0;
};

Level levelOf(uint32_t width, uint32_t height, uint32_t tile)
{
    return {width, height, (width + tile - 1) / tile, (height + tile - 1) / tile};
}

// The chip, then halvings (rounded up) until one tile holds a level.
std::vector<Level> levelsFor(uint32_t width, uint32_t height, const GeoTiffOptions& o)
{
    std::vector<Level> levels{levelOf(width, height, o.tile)};
    if (!o.cog) return levels;
    while (levels.back().width > o.tile || levels.back().height > o.tile) {
        const Level& l = levels.back();
        levels.push_back(levelOf((l.width + 1) / 2, (l.height + 1) / 2, o.tile));
    }
    return levels;
}

// An unnamed scratch file in `folder` (a named one unlinked at once where
// the file system has no O_TMPFILE).
class ScratchFile {
public:
    explicit ScratchFile(const std::string& folder)
    {
        const std::string dir = folder.empty() ? "." : folder;
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            std::string name = dir + "/.velkor-scratch-XXXXXX";
            fd_ = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd_ >= 0) ::unlink(name.c_str());
        }
        if (fd_ < 0) fail("cannot make a scratch file in '" + dir + "': " + std::strerror(errno));
    }
    ~ScratchFile()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

void writeAt(int fd, const void* data, size_t bytes, uint64_t offset)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd, p, bytes, static_cast<off_t>(offset));
        if (n <= 0) fail(std::string("write failed: ") + (n < 0 ? std::strerror(errno) : "no space"));
        p += n, bytes -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
    }
}

void readAt(int fd, void* data, size_t bytes, uint64_t offset)
{
    auto* p = static_cast<uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, p, bytes, static_cast<off_t>(offset));
        if (n <= 0) fail(std::string("scratch read failed: ") + (n < 0 ? std::strerror(errno) : "short file"));
        p += n, bytes -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
    }
}

// ---------------------------------------------------------------- the strip encoder

// A TIFF in memory whose only purpose is libtiff's codecs: each tile
// written to it is captured as the bytes the codec produced.
struct CapturedBytes {
    std::vector<uint8_t> bytes;
    uint64_t position = 0, size = 0;
};

tmsize_t captureRead(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t captureWrite(thandle_t h, void* data, tmsize_t n)
{
    auto* c = static_cast<CapturedBytes*>(h);
    const auto* p = static_cast<const uint8_t*>(data);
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
int captureClose(thandle_t) { return 0; }
toff_t captureSize(thandle_t h) { return static_cast<CapturedBytes*>(h)->size; }
int captureMap(thandle_t, void**, toff_t*) { return 0; }
void captureUnmap(thandle_t, void*, toff_t) {}

struct TileLayout {
    uint32_t tile = 512;
    uint16_t samplesPerTile = 1;  // the bands when pixel-interleaved, else 1
    SampleFormat format;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = PREDICTOR_NONE;
};

void setCodecFields(TIFF* tif, const TileLayout& t)
{
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, t.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, t.tile);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.format.fileBits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sampleFormatTag(t.format));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
    if (t.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, t.predictor);
}

class TileEncoder {
public:
    TileEncoder(const TileLayout& t, uint32_t tiles) : layout_(t)
    {
        tif_ = TIFFClientOpen("tile encoder", "w", &captured_, captureRead, captureWrite, captureSeek, captureClose,
                              captureSize, captureMap, captureUnmap);
        if (!tif_) failTiff("cannot start a tile encoder");
        TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, t.tile);
        TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, t.tile * tiles);
        TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, t.samplesPerTile);
        TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        setCodecFields(tif_, t);
    }
    ~TileEncoder() { TIFFClose(tif_); }
    TileEncoder(const TileEncoder&) = delete;
    TileEncoder& operator=(const TileEncoder&) = delete;

    // Compresses one tile (its uncompressed bytes, modified in place by the
    // predictor) as tile number `k` of this encoder.
    std::vector<uint8_t> encode(uint32_t k, std::vector<uint8_t>& raw)
    {
        captured_.bytes.clear();
        if (TIFFWriteEncodedTile(tif_, k, raw.data(), static_cast<tmsize_t>(raw.size())) < 0)
            failTiff("cannot compress a tile");
        return std::move(captured_.bytes);
    }

private:
    TileLayout layout_;
    CapturedBytes captured_;
    TIFF* tif_ = nullptr;
};

// ---------------------------------------------------------------- strips

struct EncodedTile {
    uint32_t index;  // libtiff's tile number
    std::vector<uint8_t> bytes;
};

// A window of a level, pixel-interleaved (C order: rows, columns, bands)
// in the machine's byte order: row r starts at data + r * rowStride.
struct View {
    const uint8_t* data = nullptr;
    size_t rowStride = 0;
    uint32_t rows = 0, cols = 0;
};

// Column-major planes to pixel-interleaved rows: squares of 16 bytes a
// side transposed in registers into band-sequential rows (a few rows at a
// time, so they stay in cache), then interleaved.
template <unsigned E>
void gatherFortran(const uint8_t* src, uint8_t* dst, size_t rows, size_t cols, const std::vector<uint32_t>& bands)
{
    constexpr size_t T = kSquareSide<E>;
    const size_t nb = bands.size();
    std::vector<uint8_t> scratch(T * nb * cols * E);
    for (size_t r = 0; r < rows; r += T) {
        const size_t here = std::min(T, rows - r);
        for (size_t ob = 0; ob < nb; ++ob) {
            const uint8_t* plane = src + size_t(bands[ob]) * rows * cols * E;
            auto rowOf = [&](size_t rr) { return scratch.data() + (rr * nb + ob) * cols * E; };
            size_t c = 0;
            if (here == T)
                for (; c + T <= cols; c += T) {
                    const uint8_t* columns[T];
                    for (size_t j = 0; j < T; ++j) columns[j] = plane + ((c + j) * rows + r) * E;
                    transposeSquare<E>(columns, 0, [&](unsigned j) { return rowOf(j) + c * E; });
                }
            for (; c < cols; ++c)
                for (size_t rr = 0; rr < here; ++rr) std::memcpy(rowOf(rr) + c * E, plane + (c * rows + r + rr) * E, E);
        }
        for (size_t rr = 0; rr < here; ++rr) {
            uint8_t* out = dst + (r + rr) * cols * nb * E;
            const uint8_t* in = scratch.data() + rr * nb * cols * E;
            if (nb == 1) {
                std::memcpy(out, in, cols * E);
                continue;
            }
            for (size_t c = 0; c < cols; ++c)
                for (size_t b = 0; b < nb; ++b) std::memcpy(out + (c * nb + b) * E, in + (b * cols + c) * E, E);
        }
    }
}

void fortranToInterleaved(const uint8_t* src, uint8_t* dst, size_t rows, size_t cols,
                          const std::vector<uint32_t>& bands, size_t e)
{
    switch (e) {
    case 1: gatherFortran<1>(src, dst, rows, cols, bands); break;
    case 2: gatherFortran<2>(src, dst, rows, cols, bands); break;
    case 4: gatherFortran<4>(src, dst, rows, cols, bands); break;
    default: gatherFortran<8>(src, dst, rows, cols, bands); break;
    }
}

// The 2 x 2 reduction of a window (from an even row and column) into the
// next level's rows (`out`, rows `outStride` bytes apart): the first pixel
// (nearest) or the mean of the pixels present (integers rounded half up).
template <typename T>
void reduceAs(const View& v, uint32_t bands, bool average, uint8_t* out, size_t outStride)
{
    const uint32_t outCols = (v.cols + 1) / 2, outRows = (v.rows + 1) / 2;
    auto in = [&](size_t y, size_t x, size_t b) {
        return reinterpret_cast<const T*>(v.data + y * v.rowStride)[x * bands + b];
    };
    for (uint32_t y = 0; y < outRows; ++y) {
        T* o = reinterpret_cast<T*>(out + y * outStride);
        for (uint32_t x = 0; x < outCols; ++x)
            for (uint32_t b = 0; b < bands; ++b) {
                const size_t y0 = 2 * size_t(y), x0 = 2 * size_t(x);
                T& dst = o[size_t(x) * bands + b];
                if (!average) {
                    dst = in(y0, x0, b);
                    continue;
                }
                double sum = 0;
                int n = 0;
                for (size_t dy = 0; dy < 2 && y0 + dy < v.rows; ++dy)
                    for (size_t dx = 0; dx < 2 && x0 + dx < v.cols; ++dx, ++n)
                        sum += static_cast<double>(in(y0 + dy, x0 + dx, b));
                if constexpr (std::is_floating_point_v<T>) dst = static_cast<T>(sum / n);
                else dst = static_cast<T>(std::floor(sum / n + 0.5));
            }
    }
}

void reduceView(const View& v, uint32_t bands, const SampleFormat& f, bool average, uint8_t* out, size_t outStride)
{
    const bool isFloat = f.kind == ElementKind::Float, isSigned = f.kind == ElementKind::Signed;
    switch (f.bytes) {
    case 1:
        if (isSigned) reduceAs<int8_t>(v, bands, average, out, outStride);
        else reduceAs<uint8_t>(v, bands, average, out, outStride);
        break;
    case 2:
        if (isSigned) reduceAs<int16_t>(v, bands, average, out, outStride);
        else reduceAs<uint16_t>(v, bands, average, out, outStride);
        break;
    case 4:
        if (isFloat) reduceAs<float>(v, bands, average, out, outStride);
        else if (isSigned) reduceAs<int32_t>(v, bands, average, out, outStride);
        else reduceAs<uint32_t>(v, bands, average, out, outStride);
        break;
    default:
        if (isFloat) reduceAs<double>(v, bands, average, out, outStride);
        else if (isSigned) reduceAs<int64_t>(v, bands, average, out, outStride);
        else reduceAs<uint64_t>(v, bands, average, out, outStride);
        break;
    }
}

// The uncompressed bytes of the tile whose first column is column `x0` of
// a window (and of plane `plane` when planar), zero past the window's edge.
void cutTile(const View& v, uint32_t bands, uint32_t x0, int plane, const TileLayout& t, std::vector<uint8_t>& raw)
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

// The tiles of a window that starts at tile (tileRow, tileCol) of `level`.
std::vector<EncodedTile> encodeView(const View& v, const Level& level, uint32_t tileRow, uint32_t tileCol,
                                    uint32_t bands, bool planar, const TileLayout& t)
{
    const uint32_t planes = planar ? bands : 1;
    const uint32_t across = (v.cols + t.tile - 1) / t.tile;
    const uint32_t tilesPerPlane = level.tilesAcross * level.tilesDown;
    TileEncoder encoder(t, across * planes);
    std::vector<EncodedTile> tiles;
    thread_local std::vector<uint8_t> raw;
    uint32_t k = 0;
    for (uint32_t p = 0; p < planes; ++p)
        for (uint32_t tc = 0; tc < across; ++tc, ++k) {
            cutTile(v, bands, tc * t.tile, planar ? static_cast<int>(p) : -1, t, raw);
            tiles.push_back({p * tilesPerPlane + tileRow * level.tilesAcross + tileCol + tc, encoder.encode(k, raw)});
        }
    return tiles;
}

// ---------------------------------------------------------------- georeferencing and metadata

struct Georeference {
    enum class Kind { None, Gcps, Transform } kind = Kind::None;
    int epsg = 4326;
    std::vector<double> tiepoints;      // (pixel, line, 0, x, y, 0) per GCP
    std::array<double, 6> transform{};  // x = t0 + t1 * pixel + t2 * line; y = t3 + t4 * pixel + t5 * line
    std::optional<std::array<double, 92>> rpc;
};

// Image pixel coordinates (pixel-is-area) to the chip's.
double toChip(double image, const AxisRange& axis) { return (image - 0.5 - axis.start) / axis.incr + 0.5; }

struct Point {
    double x, y;
};

// The corners of the footprint at the image's pixel centres, in the order
// first row first column, first row last column, last row last column, last
// row first column; an exact parallelogram gives the affine transform.
std::optional<std::array<double, 6>> affineOf(const std::array<Point, 4>& c, uint32_t cols, uint32_t rows,
                                              double tolerance)
{
    if (cols < 2 || rows < 2) return std::nullopt;
    if (std::fabs(c[0].x + c[2].x - c[1].x - c[3].x) > tolerance ||
        std::fabs(c[0].y + c[2].y - c[1].y - c[3].y) > tolerance)
        return std::nullopt;
    std::array<double, 6> t{};
    t[1] = (c[1].x - c[0].x) / (cols - 1);
    t[2] = (c[3].x - c[0].x) / (rows - 1);
    t[4] = (c[1].y - c[0].y) / (cols - 1);
    t[5] = (c[3].y - c[0].y) / (rows - 1);
    t[0] = c[0].x - 0.5 * t[1] - 0.5 * t[2];
    t[3] = c[0].y - 0.5 * t[4] - 0.5 * t[5];
    return t;
}

// IGEOLO of ICORDS N or S: four zone (2), easting (6), northing (7).
std::optional<std::pair<int, std::array<Point, 4>>> utmCorners(const std::string& igeolo)
{
    if (igeolo.size() != 60) return std::nullopt;
    std::array<Point, 4> c{};
    int zone = 0;
    for (int k = 0; k < 4; ++k) {
        const std::string part = igeolo.substr(size_t(k) * 15, 15);
        for (char ch : part)
            if (ch < '0' || ch > '9') return std::nullopt;
        const int z = std::stoi(part.substr(0, 2));
        if (k > 0 && z != zone) return std::nullopt;
        zone = z;
        c[size_t(k)] = {std::stod(part.substr(2, 6)), std::stod(part.substr(8, 7))};
    }
    if (zone < 1 || zone > 60) return std::nullopt;
    return std::make_pair(zone, c);
}

Georeference georeferenceOf(const nlohmann::ordered_json& image, const GeoTiffSource& s)
{
    Georeference g;
    const nlohmann::ordered_json& fp = image["footprint"];
    const uint32_t rows = s.image->nrows, cols = s.image->ncols;
    const std::array<Point, 4> pixels{Point{0.5, 0.5}, Point{cols - 0.5, 0.5}, Point{cols - 0.5, rows - 0.5},
                                      Point{0.5, rows - 0.5}};
    std::optional<std::array<double, 6>> affine;
    if (fp.is_object() && fp.value("decoded", false)) {
        const std::string icords = fp.value("icords", "");
        const std::string igeolo = fp["igeolo"].is_string() ? fp["igeolo"].get<std::string>() : "";
        if (icords == "N" || icords == "S") {
            if (const auto utm = utmCorners(igeolo)) {
                affine = affineOf(utm->second, cols, rows, 1e-6);
                if (affine) g.epsg = (icords == "N" ? 32600 : 32700) + utm->first;
            }
        }
        std::array<Point, 4> lonlat{};
        for (size_t k = 0; k < 4; ++k)
            lonlat[k] = {fp["corners"][k]["lon"].get<double>(), fp["corners"][k]["lat"].get<double>()};
        if (!affine) affine = affineOf(lonlat, cols, rows, 1e-9);
        if (affine) {
            // Composed with chip -> image: image = start + incr * (chip - 0.5) + 0.5.
            const auto& a = *affine;
            const double px0 = s.cols.start + 0.5 - 0.5 * s.cols.incr, py0 = s.rows.start + 0.5 - 0.5 * s.rows.incr;
            g.kind = Georeference::Kind::Transform;
            g.transform = {a[0] + a[1] * px0 + a[2] * py0, a[1] * s.cols.incr, a[2] * s.rows.incr,
                           a[3] + a[4] * px0 + a[5] * py0, a[4] * s.cols.incr, a[5] * s.rows.incr};
        } else {
            g.kind = Georeference::Kind::Gcps;
            for (size_t k = 0; k < 4; ++k)
                g.tiepoints.insert(g.tiepoints.end(), {toChip(pixels[k].x, s.cols), toChip(pixels[k].y, s.rows), 0,
                                                       lonlat[k].x, lonlat[k].y, 0});
        }
    }
    for (const auto& tre : image["tres"]) {
        if (tre["tag"] != "RPC00B" || !tre["decoded"].get<bool>()) continue;
        const auto& f = tre["fields"];
        auto num = [&](const std::string& name) { return f[name].is_number() ? f[name].get<double>() : NAN; };
        std::array<double, 92> r{};
        const char* heads[] = {"err_bias",   "err_rand",   "line_off",   "samp_off",  "lat_off",    "long_off",
                               "height_off", "line_scale", "samp_scale", "lat_scale", "long_scale", "height_scale"};
        for (size_t k = 0; k < 12; ++k) r[k] = num(heads[k]);
        size_t k = 12;
        for (const char* group : {"line_num_coeff_", "line_den_coeff_", "samp_num_coeff_", "samp_den_coeff_"})
            for (int n = 1; n <= 20; ++n) r[k++] = num(group + std::to_string(n));
        if (std::any_of(r.begin(), r.end(), [](double v) { return std::isnan(v); })) break;
        r[2] = (r[2] - s.rows.start) / s.rows.incr, r[7] /= s.rows.incr;
        r[3] = (r[3] - s.cols.start) / s.cols.incr, r[8] /= s.cols.incr;
        g.rpc = r;
        break;
    }
    return g;
}

void writeGeoKeys(TIFF* tif, const Georeference& g)
{
    if (g.kind == Georeference::Kind::None) return;
    if (g.kind == Georeference::Kind::Gcps) {
        TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, static_cast<uint32_t>(g.tiepoints.size()), g.tiepoints.data());
    } else if (g.transform[2] == 0 && g.transform[4] == 0) {
        const double scale[3] = {g.transform[1], -g.transform[5], 0};
        const double tie[6] = {0, 0, 0, g.transform[0], g.transform[3], 0};
        TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
        TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
    } else {
        const auto& t = g.transform;
        const double m[16] = {t[1], t[2], 0, t[0], t[4], t[5], 0, t[3], 0, 0, 0, 0, 0, 0, 0, 1};
        TIFFSetField(tif, TIFFTAG_GEOTRANSMATRIX, 16, m);
    }
    GTIF* gtif = GTIFNew(tif);
    if (!gtif) failTiff("cannot write the GeoTIFF keys");
    GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
    if (g.epsg == 4326) {
        GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeGeographic);
        GTIFKeySet(gtif, GeographicTypeGeoKey, TYPE_SHORT, 1, 4326);
        GTIFKeySet(gtif, GeogAngularUnitsGeoKey, TYPE_SHORT, 1, Angular_Degree);
    } else {
        GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected);
        GTIFKeySet(gtif, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, g.epsg);
        GTIFKeySet(gtif, ProjLinearUnitsGeoKey, TYPE_SHORT, 1, Linear_Meter);
    }
    GTIFWriteKeys(gtif);
    GTIFFree(gtif);
}

std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Fields that only describe the file's structure (lengths, counts, the
// image's shape and blocking): GDAL gives these no NITF_ item either.
bool structuralField(const std::string& name)
{
    static const char* exact[] = {"fl",     "hl",     "numi",   "nums",    "numx",  "numt",  "numdes", "numres",
                                  "udhdl",  "udhofl", "xhdl",   "xhdlofl", "fbkgc", "nrows", "ncols",  "nbands",
                                  "xbands", "isync",  "nbpr",   "nbpc",    "nppbh", "nppbv", "nbpp",   "udidl",
                                  "udofl",  "ixshdl", "ixsofl", "nicom",   "im",    "numl"};
    for (const char* e : exact)
        if (name == e) return true;
    static const char* prefixes[] = {"lish",     "li",      "lssh", "ls",    "lt",    "ld",    "lre",
                                     "irepband", "isubcat", "ifc",  "imflt", "nluts", "nelut", "lutd",
                                     "icom",     "ll",      "llsh", "ltsh",  "ldsh"};
    for (const char* p : prefixes) {
        const size_t n = std::strlen(p);
        if (name.compare(0, n, p) == 0 && name.size() > n && std::isdigit(static_cast<unsigned char>(name[n])))
            return true;
    }
    return false;
}

std::string item(const std::string& name, const std::string& text)
{
    return "  <Item name=\"" + name + "\">" + xmlEscaped(text) + "</Item>\n";
}

// "001" as 1, "-05" as -5; text that is not a whole number as it is.
std::string asInteger(const std::string& text)
{
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0' ? std::to_string(v) : text;
}

std::string gdalMetadataXml(const nlohmann::ordered_json& file, const nlohmann::ordered_json& image,
                            const SampleFormat& f, size_t bands)
{
    std::string xml = "<GDALMetadata>\n";
    std::vector<std::string> seen;
    for (const auto* record : {&file["fields"], &image["fields"]})
        for (const auto& [key, value] : record->items()) {
            if (structuralField(key) || key.find('_') != std::string::npos || !value.is_string()) continue;
            if (key == "fver" || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(key);
            std::string name = "NITF_" + key;
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
            std::string text = value.get<std::string>();
            // GDAL's forms: the profile and version as one item (NITF_FHDR=NITF02.10), levels and
            // ILOC's halves as numbers, NITF 2.0's IID under 2.1's name.
            if (key == "fhdr" && (*record).contains("fver") && (*record)["fver"].is_string())
                text += (*record)["fver"].get<std::string>();
            if (key == "iid" && !(*record).contains("iid1")) name = "NITF_IID1";
            if (key == "idlvl" || key == "ialvl") text = asInteger(text);
            if (key == "iloc") {
                if (text.size() == 10) {
                    xml += item("NITF_ILOC_ROW", asInteger(text.substr(0, 5)));
                    xml += item("NITF_ILOC_COLUMN", asInteger(text.substr(5)));
                }
                continue;
            }
            xml += item(name, text);
        }
    if (file["fbkgc"].is_array() && file["fbkgc"].size() == 3) {
        char text[32];
        std::snprintf(text, sizeof text, "%3d,%3d,%3d", file["fbkgc"][0].get<int>(), file["fbkgc"][1].get<int>(),
                      file["fbkgc"][2].get<int>());
        xml += item("NITF_FBKGC", text);
    }
    if (f.fileBits != 1 && f.significant < f.fileBits && f.kind != ElementKind::Float)
        for (size_t b = 0; b < bands; ++b)
            xml += "  <Item name=\"NBITS\" sample=\"" + std::to_string(b) + "\" role=\"\" domain=\"IMAGE_STRUCTURE\">" +
                   std::to_string(f.significant) + "</Item>\n";
    return xml + "</GDALMetadata>";
}

// ---------------------------------------------------------------- the writer

struct Plan {
    const GeoTiffSource* source;
    GeoTiffOptions options;
    std::vector<uint32_t> bands;
    SampleFormat format;
    TileLayout tiles;
    std::vector<Level> levels;
    Georeference geo;
    std::string metadata;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::vector<uint16_t> colourMap;  // red, green, blue: 2^fileBits entries each, for PHOTOMETRIC_PALETTE
    bool bigTiff = false;
};

// The TIFF colour map of a one-band image with one table (grey) or three
// (red, green, blue), when its samples are stored as 1, 8 or 16-bit
// unsigned integers (the depths a TIFF palette indexes); empty otherwise.
// Entries the tables do not give are black, as a read through the tables
// gives them.
std::vector<uint16_t> colourMapOf(const nitf::ImageSegment& image, size_t bandsWritten, const SampleFormat& f)
{
    const ColourTables tables = colourTablesOf(image);
    if (bandsWritten != 1 || (tables.count != 1 && tables.count != 3) || f.kind != ElementKind::Unsigned) return {};
    if (f.fileBits != 1 && f.fileBits != 8 && f.fileBits != 16) return {};
    const size_t size = size_t(1) << f.fileBits;
    std::vector<uint16_t> map(3 * size, 0);
    for (size_t channel = 0; channel < 3; ++channel) {
        const size_t table = tables.count == 3 ? channel : 0;
        for (size_t i = 0; i < std::min<size_t>(size, tables.entries); ++i)
            map[channel * size + i] = uint16_t(tables.bytes[table * tables.entries + i] * 257);
    }
    return map;
}

void setDirectoryFields(TIFF* tif, const Plan& p, size_t level)
{
    const Level& l = p.levels[level];
    const uint16_t spp = static_cast<uint16_t>(p.bands.size());
    if (level > 0) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.options.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    const uint16_t colourSamples = p.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if (spp > colourSamples) {
        std::vector<uint16_t> extra(spp - colourSamples, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
    }
    setCodecFields(tif, p.tiles);
    if (p.photometric == PHOTOMETRIC_PALETTE) {
        // After BitsPerSample: libtiff copies 2^BitsPerSample entries of each channel.
        const size_t size = p.colourMap.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, p.colourMap.data(), p.colourMap.data() + size,
                     p.colourMap.data() + 2 * size);
    }
    if (level > 0) return;
    writeGeoKeys(tif, p.geo);
    if (p.geo.rpc) TIFFSetField(tif, kRpcTag, 92, p.geo.rpc->data());
    TIFFSetField(tif, kGdalMetadataTag, p.metadata.c_str());
}

// Rows [y0, y0 + rows) x columns [c0, c0 + cols) of level `level` read from
// the module, pixel-interleaved in native bytes, into `pixels`. Level k
// takes every 2^k-th row and column of the chip: the chip itself for level
// 0, and exactly a nearest overview (the top-left pixel of each 2 x 2) for
// the others, since a level's size is the previous one's halved, rounded up.
View readChipWindow(const Plan& p, size_t level, uint32_t y0, uint32_t rows, uint32_t c0, uint32_t cols,
                    std::vector<uint8_t>& pixels)
{
    const GeoTiffSource& s = *p.source;
    auto axis = [level](const AxisRange& chip, uint32_t first, uint32_t count) {
        const uint64_t incr = uint64_t(chip.incr) << level;
        return AxisRange{static_cast<uint32_t>(chip.start + first * incr), count > 1 ? static_cast<uint32_t>(incr) : 1,
                         static_cast<uint32_t>(chip.start + (first + uint64_t(count) - 1) * incr)};
    };
    const AxisRange r = axis(s.rows, y0, rows), c = axis(s.cols, c0, cols);
    ModuleOutput out;
    {
        InstanceLease lease = borrowInstance();
        ModuleCalls calls;
        calls.module = &lease.module();
        out = readSegmentRegion(s.path, *s.image, r, c, calls);
    }
    if (s.afterRead) s.afterRead();
    if (!out.type || out.type->bytes != p.format.bytes) fail("a strip came back with another element type");
    hz::Storage storage = hz::takeStorage(*out.array);
    if (p.format.bytes > 1 && out.order != nativeByteOrder())
        swapElementBytes(storage.data(), storage.bytes() / p.format.bytes, p.format.bytes);
    const size_t rowBytes = size_t(cols) * p.bands.size() * p.format.bytes;
    pixels.resize(rowBytes * rows);
    fortranToInterleaved(static_cast<const uint8_t*>(storage.data()), pixels.data(), rows, cols, p.bands,
                         p.format.bytes);
    return {pixels.data(), rowBytes, rows, cols};
}

// Where a level's pixels come from: the module (read with the level's
// step), or the spill its reduction from the level above was written to.
struct LevelSource {
    size_t level = 0;
    int spill = -1;  // the level's pixels in C order; -1: the module
};

// A level cut into windows of one strip of tiles by a group of tile
// columns, enough for about four per thread, so that a level's last
// windows leave few threads idle.
struct Windows {
    uint32_t groupTiles = 1, groupCount = 1;
    size_t count = 0;
};

Windows windowsOf(const Level& l, size_t threads)
{
    const uint32_t groups =
        std::min<uint32_t>(l.tilesAcross, static_cast<uint32_t>((4 * threads + l.tilesDown - 1) / l.tilesDown));
    Windows w;
    w.groupTiles = (l.tilesAcross + groups - 1) / groups;
    w.groupCount = (l.tilesAcross + w.groupTiles - 1) / w.groupTiles;
    w.count = size_t(l.tilesDown) * w.groupCount;
    return w;
}

struct WindowPlace {
    uint32_t strip = 0, tileCol = 0;
    uint32_t y0 = 0, rows = 0, c0 = 0, cols = 0;
};

WindowPlace placeOf(const Level& l, const Windows& w, uint32_t T, size_t i)
{
    WindowPlace at;
    at.strip = static_cast<uint32_t>(i / w.groupCount);
    at.tileCol = static_cast<uint32_t>(i % w.groupCount) * w.groupTiles;
    at.y0 = at.strip * T, at.rows = std::min(T, l.height - at.y0);
    at.c0 = at.tileCol * T, at.cols = std::min(w.groupTiles * T, l.width - at.c0);
    return at;
}

View readLevelWindow(const Plan& p, const LevelSource& s, const WindowPlace& at, std::vector<uint8_t>& pixels)
{
    if (s.spill < 0) return readChipWindow(p, s.level, at.y0, at.rows, at.c0, at.cols, pixels);
    const size_t pixel = p.bands.size() * p.format.bytes;
    const uint64_t levelRow = uint64_t(p.levels[s.level].width) * pixel;
    const size_t rowBytes = size_t(at.cols) * pixel;
    pixels.resize(rowBytes * at.rows);
    for (uint32_t y = 0; y < at.rows; ++y)
        readAt(s.spill, pixels.data() + y * rowBytes, rowBytes, (at.y0 + y) * levelRow + at.c0 * pixel);
    return {pixels.data(), rowBytes, at.rows, at.cols};
}

// Level `from.level + 1` as the 2 x 2 reduction of `from`, written into
// `nextSpill`; windows in any order, each into its own part of the spill.
void reduceLevel(const Plan& p, const LevelSource& from, int nextSpill)
{
    const Level& l = p.levels[from.level];
    const Windows w = windowsOf(l, std::max<size_t>(1, poolThreads()));
    const size_t pixel = p.bands.size() * p.format.bytes;
    const uint64_t nextRow = uint64_t((l.width + 1) / 2) * pixel;
    runParallel(w.count, [&](size_t i) {
        const WindowPlace at = placeOf(l, w, p.options.tile, i);
        thread_local std::vector<uint8_t> pixels, reduced;
        const View v = readLevelWindow(p, from, at, pixels);
        const uint32_t outCols = (at.cols + 1) / 2, outRows = (at.rows + 1) / 2;
        const size_t outBytes = size_t(outCols) * pixel;
        reduced.resize(outBytes * outRows);
        reduceView(v, static_cast<uint32_t>(p.bands.size()), p.format,
                   p.options.resampling == OverviewResampling::Average, reduced.data(), outBytes);
        for (uint32_t y = 0; y < outRows; ++y)
            writeAt(nextSpill, reduced.data() + y * outBytes, outBytes,
                    (at.y0 / 2 + y) * nextRow + (at.c0 / 2) * pixel);
    });
}

// The compressed tiles of one window of a level, handed over in file order.
using TileSink = std::function<void(size_t level, std::vector<EncodedTile>&)>;

// Encodes the levels of `sources` in that order as one run of windows, so
// no level waits for the last windows of the one before: windows are taken
// in order, at most two per thread ahead of the oldest unfinished one, and
// their tiles are given to the sink in order by whichever thread completes
// the next one. `tilesDone` gets the fraction of the tiles handed over.
void encodeLevels(const Plan& p, const std::vector<LevelSource>& sources, const TileSink& sink,
                  const std::function<void(double)>& tilesDone)
{
    const uint32_t bands = static_cast<uint32_t>(p.bands.size());
    const size_t threads = std::max<size_t>(1, poolThreads());
    std::vector<Windows> grids;
    std::vector<size_t> firsts;  // the run's index of each level's first window
    size_t count = 0, totalTiles = 0, handedTiles = 0;
    for (const LevelSource& s : sources) {
        const Level& l = p.levels[s.level];
        grids.push_back(windowsOf(l, threads));
        firsts.push_back(count);
        count += grids.back().count;
        totalTiles += size_t(l.tilesAcross) * l.tilesDown * (p.options.planar ? bands : 1);
    }
    const size_t ahead = 2 * threads;

    std::mutex m;
    std::condition_variable cv;
    size_t nextToWrite = 0;
    bool failed = false;
    std::vector<std::optional<std::vector<EncodedTile>>> done(count);
    runParallel(count, [&](size_t i) {
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return failed || i < nextToWrite + ahead; });
            if (failed) return;
        }
        try {
            const size_t k = size_t(std::upper_bound(firsts.begin(), firsts.end(), i) - firsts.begin()) - 1;
            const LevelSource& source = sources[k];
            const Level& l = p.levels[source.level];
            const WindowPlace at = placeOf(l, grids[k], p.options.tile, i - firsts[k]);
            // Kept by each thread from window to window: no fresh pages to fault in for each.
            thread_local std::vector<uint8_t> pixels;
            const View v = readLevelWindow(p, source, at, pixels);
            std::vector<EncodedTile> tiles = encodeView(v, l, at.strip, at.tileCol, bands, p.options.planar, p.tiles);
            std::unique_lock lock(m);
            done[i] = std::move(tiles);
            while (nextToWrite < count && done[nextToWrite]) {
                const size_t level =
                    sources[size_t(std::upper_bound(firsts.begin(), firsts.end(), nextToWrite) - firsts.begin()) - 1]
                        .level;
                sink(level, *done[nextToWrite]);
                handedTiles += done[nextToWrite]->size();
                done[nextToWrite].reset();
                ++nextToWrite;
                if (tilesDone) tilesDone(double(handedTiles) / double(totalTiles));
            }
            cv.notify_all();
        } catch (...) {
            std::lock_guard lock(m);
            failed = true;
            cv.notify_all();
            throw;
        }
    });
}

struct TiffHandle {
    TIFF* tif = nullptr;
    TiffHandle(int fd, const char* mode)
    {
        const int own = ::dup(fd);
        if (own < 0) fail(std::string("cannot duplicate the output descriptor: ") + std::strerror(errno));
        ::lseek(own, 0, SEEK_SET);  // libtiff reads or writes the header where the descriptor stands
        lastTiffError.clear();
        tif = TIFFFdOpen(own, "output", mode);
        if (!tif) {
            ::close(own);
            failTiff("cannot open the output for writing");
        }
    }
    ~TiffHandle()
    {
        if (tif) TIFFClose(tif);
    }
    void close()
    {
        TIFF* t = tif;
        tif = nullptr;
        lastTiffError.clear();
        TIFFClose(t);
        if (!lastTiffError.empty()) failTiff("cannot finish the output");
    }
};

void writeRaw(TIFF* tif, const EncodedTile& t)
{
    if (TIFFWriteRawTile(tif, t.index, const_cast<uint8_t*>(t.bytes.data()), static_cast<tmsize_t>(t.bytes.size())) < 0)
        failTiff("cannot write a tile");
}

using Progress = std::function<void(double fraction)>;

void writePlain(const Plan& p, int fd, const Progress& progress)
{
    TiffHandle out(fd, p.bigTiff ? "w8" : "w");
    setDirectoryFields(out.tif, p, 0);
    encodeLevels(
        p, {LevelSource{}},
        [&](size_t, std::vector<EncodedTile>& tiles) {
            for (const EncodedTile& t : tiles) writeRaw(out.tif, t);
        },
        progress);
    if (!TIFFWriteDirectory(out.tif)) failTiff("cannot write the directory");
    out.close();
}

std::string ghostArea()
{
    const std::string body =
        "LAYOUT=IFDS_BEFORE_DATA\nBLOCK_ORDER=ROW_MAJOR\nBLOCK_LEADER=SIZE_AS_UINT4\n"
        "BLOCK_TRAILER=LAST_4_BYTES_REPEATED\nKNOWN_INCOMPATIBLE_EDITION=NO\n ";
    char head[64];
    std::snprintf(head, sizeof head, "GDAL_STRUCTURAL_METADATA_SIZE=%06zu bytes\n", body.size());
    return head + body;
}

// The COG: the header, the ghost area, every directory with zero tile
// arrays and the arrays are written first; then the tiles, smallest
// overview first and the chip last, each with its size before it and its
// last four bytes after it, appended as they are compressed. With nearest
// resampling every level is read from the module with its step; with
// average each overview is first reduced from the level above into a
// spill (the chip read once more at the end, which the page cache makes
// cheap), so nothing compressed is ever copied.
void writeCog(const Plan& p, int fd, const Progress& progress)
{
    const size_t levels = p.levels.size();
    const bool average = p.options.resampling == OverviewResampling::Average;
    // Each stage's share of the progress, by tiles; a reduction pass reads
    // without compressing, so its share is a guess at a quarter.
    double reduceWork = 0, encodeWork = 0;
    for (size_t l = 0; l < levels; ++l) {
        const double tiles = double(p.levels[l].tilesAcross) * p.levels[l].tilesDown;
        encodeWork += tiles;
        if (average && l + 1 < levels) reduceWork += tiles / 4;
    }
    const double totalWork = reduceWork + encodeWork;
    std::vector<std::unique_ptr<ScratchFile>> spills(levels);
    std::vector<LevelSource> sources;
    for (size_t l = levels; l-- > 0;) sources.push_back({l, -1});
    if (average) {
        double reduced = 0;
        for (size_t l = 0; l + 1 < levels; ++l) {
            spills[l + 1] = std::make_unique<ScratchFile>(p.options.scratchDirectory);
            reduceLevel(p, {l, l == 0 ? -1 : spills[l]->fd()}, spills[l + 1]->fd());
            reduced += double(p.levels[l].tilesAcross) * p.levels[l].tilesDown / 4;
            if (progress) progress(reduced / totalWork);
        }
        for (LevelSource& s : sources)
            if (s.level > 0) s.spill = spills[s.level]->fd();
    }
    {
        TiffHandle out(fd, p.bigTiff ? "w8" : "w");
        const std::string ghost = ghostArea();
        writeAt(fd, ghost.data(), ghost.size(), p.bigTiff ? 16 : 8);
        for (size_t l = 0; l < levels; ++l) {
            setDirectoryFields(out.tif, p, l);
            if (!TIFFDeferStrileArrayWriting(out.tif) || !TIFFWriteCheck(out.tif, 1, "cog") ||
                !TIFFWriteDirectory(out.tif))
                failTiff("cannot write a directory");
        }
        out.close();
    }
    TiffHandle out(fd, "r+m");
    for (size_t l = 0; l < levels; ++l) {
        if (!TIFFSetDirectory(out.tif, static_cast<tdir_t>(l))) failTiff("cannot reread a directory");
        if (!TIFFForceStrileArrayWriting(out.tif)) failTiff("cannot write the tile arrays");
    }
    // The tiles go to the end of the file in the order they come; the
    // directory of their level is made current (its arrays written back
    // first for the level before) when the level changes.
    size_t current = levels;
    auto finishLevel = [&] {
        if (current < levels && !TIFFFlush(out.tif)) failTiff("cannot write the tile arrays");
    };
    uint64_t end = 0;
    encodeLevels(
        p, sources,
        [&](size_t level, std::vector<EncodedTile>& tiles) {
            if (level != current) {
                finishLevel();
                if (!TIFFSetDirectory(out.tif, static_cast<tdir_t>(level))) failTiff("cannot reread a directory");
                current = level;
                const off_t at = ::lseek(fd, 0, SEEK_END);
                if (at < 0) fail(std::string("cannot seek the output: ") + std::strerror(errno));
                end = static_cast<uint64_t>(at);
            }
            for (const EncodedTile& t : tiles) {
                const uint32_t size = static_cast<uint32_t>(t.bytes.size());
                const uint8_t leader[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
                writeAt(fd, leader, 4, end);
                writeRaw(out.tif, t);
                const uint32_t last = std::min<uint32_t>(4, size);
                writeAt(fd, t.bytes.data() + size - last, last, end + 4 + size);
                end += 4 + size + last;
            }
        },
        [&](double f) {
            if (progress) progress((reduceWork + f * encodeWork) / totalWork);
        });
    finishLevel();
    out.close();
}

}  // namespace

TiffCompression parseTiffCompression(const std::string& text)
{
    if (text == "none") return TiffCompression::None;
    if (text == "deflate") return TiffCompression::Deflate;
    if (text == "zstd") return TiffCompression::Zstd;
    if (text == "lzw") return TiffCompression::Lzw;
    fail("compression '" + text + "': give none, deflate, zstd or lzw");
}

OverviewResampling parseOverviewResampling(const std::string& text)
{
    if (text == "nearest") return OverviewResampling::Nearest;
    if (text == "average") return OverviewResampling::Average;
    fail("overview resampling '" + text + "': give nearest or average");
}

void checkTileSize(int64_t tile)
{
    if (tile < 16 || tile > 4096 || tile % 16 != 0)
        fail("tile size " + std::to_string(tile) + ": give a multiple of 16 from 16 to 4096");
}

namespace {

uint64_t bigTiffThreshold()
{
    const char* text = std::getenv("VELKOR_BIGTIFF_ABOVE");
    if (!text || !*text) return uint64_t(3) << 30;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-')
        fail(std::string("VELKOR_BIGTIFF_ABOVE '") + text + "': give a whole number of bytes");
    return v;
}

}  // namespace

void writeGeoTiff(const GeoTiffSource& source, const GeoTiffOptions& options, int fd,
                  const std::function<void(double)>& progress)
{
    initialiseTiff();
    checkTileSize(options.tile);
    const nitf::ImageSegment& image = *source.image;
    Plan p;
    p.source = &source;
    p.options = options;
    p.bands = source.bands;
    if (p.bands.empty())
        for (uint32_t b = 0; b < static_cast<uint32_t>(image.bands); ++b) p.bands.push_back(b);
    for (uint32_t b : p.bands)
        if (b >= static_cast<uint32_t>(image.bands)) fail("band " + std::to_string(b + 1) + " does not exist");
    // One pixel read first: the module's element type, or its refusal.
    {
        const AxisRange one{source.rows.start, 1, source.rows.start};
        const AxisRange oneCol{source.cols.start, 1, source.cols.start};
        ModuleOutput probe = readSegmentRegion(source.path, image, one, oneCol);
        if (!probe.type) fail("the module returned an array of class " + std::to_string(hz::classOf(*probe.array)));
        if (probe.type->kind == ElementKind::Logical) probe.type->kind = ElementKind::Unsigned;
        p.format = formatFor(*probe.type, static_cast<uint16_t>(image.nbpp));
    }
    p.levels = levelsFor(source.cols.count(), source.rows.count(), options);
    p.tiles.tile = options.tile;
    p.tiles.samplesPerTile = options.planar ? 1 : static_cast<uint16_t>(p.bands.size());
    p.tiles.format = p.format;
    p.tiles.compression = compressionTag(options.compression);
    p.tiles.predictor = predictorFor(options, p.format);
    if (p.bands.size() == 3 && image.irep == "RGB" && p.format.kind == ElementKind::Unsigned && p.format.fileBits >= 8)
        p.photometric = PHOTOMETRIC_RGB;
    p.colourMap = colourMapOf(image, p.bands.size(), p.format);
    if (!p.colourMap.empty()) p.photometric = PHOTOMETRIC_PALETTE;
    const nlohmann::ordered_json described = describeFile(source.path, *source.file);
    const nlohmann::ordered_json& imageRecord = described["images"][size_t(image.number - 1)];
    p.geo = georeferenceOf(imageRecord, source);
    p.metadata = gdalMetadataXml(described, imageRecord, p.format, p.bands.size());
    uint64_t total = 0;
    for (const Level& l : p.levels)
        total += uint64_t(l.tilesAcross) * l.tilesDown * options.tile * options.tile * p.bands.size() * p.format.bytes;
    p.bigTiff = total > bigTiffThreshold();
    if (options.cog) writeCog(p, fd, progress);
    else writePlain(p, fd, progress);
}

void writeGeoTiffFile(const GeoTiffSource& source, const GeoTiffOptions& given, const std::string& destination,
                      const std::function<void(double)>& progress)
{
    velkor_files::OutputFile out(destination);
    GeoTiffOptions options = given;
    if (options.scratchDirectory.empty()) options.scratchDirectory = velkor_files::folderOf(destination);
    writeGeoTiff(source, options, out.descriptor(), progress);
    out.commit();
}

}  // namespace velkor_embed
