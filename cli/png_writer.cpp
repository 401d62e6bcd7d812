// cli/png_writer.cpp
//
// See png_writer.h. libpng reports errors by longjmp; the handler copies the
// message out first, and nothing with a destructor is created between the
// setjmp and the end of the encoding, so the jump skips no cleanup.
// Relies on: libpng, cli/output_file.h, cli/cli_error.h.
#include "cli/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "cli/cli_error.h"
#include "cli/output_file.h"

namespace velkor_cli {
namespace {

struct PngErrorState {
    char message[256] = "unknown error";
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::strncpy(state->message, message ? message : "unknown error", sizeof state->message - 1);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Returns false, with state.message set, when libpng failed.
bool encode(std::FILE* stream, const Picture& picture, const std::vector<png_bytep>& rows, PngErrorState& state)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onPngError, onPngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, stream);
    const int colour = picture.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
                 picture.bilevel ? 1 : 8, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (picture.bilevel) {
        // One byte per pixel in, one bit per pixel out: 255 -> 1, 0 -> 0.
        png_set_packing(png);
    }
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void checkPngSize(uint64_t height, uint64_t width)
{
    if (width == 0 || height == 0)
        throw Failure("cli:png", "the read gave an empty image (" + std::to_string(height) + " x " +
                                     std::to_string(width) + "), which a PNG cannot hold");
    if (width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX)
        throw Failure("cli:png", "the image is " + std::to_string(height) + " x " + std::to_string(width) +
                                     ", larger than a PNG can hold; read a window or a decimated overview");
}

void writePng(const std::string& path, const Picture& picture)
{
    checkPngSize(picture.height, picture.width);
    // Packing takes the low bit of each byte.
    std::vector<uint8_t> bits;
    const std::vector<uint8_t>* pixels = &picture.pixels;
    if (picture.bilevel) {
        bits.resize(picture.pixels.size());
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = picture.pixels[i] != 0;
        pixels = &bits;
    }
    const size_t rowBytes = picture.width * size_t(picture.channels);
    std::vector<png_bytep> rows(picture.height);
    for (size_t r = 0; r < picture.height; ++r)
        rows[r] = const_cast<png_bytep>(pixels->data() + r * rowBytes);

    OutputFile file(path);
    PngErrorState state;
    if (!encode(file.stream(), picture, rows, state)) throw Failure("cli:png", "libpng: " + std::string(state.message));
    file.commit();
}

}  // namespace velkor_cli
