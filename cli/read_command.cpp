// cli/read_command.cpp
//
// See read_command.h. Everything that can be refused without reading pixels
// (the arguments, the headers, the region against the image size, a file
// too short for the blocks the read needs) is refused before the module is
// called, so a failed read never allocates the output.
// Relies on: nitf/header.h, embed/ (the loaded module, the inputs, the
// call and what its output is), host/layout_contract.h, cli/*.
#include "cli/read_command.h"

#include <array>
#include <cctype>
#include <cmath>
#include <optional>

#include "cli/cli_error.h"
#include "cli/geotiff_output.h"
#include "cli/host_json.h"
#include "cli/npy_writer.h"
#include "cli/output_file.h"
#include "cli/picture.h"
#include "cli/png_writer.h"
#include "cli/progress.h"
#include "cli/region_text.h"
#include "cli/striped_read.h"
#include "cli/text_file.h"
#include "embed/block_runs.h"
#include "embed/call.h"
#include "embed/file_identity.h"
#include "embed/inputs.h"
#include "embed/lut.h"
#include "embed/ordered_read.h"
#include "embed/output_shape.h"
#include "embed/parallel_read.h"
#include "embed/pool.h"
#include "host/layout_contract.h"
#include "nitf/header.h"
#include "runtime/host_runtime.h"

namespace velkor_cli {
namespace {

bool endsWith(const std::string& s, const std::string& tail)
{
    if (s.size() < tail.size()) return false;
    for (size_t k = 0; k < tail.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + k])) != tail[k]) return false;
    return true;
}

// The layout's file name; empty when the field is not one text.
std::string filenameOf(const hzArray& layout)
{
    try {
        const hzArray* name = hz::classOf(layout) == hzSTRUCT_CLASS ? hzGetField_730(&layout, 0, "filename") : nullptr;
        return name && hz::classOf(*name) == hzCHAR_CLASS ? hz::textOf(*name) : std::string();
    } catch (const hz::Error&) {
        return {};
    }
}

using velkor_embed::ModuleOutput;

ModuleOutput callModule(const std::vector<const hzArray*>& inputs, ByteOrder stored)
{
    return velkor_embed::callModule(inputs, stored);
}

[[noreturn]] void badOutputClass(const hzArray& output)
{
    throw Failure("cli:outputClass", "the module returned an array of class " + std::to_string(hz::classOf(output)));
}

void checkBandsExist(const std::vector<size_t>& bands, size_t bandCount)
{
    for (size_t b : bands)
        if (b >= bandCount)
            throw UsageError("--bands: band " + std::to_string(b + 1) + " does not exist: the image has " +
                             std::to_string(bandCount) + " band" + (bandCount == 1 ? "" : "s"));
}

// A read of one image segment with everything checked that can be checked
// before pixels are read.
struct PreparedSegmentRead {
    nitf::Layout layout;
    AxisRange rows, cols;  // meaningful only when !empty
    bool empty = false;    // no row or no column selected
    uint32_t rowCount = 0, colCount = 0;
    uint32_t bands = 0;
    uint16_t bitsPerSample = 0;
    uint64_t blockWidth = 0;
    std::optional<nitf::ImageSegment> inBlockRuns;  // set when the mask omits or reorders blocks
    velkor_embed::ColourTables colours;             // the image's LUTs, count 0 when it has none
    velkor_embed::ReadExpectation expected;         // checked after every module call
    std::function<void()> afterModuleCall;
};

