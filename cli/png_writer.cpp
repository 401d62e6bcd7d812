// cli/png_writer.cpp
//
// See png_writer.h. The PNG is written here, not by libpng, so that its
// compression can use every core: the filtered scanlines are cut into
// chunks of whole rows, each chunk is deflated on its own on the pool (raw
// deflate ended by Z_SYNC_FLUSH, the last by Z_FINISH, so the pieces join
// into one valid stream, as parallel gzip tools do), the zlib checksum is
// joined with adler32_combine, and the signature, IHDR, one IDAT per chunk
// and IEND are written with zlib's crc32. libpng only gives the size limits.
// A reader would get wrong: a chunk does not see the previous chunk's bytes
// as its dictionary, which costs a little ratio at each chunk start only.
#include "cli/png_writer.h"

#include "host/error_identifiers.h"

#include <png.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <vector>

#include "cli/cli_error.h"
#include "cli/progress.h"
#include "embed/pool.h"
#include "files/output_file.h"

namespace velkor_cli {
namespace {

constexpr size_t kChunkInputBytes = size_t(4) << 20;  // filtered bytes per independently deflated chunk

struct DeflatedChunk {
    std::vector<uint8_t> bytes;
    uLong adler = 0;
    size_t inputBytes = 0;
};

void putBigEndian32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void writeChunk(velkor_files::OutputFile& file, const char type[4], const uint8_t* data, size_t bytes)
{
    uint8_t head[8];
    putBigEndian32(head, static_cast<uint32_t>(bytes));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (bytes > 0) crc = crc32_z(crc, data, bytes);
    uint8_t tail[4];
    putBigEndian32(tail, static_cast<uint32_t>(crc));
    file.write(head, 8);
    if (bytes > 0) file.write(data, bytes);
    file.write(tail, 4);
}

// One scanline as PNG stores it: the filter byte, then the row's bytes.
// Filter "none" (0): at level 1 the Sub or Up filters gain little ratio on
// photographs for a large cost in time, and none on noise.
void filterRow(const Picture& picture, size_t row, uint8_t* out)
{
    out[0] = 0;
    const size_t width = picture.width;
    if (!picture.bilevel) {
        const size_t rowBytes = width * size_t(picture.channels);
        std::memcpy(out + 1, picture.pixels.data() + row * rowBytes, rowBytes);
        return;
    }
    // 1-bit: eight pixels a byte, the first in the most significant bit.
    const uint8_t* in = picture.pixels.data() + row * width;
    uint8_t* bits = out + 1;
    std::memset(bits, 0, (width + 7) / 8);
    for (size_t x = 0; x < width; ++x)
        if (in[x] != 0) bits[x / 8] |= uint8_t(0x80u >> (x % 8));
}

DeflatedChunk deflateRows(const Picture& picture, size_t firstRow, size_t rowCount, size_t lineBytes, bool last)
{
    std::vector<uint8_t> filtered(rowCount * lineBytes);
    for (size_t r = 0; r < rowCount; ++r) filterRow(picture, firstRow + r, filtered.data() + r * lineBytes);
    DeflatedChunk chunk;
    chunk.inputBytes = filtered.size();
    chunk.adler = adler32_z(adler32(0, nullptr, 0), filtered.data(), filtered.size());
    z_stream z{};
    // Level 1: the picture is for looking at; speed matters more than size.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Failure(error_id::cliPng, "zlib could not start a deflate stream");
    chunk.bytes.resize(deflateBound(&z, filtered.size()) + 64);
    z.next_in = filtered.data();
    z.avail_in = static_cast<uInt>(filtered.size());
    z.next_out = chunk.bytes.data();
    z.avail_out = static_cast<uInt>(chunk.bytes.size());
    int status;
    do {
        if (z.avail_out == 0) {
            const size_t used = chunk.bytes.size();
            chunk.bytes.resize(used * 2);
            z.next_out = chunk.bytes.data() + used;
            z.avail_out = static_cast<uInt>(chunk.bytes.size() - used);
        }
        status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    } while (status == Z_OK && (last || z.avail_in > 0 || z.avail_out == 0));
    const bool done = last ? status == Z_STREAM_END : status == Z_OK || status == Z_BUF_ERROR;
    chunk.bytes.resize(chunk.bytes.size() - z.avail_out);
    deflateEnd(&z);
    if (!done || z.avail_in != 0) throw Failure(error_id::cliPng, "zlib failed to compress the picture");
    return chunk;
}

}  // namespace

void checkPngSize(uint64_t height, uint64_t width)
{
    if (width == 0 || height == 0)
        throw Failure(error_id::cliPng, "the read gave an empty image (" + std::to_string(height) + " x " +
                                            std::to_string(width) + "), which a PNG cannot hold");
    if (width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX)
        throw Failure(error_id::cliPng, "the image is " + std::to_string(height) + " x " + std::to_string(width) +
                                            ", larger than a PNG can hold; read a window or a decimated overview");
}

void writePng(const std::string& path, const Picture& picture)
{
    checkPngSize(picture.height, picture.width);
    const size_t rowBytes = picture.bilevel ? (picture.width + 7) / 8 : picture.width * size_t(picture.channels);
    const size_t lineBytes = rowBytes + 1;
    const size_t rowsPerChunk = std::max<size_t>(1, kChunkInputBytes / lineBytes);
    const size_t chunkCount = (picture.height + rowsPerChunk - 1) / rowsPerChunk;
    std::vector<DeflatedChunk> chunks(chunkCount);
    {
        Progress progress("writing " + path, chunkCount);
        velkor_embed::runParallel(chunkCount, [&](size_t i) {
            const size_t first = i * rowsPerChunk;
            chunks[i] = deflateRows(picture, first, std::min(rowsPerChunk, picture.height - first), lineBytes,
                                    i + 1 == chunkCount);
            progress.advance(1);
        });
    }

    velkor_files::OutputFile file(path);
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    file.write(kSignature, sizeof kSignature);
    uint8_t header[13];
    putBigEndian32(header, static_cast<uint32_t>(picture.width));
    putBigEndian32(header + 4, static_cast<uint32_t>(picture.height));
    header[8] = picture.bilevel ? 1 : 8;
    header[9] = picture.channels == 3 ? 2 : 0;  // colour type: RGB or grey
    header[10] = header[11] = header[12] = 0;   // deflate, adaptive filtering, no interlace
    writeChunk(file, "IHDR", header, sizeof header);
    // The zlib header: deflate with a 32 KiB window, the fastest level, and a check value making it a multiple of 31.
    static constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};
    writeChunk(file, "IDAT", kZlibHeader, sizeof kZlibHeader);
    uLong adler = adler32(0, nullptr, 0);
    for (const DeflatedChunk& c : chunks) {
        writeChunk(file, "IDAT", c.bytes.data(), c.bytes.size());
        adler = adler32_combine(adler, c.adler, static_cast<z_off_t>(c.inputBytes));
    }
    uint8_t trailer[4];
    putBigEndian32(trailer, static_cast<uint32_t>(adler));
    writeChunk(file, "IDAT", trailer, sizeof trailer);
    writeChunk(file, "IEND", nullptr, 0);
    file.commit();
}

}  // namespace velkor_cli
