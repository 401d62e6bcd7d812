// tests/nitf/support.cpp
//
// Test helpers: the pattern block packer, image descriptions, patching and paths.
#include "support.h"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>

namespace nitf::test {

namespace {

// A written extent of 0 means one block that spans the whole image in that direction.
uint32_t blockExtent(uint32_t written, uint32_t whole) { return written == 0 ? whole : written; }

}  // namespace

// Packs samples in the order the image's mode asks for. The sample width has to be whole bytes, up
// to 8. Blocks are always written in full, so for 20 rows in blocks of 16 the sample function is
// also asked for rows 20 to 31.
std::vector<uint8_t> packBlocks(const ImageToWrite& image, const SampleFunction& sample)
{
    const uint32_t bw = blockExtent(image.blockWidth, image.cols);
    const uint32_t bh = blockExtent(image.blockHeight, image.rows);
    const uint32_t nbpr = (image.cols + bw - 1) / bw;
    const uint32_t nbpc = (image.rows + bh - 1) / bh;
    const unsigned width = image.nbpp / 8;
    std::vector<uint8_t> out;
    out.reserve(blockDataBytes(image));
    // Turns a place inside a block into image coordinates and writes the value with its high byte
    // first: 0x1234 in 16 bits gives 0x12, 0x34. Higher bits that do not fit are dropped.
    auto put = [&](uint32_t blockRow, uint32_t blockCol, uint32_t i, uint32_t j, uint32_t band) {
        const uint64_t v = sample(blockRow * bh + i, blockCol * bw + j, band);
        for (unsigned k = width; k-- > 0;) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    auto eachBlock = [&](const std::function<void(uint32_t, uint32_t)>& f) {
        for (uint32_t br = 0; br < nbpc; ++br)
            for (uint32_t bc = 0; bc < nbpr; ++bc) f(br, bc);
    };
    switch (image.imode) {
    case 'B':
        eachBlock([&](uint32_t br, uint32_t bc) {
            for (uint32_t b = 0; b < image.bands; ++b)
                for (uint32_t i = 0; i < bh; ++i)
                    for (uint32_t j = 0; j < bw; ++j) put(br, bc, i, j, b);
        });
        break;
    case 'P':
        eachBlock([&](uint32_t br, uint32_t bc) {
            for (uint32_t i = 0; i < bh; ++i)
                for (uint32_t j = 0; j < bw; ++j)
                    for (uint32_t b = 0; b < image.bands; ++b) put(br, bc, i, j, b);
        });
        break;
    case 'R':
        eachBlock([&](uint32_t br, uint32_t bc) {
            for (uint32_t i = 0; i < bh; ++i)
                for (uint32_t b = 0; b < image.bands; ++b)
                    for (uint32_t j = 0; j < bw; ++j) put(br, bc, i, j, b);
        });
        break;
    // Here the band loop lies outside the block loop, so all blocks of one band come before the
    // next band. The other modes finish every band of a block before moving on.
    case 'S':
        for (uint32_t b = 0; b < image.bands; ++b)
            eachBlock([&](uint32_t br, uint32_t bc) {
                for (uint32_t i = 0; i < bh; ++i)
                    for (uint32_t j = 0; j < bw; ++j) put(br, bc, i, j, b);
            });
        break;
    default: break;
    }
    return out;
}

ImageToWrite patternImage(uint32_t rows, uint32_t cols, uint32_t bands, unsigned nbpp, char imode, uint32_t blockWidth,
                          uint32_t blockHeight)
{
    ImageToWrite image;
    image.rows = rows;
    image.cols = cols;
    image.bands = bands;
    image.nbpp = nbpp;
    image.imode = imode;
    image.blockWidth = blockWidth;
    image.blockHeight = blockHeight;
    image.irep = bands == 3 ? "RGB" : bands == 1 ? "MONO" : "MULTI";
    // The packer handles whole bytes only, so other depths such as 1 or 12 bits get counting bytes
    // of the right length.
    if (nbpp % 8 == 0)
        image.data = ImageData::fromBytes(packBlocks(image, [](uint32_t r, uint32_t c, uint32_t b) {
            // Row 1, column 2, band 1 gives 131 + 14 + 1001 = 1146, which an 8-bit sample stores
            // as 1146 - 1024 = 122.
            return uint64_t(r) * 131 + uint64_t(c) * 7 + uint64_t(b) * 1001;
        }));
    else image.data = ImageData::fromBytes(countingBytes(blockDataBytes(image)));
    return image;
}

std::vector<uint8_t> countingBytes(uint64_t length)
{
    std::vector<uint8_t> out(length);
    // The bytes run 11, 48, 85 and so on. As 37 is odd, the sequence repeats only after 256 bytes.
    for (uint64_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(i * 37 + 11);
    return out;
}

// Overwrites in place and never grows the file. at() throws when the text would run past the end.
void patch(std::vector<uint8_t>& file, uint64_t offset, std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) file.at(offset + i) = static_cast<uint8_t>(text[i]);
}

// An error from parsing comes first. After that the images are taken in file order, and for each
// one a refusal is reported before missing data. An empty string means that no problem was found.
std::string firstProblem(std::span<const uint8_t> file)
{
    NitfFile parsed;
    try {
        parsed = parseNitf(file);
    } catch (const Error& e) {
        return e.identifier;
    }
    for (const ImageSegment& image : parsed.images) {
        if (!image.readable) return image.refusal.identifier;
        if (missingDataBytes(image, parsed.fileSize) > 0) return "nitf:truncated";
    }
    return "";
}

std::string thrownId(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Error& e) {
        return e.identifier;
    }
    return "";
}

// An unset variable, an empty one and a path that is not a folder all give an empty string, which
// the sample tests take as the signal to skip.
std::string samplesDir()
{
    const char* dir = std::getenv("VELKOR_SAMPLES");  // ctest sets it
    return dir && *dir && std::filesystem::is_directory(dir) ? dir : "";
}

namespace {

// One folder per test process, removed when the process ends.
struct TemporaryFolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("velkor-nitf-tests-" + std::to_string(::getpid()));
    TemporaryFolder() { std::filesystem::create_directories(path); }
    ~TemporaryFolder()
    {
        // With an error code remove_all reports a failure without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

std::string temporaryPath(const std::string& name)
{
    // The folder is made on the first call and shared by later ones. The function only returns a
    // path and does not create the file.
    static const TemporaryFolder folder;
    return (folder.path / name).string();
}

}  // namespace nitf::test