PreparedSegmentRead prepareSegmentRead(const ReadOptions& o, const std::vector<size_t>& pictureBands)
{
    const AxisText rowText = parseAxisText(o.rows, "--rows");
    const AxisText colText = parseAxisText(o.cols, "--cols");
    const velkor_embed::RecordedNitf recorded = velkor_embed::readNitfRecorded(o.file);
    const nitf::NitfFile& file = recorded.file;
    const nitf::ImageSegment& image = nitf::imageNumber(file, o.image);
    PreparedSegmentRead n;
    n.layout = nitf::layoutFor(o.file, image);
    const std::optional<AxisRange> rows = resolveAxis(rowText, image.nrows, "--rows");
    const std::optional<AxisRange> cols = resolveAxis(colText, image.ncols, "--cols");
    n.rowCount = positionCount(rows);
    n.colCount = positionCount(cols);
    n.empty = !rows || !cols;
    if (!n.empty) n.rows = *rows, n.cols = *cols;
    n.colours = velkor_embed::colourTablesOf(image);
    if (o.applyLut && n.colours.count == 0)
        throw nitf::Error("nitf:lut", "image " + std::to_string(image.number) +
                                          ": --apply-lut needs an image of one band with lookup tables");
    checkBandsExist(pictureBands, o.applyLut ? n.colours.count : image.bands);
    if (nitf::readsInBlockRuns(image)) n.inBlockRuns = image;
    if (!o.allowTruncated && n.inBlockRuns) nitf::checkDataPresent(image, file.fileSize);
    else if (!o.allowTruncated && !n.empty) checkRegionPresent(n.layout, n.rows, n.cols, file.fileSize, image.number);
    n.bands = static_cast<uint32_t>(image.bands);
    n.bitsPerSample = static_cast<uint16_t>(image.nbpp);
    n.blockWidth = nitf::blockWidth(image);
    // The bytes checked up front are the bytes the file must still hold after each call.
    // A read that needs no bytes (an empty selection, every block omitted) needs no file length either.
    const uint64_t regionBytes = n.inBlockRuns ? 0 : neededDataBytes(n.layout, n.rows, n.cols);
    const uint64_t needed = n.inBlockRuns      ? nitf::requiredDataEnd(image)
                            : regionBytes == 0 ? 0
                                               : sizeSum(static_cast<uint64_t>(n.layout.offsetStart), regionBytes);
    n.expected = {o.file, recorded.identity, needed, o.allowTruncated, image.number};
    n.afterModuleCall = o.afterModuleCall;
    return n;
}

ModuleOutput readSegment(const PreparedSegmentRead& n, const AxisRange& cols)
{
    ModuleOutput output = velkor_embed::readLayoutRegion(n.layout, n.inBlockRuns, n.rows, cols);  // big-endian
    if (n.afterModuleCall) n.afterModuleCall();
    // The module reads a shrunken file's missing bytes as zeros: refuse them
    // here, after every stripe's call, before anything is committed.
    velkor_embed::checkFileUnchanged(n.expected);
    return output;
}

// Outputs from this size on are read in column stripes and written while
// the next stripe is read.
constexpr uint64_t kStripeBytes = uint64_t(16) << 20;

bool writeSegmentNpyInStripes(const PreparedSegmentRead& n, const std::string& path, bool toNative)
{
    const uint64_t elementBytes = elementBytesForDepth(n.bitsPerSample);
    const uint64_t columnBytes = uint64_t(n.rows.count()) * n.bands * elementBytes;
    if (columnBytes == 0 || columnBytes * n.cols.count() < 2 * kStripeBytes) return false;
    if (n.inBlockRuns && n.bitsPerSample == 1) return false;  // its stripes' storage is uint8, not logical
    const uint64_t stripeBytes = velkor_embed::stripeBytesFor(columnBytes * n.cols.count(), kStripeBytes);
    const std::vector<ColumnStripe> stripes = planColumnStripes(n.cols, n.blockWidth, columnBytes, stripeBytes);
    if (stripes.size() < 2) return false;
    writeStripedNpy(
        path, n.rows.count(), n.cols.count(), n.bands, stripes,
        [&](const AxisRange& cols) { return std::move(readSegment(n, cols).array); },
        [&](const hzArray& output) {
            const auto type = elementTypeOf(hz::classOf(output));
            if (!type) badOutputClass(output);
            return npyDescr(*type, toNative ? nativeByteOrder() : outputByteOrder(n.bitsPerSample, ByteOrder::Big));
        },
        toNative && outputByteOrder(n.bitsPerSample, ByteOrder::Big) != nativeByteOrder() ? elementBytes : 0);
    return true;
}

ModuleOutput readFromLayout(const ReadOptions& o, OutputKind kind)
{
    const hz::Array layoutArray =
        hostArrayFromJsonText(readTextFile(o.layoutPath, "layout file"), "layout file '" + o.layoutPath + "'");
    hz::Array regionArray;
    if (!o.regionPath.empty())
        regionArray =
            hostArrayFromJsonText(readTextFile(o.regionPath, "region file"), "region file '" + o.regionPath + "'");
    refuseOutputOverInput(o.output, filenameOf(*layoutArray));
    if (kind == OutputKind::Png)  // refused before the read when the module's own decoding says so
        if (const auto shape = velkor_embed::predictOutputShape(*layoutArray, regionArray.get()))
            checkPngSize(shape->rows, shape->cols);
    std::vector<const hzArray*> inputs{layoutArray.get()};
    if (regionArray) inputs.push_back(regionArray.get());

    return callModule(inputs, o.stored == "little" ? ByteOrder::Little : ByteOrder::Big);
}

void writeResult(ModuleOutput& r, OutputKind kind, const std::string& path, std::vector<size_t> pictureBands,
                 const PictureOptions& pictureOptions = {})
{
    if (!r.type) badOutputClass(*r.array);
    const ElementType type = *r.type;
    std::array<size_t, 3> shape{1, 1, 1};
    for (size_t d = 0; d < r.shape.size() && d < 3; ++d) shape[d] = r.shape[d];
    const hz::Storage storage = hz::takeStorage(*r.array);
    if (kind == OutputKind::Npy) {
        writeNpy(path, npyDescr(type, r.order), shape, storage.data(), storage.bytes());
        return;
    }
    if (pictureBands.empty()) pictureBands = defaultPictureBands(shape[2]);
    checkBandsExist(pictureBands, shape[2]);
    PictureSource source;
    source.data = storage.data();
    source.type = type;
    source.order = r.order;
    source.rows = shape[0];
    source.cols = shape[1];
    source.bands = shape[2];
    source.bitsPerSample = r.bitsPerSample;
    writePng(path, makePicture(source, pictureBands, pictureOptions));
}

// An empty selection: a .npy of the image's dtype with a 0 in its shape, as
// Python's read gives. A depth or pixel type the module refuses is refused
// the module's own way, by a call for the first position.
void writeEmptyNpy(const PreparedSegmentRead& n, const std::string& path, bool toNative, const std::string& order,
                   size_t bands)
{
    const OutputClassChoice choice = outputClassFor(n.bitsPerSample, toField16(n.layout.pixelType));
    if (choice.refusal != OutputRefusal::None) {
        PreparedSegmentRead probe = n;
        probe.rows = probe.cols = AxisRange{0, 1, 0};
        readSegment(probe, probe.cols);
        throw Failure("cli:outputClass", "the module read a depth it refuses");
    }
    const ElementType type = *elementTypeOf(choice.classId);
    const ByteOrder byteOrder = toNative ? nativeByteOrder() : outputByteOrder(n.bitsPerSample, ByteOrder::Big);
    const std::array<size_t, 3> shape = order == "bands" ? std::array<size_t, 3>{bands, n.rowCount, n.colCount}
                                                         : std::array<size_t, 3>{n.rowCount, n.colCount, bands};
    writeNpy(path, npyDescr(type, byteOrder), shape, nullptr, 0, order == "F");
}

// A .npy in C or band-sequential order, or of chosen bands: converted in
// stripes by the embedding layer (only the chosen bands read in mode S).
void writeOrderedNpy(const PreparedSegmentRead& n, const ReadOptions& o, const std::vector<size_t>& bands)
{
    velkor_embed::OrderedReadRequest q;
    q.layout = n.layout;
    q.rows = n.rows;
    q.cols = n.cols;
    for (size_t b : bands) q.bands.push_back(static_cast<uint32_t>(b));
    q.order = o.order == "C"       ? velkor_embed::MemoryOrder::C
              : o.order == "bands" ? velkor_embed::MemoryOrder::Bands
                                   : velkor_embed::MemoryOrder::Fortran;
    q.toNative = o.byteOrder == "native";
    q.inBlockRuns = n.inBlockRuns;
    const velkor_embed::OrderedArray a = velkor_embed::readOrdered(q);
    velkor_embed::checkFileUnchanged(n.expected);
    writeNpy(o.output, npyDescr(a.type, a.order), {a.shape[0], a.shape[1], a.shape[2]}, a.storage.data(),
             a.storage.bytes(), a.fortran);
}

}  // namespace

void checkRegionPresent(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols, uint64_t fileSize,
                        int imageNumber)
{
    const auto offset = static_cast<uint64_t>(layout.offsetStart);
    const uint64_t end = sizeSum(offset, velkor_embed::neededDataBytes(layout, rows, cols));
    if (end <= fileSize) return;
    throw nitf::Error("nitf:truncated", "image " + std::to_string(imageNumber) +
                                            ": the blocks this read needs end at byte " + std::to_string(end) +
                                            ", but the file ends at " + std::to_string(fileSize) + ": " +
                                            std::to_string(end - fileSize) +
                                            " bytes are missing (--allow-truncated reads them as zeros)");
}

int parseImageNumber(const std::string& text)
{
    if (text.empty()) return 1;
    int value = 0;
    bool digits = text.size() <= 9;
    for (char c : text) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) value = value * 10 + (c - '0');
    }
    if (!digits || value == 0)
        throw UsageError("--image '" + text +
                         "': not an image number (1 for the first image segment, 2 for the "
                         "second, ...)");
    return value;
}

OutputKind outputKindOf(const std::string& path)
{
    if (path == "-") return OutputKind::Npy;
    if (endsWith(path, ".npy")) return OutputKind::Npy;
    if (endsWith(path, ".png")) return OutputKind::Png;
    if (endsWith(path, ".tif") || endsWith(path, ".tiff")) return OutputKind::GeoTiff;
    throw UsageError("-o '" + path + "': the output name must end in .npy, .png or .tif");
}

std::vector<size_t> parseBandList(const std::string& text, bool forPicture)
{
    std::vector<size_t> bands;
    std::string_view rest = text;
    for (;;) {
        const size_t comma = rest.find(',');
        const std::string_view part = rest.substr(0, comma);
        size_t value = 0;
        bool digits = !part.empty() && part.size() <= 9;
        for (char c : part) {
            digits = digits && c >= '0' && c <= '9';
            value = value * 10 + static_cast<size_t>(c - '0');
        }
        if (!digits || value == 0)
            throw UsageError("--bands '" + text + "': '" + std::string(part) + "' is not a band number (1 or more)");
        bands.push_back(value - 1);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (forPicture && bands.size() != 1 && bands.size() != 3)
        throw UsageError("--bands '" + text + "': give one band (grey) or three (red, green, blue)");
    return bands;
}

PictureOptions parsePictureOptions(const ReadOptions& o, OutputKind kind)
{
    PictureOptions options;
    if ((o.noStretch || !o.stretch.empty()) && kind != OutputKind::Png)
        throw UsageError("--stretch and --no-stretch choose how a .png shows its samples");
    if (o.noStretch) options.rule = PictureOptions::StretchRule::None;
    if (o.stretch.empty()) return options;
    const size_t colon = o.stretch.find(':');
    const auto number = [&](const std::string& text, double& value) {
        size_t used = 0;
        try {
            value = std::stod(text, &used);
        } catch (const std::exception&) {
            return false;
        }
        return used == text.size() && std::isfinite(value);
    };
    double low = 0, high = 0;
    if (colon == std::string::npos || !number(o.stretch.substr(0, colon), low) ||
        !number(o.stretch.substr(colon + 1), high) || !(low < high))
        throw UsageError("--stretch '" + o.stretch + "': give LOW:HIGH, two numbers with LOW below HIGH, e.g. 0:4095");
    options.rule = PictureOptions::StretchRule::Fixed;
    options.fixed = {low, high};
    return options;
}

void runRead(const ReadOptions& given)
{
    ReadOptions o = given;
    o.image = parseImageNumber(o.imageText);
    if (o.threads > 0) velkor_embed::setPoolThreads(static_cast<size_t>(o.threads));
    const OutputKind kind = outputKindOf(o.output);
    if (kind == OutputKind::GeoTiff && (!o.layoutPath.empty() || o.applyLut))
        throw UsageError("a GeoTIFF is written from a NITF FILE's samples: no --layout or --apply-lut");
    std::vector<size_t> pictureBands;
    if (!o.bands.empty()) {
        if (!o.layoutPath.empty()) throw UsageError("--bands chooses the bands of a NITF FILE's image");
        pictureBands = parseBandList(o.bands, kind == OutputKind::Png);
    }
    if (o.order != "F" && kind != OutputKind::Npy) throw UsageError("--order is the memory order of a .npy output");
    setProgressQuiet(o.quiet);
    const PictureOptions pictureOptions = parsePictureOptions(o, kind);
    if (o.applyLut && kind == OutputKind::Npy && (o.order != "F" || !o.bands.empty()))
        throw UsageError("--apply-lut writes every table's colours in F order: no --bands or --order with it");
    if (!o.layoutPath.empty()) {
        if (o.order != "F") throw UsageError("--order reads a NITF FILE's image; with --layout the .npy is in F order");
        ModuleOutput r = readFromLayout(o, kind);
        if (o.byteOrder == "native") velkor_embed::swapToNative(r);
        writeResult(r, kind, o.output, pictureBands, pictureOptions);
        return;
    }
    refuseOutputOverInput(o.output, o.file);
    if (kind == OutputKind::GeoTiff) {
        const PreparedSegmentRead n = prepareSegmentRead(o, pictureBands);
        if (n.empty) throw UsageError("--rows/--cols select no pixel: a GeoTIFF needs at least one");
        writeGeoTiffOutput(o, n.rows, n.cols, pictureBands, [&n] { velkor_embed::checkFileUnchanged(n.expected); });
        return;
    }
    const PreparedSegmentRead n = prepareSegmentRead(o, pictureBands);
    if (n.empty) {
        if (kind != OutputKind::Npy)
            throw UsageError("--rows/--cols select no pixel (" + std::to_string(n.rowCount) + " rows x " +
                             std::to_string(n.colCount) + " columns): a picture needs at least one");
        writeEmptyNpy(n, o.output, o.byteOrder == "native", o.order,
                      pictureBands.empty() ? n.bands : pictureBands.size());
        return;
    }
    if (kind == OutputKind::Npy && !o.applyLut && (o.order != "F" || !pictureBands.empty())) {
        writeOrderedNpy(n, o, pictureBands);
        return;
    }
    if (kind == OutputKind::Png) checkPngSize(n.rows.count(), n.cols.count());
    if (kind == OutputKind::Npy && !o.applyLut && o.output != "-" &&
        writeSegmentNpyInStripes(n, o.output, o.byteOrder == "native"))
        return;
    ModuleOutput r = readSegment(n, n.cols);
    // A picture of an image with LUTs shows their colours unless --bands picks samples.
    if (o.applyLut || (kind == OutputKind::Png && pictureBands.empty() && n.colours.count > 0))
        r = velkor_embed::applyColourTables(r, n.colours);
    if (o.byteOrder == "native") velkor_embed::swapToNative(r);
    writeResult(r, kind, o.output, pictureBands, pictureOptions);
}

}  // namespace velkor_cli
