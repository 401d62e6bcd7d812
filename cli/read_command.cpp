// cli/read_command.cpp
//
// See read_command.h. Everything that can be refused without reading pixels
// (the arguments, the headers, the region against the image size, a file
// too short for the blocks the read needs) is refused before the module is
// called, so a failed read never allocates the output.
#include "cli/read_command.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <iterator>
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
#include "embed/complex_read.h"
#include "embed/file_identity.h"
#include "embed/inputs.h"
#include "embed/lut.h"
#include "embed/ordered_read.h"
#include "embed/output_shape.h"
#include "embed/parallel_read.h"
#include "embed/pool.h"
#include "embed/segment_read.h"
#include "embed/sicd_image.h"
#include "geo/complex_source.h"
#include "geo/geotiff_writer.h"
#include "geo/map_coordinates.h"
#include "host/layout_contract.h"
#include "nitf/header.h"
#include "runtime/host_runtime.h"

using namespace layout_contract;

namespace velkor_cli {
namespace {

// The comparison lowers only the characters of s, so tail must be given in lower case. "OUT.NPY"
// ends in ".npy", but a tail of ".NPY" would match nothing.
bool endsWith(const std::string& s, const std::string& tail)
{
    // Without this test the index s.size() - tail.size() would wrap around for a name shorter than
    // the tail.
    if (s.size() < tail.size()) return false;
    for (size_t k = 0; k < tail.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + k])) != tail[k]) return false;
    return true;
}

// The layout's file name; empty when the field is not one text.
std::string filenameOf(const hzArray& layout)
{
    // A layout that is no struct, has no such field or makes the host calls throw gives an empty
    // name here. readFromLayout uses the name only to compare it with the output, so this is not
    // the place that reports a malformed layout.
    try {
        const hzArray* name = hz::classOf(layout) == hzSTRUCT_CLASS ? hzGetField_730(&layout, 0, "filename") : nullptr;
        return name && hz::classOf(*name) == hzCHAR_CLASS ? hz::textOf(*name) : std::string();
    } catch (const hz::Error&) {
        return {};
    }
}

using velkor_embed::ModuleOutput;
using velkor_embed::OrderedArray;

// The indices are 0-based and the message adds 1 to return to the user's numbering: index 3 on a
// 3-band image is reported as band 4. An empty list passes, since it stands for no choice of
// bands.
void checkBandsExist(const std::vector<size_t>& bands, size_t bandCount)
{
    for (size_t b : bands)
        if (b >= bandCount)
            throw UsageError("--bands: band " + std::to_string(b + 1) + " does not exist: the image has " +
                             std::to_string(bandCount) + " band" + (bandCount == 1 ? "" : "s"));
}

// Outputs from this size on are read in column stripes and written while
// the next stripe is read.
constexpr uint64_t kStripeBytes = uint64_t(16) << 20;

// Text other than "C" and "bands" falls through to Fortran, so a misspelt order is not reported
// here.
velkor_embed::MemoryOrder memoryOrderOf(const std::string& order)
{
    return order == "C"       ? velkor_embed::MemoryOrder::C
           : order == "bands" ? velkor_embed::MemoryOrder::Bands
                              : velkor_embed::MemoryOrder::Fortran;
}

// A read request of `rows` x `cols` (the image's, or its level's) with
// the options every read takes: --rows, --cols, --order, --byte-order,
// --allow-truncated, --threads.
velkor_embed::SegmentRead baseRequestOf(const ReadOptions& o, uint64_t rows, uint64_t cols)
{
    // Both texts are parsed before either is resolved, so a malformed --cols is reported ahead of
    // a --rows position that lies outside the image.
    const AxisText rowText = parseAxisText(o.rows, "--rows");
    const AxisText colText = parseAxisText(o.cols, "--cols");
    // An axis that selects nothing becomes a default AxisPick instead of an error. The callers
    // look for a count of 0 and decide for their own output kind whether an empty read is allowed.
    const auto pick = [](const std::optional<AxisRange>& axis) {
        return axis ? velkor_embed::AxisPick{axis->start, axis->incr, axis->count()} : velkor_embed::AxisPick{};
    };
    velkor_embed::SegmentRead q;
    q.rows = pick(resolveAxis(rowText, rows, "--rows"));
    q.cols = pick(resolveAxis(colText, cols, "--cols"));
    q.order = memoryOrderOf(o.order);
    q.toNative = o.byteOrder == "native";
    q.allowTruncated = o.allowTruncated;
    // Zero and negative values both become 0, so a negative int never turns into a huge size_t.
    q.threads = o.threads > 0 ? static_cast<size_t>(o.threads) : 0;
    q.afterModuleCall = o.afterModuleCall;
    return q;
}

// The read request of a NITF FILE's image from the tool's options, with
// the rows and columns resolved against the image.
velkor_embed::SegmentRead requestOf(const ReadOptions& o, const velkor_embed::OpenedSegment& segment,
                                    const std::vector<size_t>& bands, OutputKind kind)
{
    // The extent takes --reduce into account, so --rows and --cols count positions of the reduced
    // level, not of the full image.
    const nitf::ImageSegment& image = segment.image();
    const velkor_embed::ImageExtent extent = velkor_embed::imageExtent(segment, o.reduce, "--reduce");
    velkor_embed::SegmentRead q = baseRequestOf(o, extent.rows, extent.cols);
    q.reduce = o.reduce;
    // The table count is used twice below: it decides whether a picture shows colours by default,
    // and with --apply-lut it is the number of bands that --bands may name.
    const unsigned tables = velkor_embed::colourTablesOf(image).count;
    // A picture of an image with LUTs shows their colours unless --bands picks samples.
    q.applyLut = o.applyLut || (kind == OutputKind::Png && bands.empty() && tables > 0);
    q.applyLutName = "--apply-lut";
    // An image stored as complex is read as complex even without --complex, so later code has to
    // test q.complex and not o.complex.
    q.complex = o.complex || velkor_embed::isStoredComplex(image);
    // For a complex read --bands numbers the joined complex bands, not the stored bands they are
    // made from.
    const size_t bandCount = q.complex ? velkor_embed::complexBandsOf(image).count : image.bands;
    // With --apply-lut on an image that has no tables the check is skipped, as it would only
    // complain about an image of 0 bands.
    if (!o.applyLut || tables > 0) checkBandsExist(bands, o.applyLut ? tables : bandCount);
    // A .npy takes the bands in the request; a picture picks them from the samples read.
    if (kind == OutputKind::Npy && !q.applyLut)
        for (size_t b : bands) q.bands.push_back(static_cast<uint32_t>(b));
    return q;
}

// Reads the layout and optional region from JSON, makes the refusals that need no pixels, then
// calls the module. The samples come back in the order the module gives them; readLayoutMode swaps
// them afterwards if asked.
ModuleOutput readFromLayout(const ReadOptions& o, OutputKind kind)
{
    const hz::Array layoutArray =
        hostArrayFromJsonText(readTextFile(o.layoutPath, "layout file"), "layout file '" + o.layoutPath + "'");
    hz::Array regionArray;
    if (!o.regionPath.empty())
        regionArray =
            hostArrayFromJsonText(readTextFile(o.regionPath, "region file"), "region file '" + o.regionPath + "'");
    // The raw file's name is known only once the layout is parsed, so this check is made here and
    // not in runRead as for a NITF file.
    refuseOutputOverInput(o.output, filenameOf(*layoutArray));
    if (kind == OutputKind::Png)  // refused before the read when the module's own decoding says so
        if (const auto shape = velkor_embed::predictOutputShape(*layoutArray, regionArray.get()))
            checkPngSize(shape->rows, shape->cols);
    // The vector holds plain pointers into layoutArray and regionArray, which must stay alive
    // until callModule returns. Without a region file the module gets one input, not an empty
    // second one.
    std::vector<const hzArray*> inputs{layoutArray.get()};
    if (regionArray) inputs.push_back(regionArray.get());
    return velkor_embed::callModule(inputs, o.stored == "little" ? ByteOrder::Little : ByteOrder::Big);
}

// Writes an array already in memory as .npy or .png. A kind other than Npy is treated as a
// picture, so callers must have dealt with GeoTIFF before. pictureBands is ignored for a .npy,
// whose bands were chosen by the read.
void writeResult(const OrderedArray& a, OutputKind kind, const std::string& path, std::vector<size_t> pictureBands,
                 const PictureOptions& pictureOptions = {})
{
    const std::array<size_t, 3> shape{a.shape[0], a.shape[1], a.shape[2]};
    if (kind == OutputKind::Npy) {
        writeNpy(path, a.complex ? complexNpyDescr(a.type, a.order) : npyDescr(a.type, a.order), shape,
                 a.storage.data(), a.storage.bytes(), a.fortran);
        return;
    }
    // The indices refer to the third dimension of the array that was read. That can differ from
    // the image's band count, for instance when lookup tables were applied, so they are checked
    // against this shape.
    if (pictureBands.empty()) pictureBands = defaultPictureBands(shape[2]);
    checkBandsExist(pictureBands, shape[2]);
    PictureSource source;
    source.data = a.storage.data();
    source.type = a.type;
    source.order = a.order;
    source.rows = shape[0];
    source.cols = shape[1];
    source.bands = shape[2];
    source.bitsPerSample = a.bitsPerSample;
    writePng(path, makePicture(source, pictureBands, pictureOptions));
}

// A large .npy of every band in order F (complex samples too): read in
// column stripes on the pool and written as each arrives. False when the
// read is not streamed.
bool writeNpyInStripes(const velkor_embed::OpenedSegment& segment, const velkor_embed::SegmentRead& q,
                       const std::string& path)
{
    // The two sizes passed are 33,554,432 and 16,777,216 bytes. An empty result means the read is
    // not to be streamed.
    const std::vector<velkor_embed::AxisStripe> stripes =
        velkor_embed::streamedStripes(segment, q, 2 * kStripeBytes, kStripeBytes);
    // Nothing has been opened at path yet, so the caller can go on with an ordinary whole read.
    if (stripes.empty()) return false;
    if (q.complex) {  // each stripe a complex read of its columns, on its pool thread
        writeStripedNpy(path, q.rows.count, q.cols.count, velkor_embed::complexBandsOf(segment.image()).count, stripes,
                        [&](const AxisRange& cols) {
                            velkor_embed::SegmentRead one = q;
                            // The stripe's own start, step and count replace the request's
                            // columns, while the rows and the other options stay as in q.
                            one.cols = {cols.start, cols.incr, cols.count()};
                            // The stripes already run in parallel on the pool, so each one reads
                            // with a single thread instead of splitting its work again.
                            one.threads = 1;
                            velkor_embed::OrderedArray a = velkor_embed::readSegment(segment, one);
                            return StripeSamples{std::move(a.storage), complexNpyDescr(a.type, a.order)};
                        });
        return true;
    }
    const uint16_t bits = toField16(segment.layout.bitsPerSample);
    const ByteOrder stored = outputByteOrder(bits, ByteOrder::Big);
    writeStripedNpy(
        path, q.rows.count, q.cols.count, static_cast<uint32_t>(segment.layout.samplesPerPixel), stripes,
        [&](const AxisRange& cols) { return std::move(velkor_embed::readStripe(segment, q, cols).array); },
        [&](const hzArray& output) {
            // writeStripedNpy asks for this description before it swaps the stripe's bytes. It
            // therefore names the order the samples will have in the file: native when the swap
            // width below is set, and otherwise the order they already have.
            return npyDescr(*elementTypeOf(hz::classOf(output)), q.toNative ? nativeByteOrder() : stored);
        },
        q.toNative && stored != nativeByteOrder() ? elementBytesForDepth(bits) : 0);
    return true;
}

// --bounds as the --rows and --cols of the pixels the area meets
// (geo/map_coordinates.h, in velkor_geo.so).
ReadOptions withBoundsWindow(const ReadOptions& o, const velkor_embed::OpenedSegment& segment)
{
    namespace geotiff = velkor_embed::geotiff;
    const velkor_embed::GeoTiffSource source =
        velkor_embed::geoTiffSourceOf(o.file, segment.headers->file, segment.number);
    // The map is built from the image's footprint or RPC data and its full row and column counts.
    const geotiff::PixelMap map =
        geotiff::pixelMapOf(source.footprint, source.rpc, source.image->nrows, source.image->ncols);
    const geotiff::PixelWindow w =
        geotiff::windowOfBounds(map, {o.bounds[0], o.bounds[1], o.bounds[2], o.bounds[3]}, o.boundsCrs, 0);
    // Only the copy changes. Its --rows and --cols are overwritten by the window, whatever the
    // user gave, and then take the same parsing and resolving path as typed ones.
    ReadOptions windowed = o;
    // rowStop is one past the last row, as STOP is in the option text: rowStart 100 and rowStop
    // 250 become "100:250", which is 150 rows.
    windowed.rows = std::to_string(w.rowStart) + ":" + std::to_string(w.rowStop);
    windowed.cols = std::to_string(w.colStart) + ":" + std::to_string(w.colStop);
    return windowed;
}

// A complex read written by the GeoTIFF writer as complex samples.
void writeComplexGeoTiff(const ReadOptions& o, const velkor_embed::OpenedSegment& segment,
                         const velkor_embed::SegmentRead& q, const std::vector<size_t>& bands)
{
    // Checked first, so a problem with the file or the request is reported before the complaint
    // about an empty selection and before an output is written.
    velkor_embed::checkRead(segment, q);
    if (q.rows.count == 0 || q.cols.count == 0)
        throw UsageError("--rows/--cols select no pixel: a GeoTIFF needs at least one");
    velkor_embed::GeoTiffSource source = velkor_embed::complexGeoTiffSourceOf(segment, q);
    // The ranges are inclusive and cannot express zero positions, which is why the empty selection
    // is refused above.
    source.rows = velkor_embed::rangeOf(q.rows);
    source.cols = velkor_embed::rangeOf(q.cols);
    for (size_t b : bands) source.bands.push_back(static_cast<uint32_t>(b));
    writeGeoTiffSource(o, std::move(source), {});
}

// --sicd: the file's SICD segments read as one complex image.
void readSicd(const ReadOptions& o, OutputKind kind, const std::vector<size_t>& bands)
{
    parseAxisText(o.rows, "--rows");  // checked before the file is read
    parseAxisText(o.cols, "--cols");
    const velkor_embed::SicdImage sicd = velkor_embed::openSicdImage(o.file);
    // Rows and columns are resolved against the joined image, so a range may run across the
    // segments it is made of.
    velkor_embed::SegmentRead q = baseRequestOf(o, sicd.rows, sicd.cols);
    checkBandsExist(bands, sicd.bands);
    for (size_t b : bands) q.bands.push_back(static_cast<uint32_t>(b));
    q.complex = true;
    // This replaces the request's memory order. No choice of the user is lost, because --order
    // with a .tif has already been refused by refuseOptionsForOtherOutputs.
    if (kind == OutputKind::GeoTiff) q.order = velkor_embed::MemoryOrder::C;
    if (kind == OutputKind::GeoTiff) {
        if (q.rows.count == 0 || q.cols.count == 0)
            throw UsageError("--rows/--cols select no pixel: a GeoTIFF needs at least one");
        velkor_embed::GeoTiffSource source = velkor_embed::sicdGeoTiffSourceOf(sicd, q);
        source.rows = velkor_embed::rangeOf(q.rows);
        source.cols = velkor_embed::rangeOf(q.cols);
        source.bands = q.bands;
        writeGeoTiffSource(o, std::move(source), {});
        return;
    }
    // The band list is empty because q.bands already made the choice. Only a .npy gets this far:
    // GeoTIFF returned above and runRead refuses --sicd with a .png.
    writeResult(velkor_embed::readSicdImage(sicd, q), kind, o.output, {});
}

// Opens the segment, builds the request and picks the way out: complex GeoTIFF, plain GeoTIFF,
// striped .npy, or a whole read for writeResult. The order of the branches matters, since each
// relies on the kinds handled before it.
void readNitfImage(const ReadOptions& o, OutputKind kind, const std::vector<size_t>& pictureBands,
                   const PictureOptions& pictureOptions)
{
    // The axis texts are checked before the file is read.
    parseAxisText(o.rows, "--rows");
    parseAxisText(o.cols, "--cols");
    const velkor_embed::OpenedSegment segment = velkor_embed::openSegment(o.file, o.image);
    const velkor_embed::SegmentRead q =
        requestOf(o.bounds.empty() ? o : withBoundsWindow(o, segment), segment, pictureBands, kind);
    const bool empty = q.rows.count == 0 || q.cols.count == 0;
    // runRead can refuse only the --complex option itself. Whether the image is stored as complex
    // is known once its header is open, so the test is repeated here on q.complex.
    if (q.complex && kind == OutputKind::Png)
        throw UsageError("image " + std::to_string(segment.number) +
                         " is read as complex samples (PVTYPE C): a .png cannot show them; write .npy or .tif");
    if (q.complex && kind == OutputKind::GeoTiff) return writeComplexGeoTiff(o, segment, q, pictureBands);
    if (kind == OutputKind::GeoTiff) {
        // The expectation is copied into the callback below, so the GeoTIFF writer can check the
        // file against the state seen here.
        const velkor_embed::ReadExpectation expected = velkor_embed::checkRead(segment, q);
        if (empty) throw UsageError("--rows/--cols select no pixel: a GeoTIFF needs at least one");
        // The resolved ranges are passed beside the options because o still holds the user's own
        // --rows and --cols, not a window made from --bounds.
        writeGeoTiffOutput(o, segment, velkor_embed::rangeOf(q.rows), velkor_embed::rangeOf(q.cols), pictureBands,
                           [expected] { velkor_embed::checkFileUnchanged(expected); });
        return;
    }
    // GeoTIFF has returned by now, so this concerns pictures only. An empty selection is allowed
    // for a .npy and goes on to the read below.
    if (empty && kind != OutputKind::Npy) {
        velkor_embed::checkRead(segment, q);
        throw UsageError("--rows/--cols select no pixel (" + std::to_string(q.rows.count) + " rows x " +
                         std::to_string(q.cols.count) + " columns): a picture needs at least one");
    }
    // The picture's size follows from the request alone, so one too large for a PNG is refused
    // before pixels are read.
    if (kind == OutputKind::Png && !empty) {
        velkor_embed::checkRead(segment, q);
        checkPngSize(q.rows.count, q.cols.count);
    }
    // Stripes are written at file offsets with pwrite, which a pipe or terminal does not support,
    // so standard output takes the whole read below.
    if (kind == OutputKind::Npy && o.output != "-" && writeNpyInStripes(segment, q, o.output)) return;
    writeResult(velkor_embed::readSegment(segment, q), kind, o.output, pictureBands, pictureOptions);
}

}  // namespace

// Accumulates decimal digits by hand, so signs, spaces and trailing text are refused: "12" gives
// 12 and "007" gives 7, while "0", "+2" and "1a" throw. Empty text means the first image.
int parseImageNumber(const std::string& text)
{
    if (text.empty()) return 1;
    int value = 0;
    // Nine digits reach at most 999,999,999, which fits an int, so the sum below cannot overflow.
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

// Judges by the ending alone and does not touch the file. "scan.TIFF" is a GeoTIFF, and a name
// without a known ending throws.
OutputKind outputKindOf(const std::string& path)
{
    if (path == "-") return OutputKind::Npy;
    if (endsWith(path, ".npy")) return OutputKind::Npy;
    if (endsWith(path, ".png")) return OutputKind::Png;
    if (endsWith(path, ".tif") || endsWith(path, ".tiff")) return OutputKind::GeoTiff;
    throw UsageError("-o '" + path + "': the output name must end in .npy, .png or .tif");
}

// Order and duplicates are kept: "3,1,1" gives {2, 0, 0}. Empty text is an error, so callers test
// for it first and use an empty vector to mean that no bands were chosen.
std::vector<size_t> parseBandList(const std::string& text, bool forPicture)
{
    std::vector<size_t> bands;
    std::string_view rest = text;
    for (;;) {
        const size_t comma = rest.find(',');
        // Without a further comma, find gives npos and substr takes all the rest.
        const std::string_view part = rest.substr(0, comma);
        size_t value = 0;
        bool digits = !part.empty() && part.size() <= 9;
        for (char c : part) {
            digits = digits && c >= '0' && c <= '9';
            // This also runs for characters that are not digits. The arithmetic is unsigned, so it
            // wraps harmlessly, and the value is discarded because digits is already false.
            value = value * 10 + static_cast<size_t>(c - '0');
        }
        // Empty parts fail too: "1," leaves an empty rest after the comma, which comes round as a
        // last part and throws.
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
    // If --stretch is given as well, the rule is set again below and the fixed range wins.
    if (o.noStretch) options.rule = PictureOptions::StretchRule::None;
    if (o.stretch.empty()) return options;
    const size_t colon = o.stretch.find(':');
    // stod stops at the first character it cannot use, so used must cover the whole text: "12x"
    // fails with used 2 of 3. Text without a number, or one out of range, makes it throw, and the
    // finite test refuses "inf" and "nan".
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
    // The missing colon is tested first, since colon + 1 would wrap to 0 for npos. "0:1:2" fails
    // because its second part is "1:2", and "5:5" because LOW must be below HIGH.
    if (colon == std::string::npos || !number(o.stretch.substr(0, colon), low) ||
        !number(o.stretch.substr(colon + 1), high) || !(low < high))
        throw UsageError("--stretch '" + o.stretch + "': give LOW:HIGH, two numbers with LOW below HIGH, e.g. 0:4095");
    options.rule = PictureOptions::StretchRule::Fixed;
    options.fixed = {low, high};
    return options;
}

namespace {

// The outputs an option acts on, and what it does there.
enum OutputSet : unsigned { kNpyOut = 1, kPngOut = 2, kTifOut = 4 };

// One row per option that matters for some output kinds only. outputs is a mask of OutputSet bits.
struct OutputOption {
    const char* name;
    unsigned outputs;
    const char* purpose;
    bool (*setFromDefault)(const ReadOptions&);  // a value other than the default, however it was set
};

// The values compared here must match the defaults in ReadOptions, or an untouched option would
// count as given. --overview-resampling must stay last, because refuseOptionsForOtherOutputs picks
// it by position.
constexpr OutputOption kOutputOptions[] = {
    {"--order", kNpyOut, "the memory order of a .npy", [](const ReadOptions& o) { return o.order != "F"; }},
    {"--byte-order", kNpyOut, "the byte order of a .npy's samples",
     [](const ReadOptions& o) { return o.byteOrder != "native"; }},
    {"--stretch", kPngOut, "how a .png shows its samples", [](const ReadOptions& o) { return !o.stretch.empty(); }},
    {"--no-stretch", kPngOut, "how a .png shows its samples", [](const ReadOptions& o) { return o.noStretch; }},
    {"--tile", kTifOut, "the GeoTIFF's tile side", [](const ReadOptions& o) { return o.tile != 512; }},
    {"--compress", kTifOut, "the GeoTIFF's compression", [](const ReadOptions& o) { return o.compress != "deflate"; }},
    {"--planar", kTifOut, "the GeoTIFF's band layout", [](const ReadOptions& o) { return o.planar; }},
    {"--cog", kTifOut, "a cloud-optimized GeoTIFF", [](const ReadOptions& o) { return o.cog; }},
    {"--overview-resampling", kTifOut, "how a COG's overviews are made",
     [](const ReadOptions& o) { return o.overviewResampling != "nearest"; }},
};

// Either sign is enough: a value that differs from the default, or the option's name in the given
// list.
bool optionGiven(const ReadOptions& o, const OutputOption& option)
{
    return option.setFromDefault(o) || std::find(o.given.begin(), o.given.end(), option.name) != o.given.end();
}

const char* outputName(OutputKind kind)
{
    return kind == OutputKind::Npy ? "a .npy" : kind == OutputKind::Png ? "a .png" : "a .tif";
}

unsigned outputBit(OutputKind kind)
{
    return kind == OutputKind::Npy ? kNpyOut : kind == OutputKind::Png ? kPngOut : kTifOut;
}

}  // namespace

void refuseOptionsForOtherOutputs(const ReadOptions& o, OutputKind kind)
{
    // A zero mask means the option has no effect on this kind. "--tile 512" with a .npy is refused
    // although 512 is the default: its name is in given, and 4 & 1 is 0.
    for (const OutputOption& option : kOutputOptions)
        if ((option.outputs & outputBit(kind)) == 0 && optionGiven(o, option))
            throw UsageError(std::string(option.name) + " does nothing for " + outputName(kind) + " output: it is " +
                             option.purpose);
    const OutputOption& resampling = kOutputOptions[std::size(kOutputOptions) - 1];
    if (kind == OutputKind::GeoTiff && !o.cog && optionGiven(o, resampling))
        throw UsageError("--overview-resampling does nothing without --cog: only a COG has overviews");
    // --sync is kept out of the table because it depends on the output being standard output and
    // not on its kind.
    const bool sync = o.sync || std::find(o.given.begin(), o.given.end(), "--sync") != o.given.end();
    if (sync && o.output == "-")
        throw UsageError("--sync does nothing for -o -: standard output is not a file to fsync");
}

namespace {

// The option combinations the tool refuses before any file is read; the
// band list (1-based in the text) as 0-based indices.
std::vector<size_t> checkedOptions(const ReadOptions& o, OutputKind kind)
{
    refuseOptionsForOtherOutputs(o, kind);
    // The size is tested first, as the later parts index up to bounds[3]. A box across the 180th
    // meridian, such as 170 -10 -170 10, is refused because WEST is not below EAST.
    if (!o.bounds.empty() &&
        (o.bounds.size() != 4 ||
         !std::all_of(o.bounds.begin(), o.bounds.end(), [](double v) { return std::isfinite(v); }) ||
         !(o.bounds[0] < o.bounds[2]) || !(o.bounds[1] < o.bounds[3])))
        throw UsageError(
            "--bounds takes WEST SOUTH EAST NORTH, four finite numbers with WEST < EAST and SOUTH < NORTH");
    const bool layoutMode = !o.layoutPath.empty();
    if (kind == OutputKind::GeoTiff && (layoutMode || o.applyLut))
        throw UsageError("a GeoTIFF is written from a NITF FILE's samples: no --layout or --apply-lut");
    if (!o.bands.empty() && layoutMode) throw UsageError("--bands chooses the bands of a NITF FILE's image");
    // A GeoTIFF's georeferencing and overviews are of the full resolution.
    if (o.reduce != 0 && (layoutMode || kind == OutputKind::GeoTiff))
        throw UsageError(
            "--reduce reads a JPEG 2000 image's lower resolution into a .npy or .png, not a GeoTIFF "
            "or a layout mode read");
    // The limit of one or three bands applies to a .png only; the other kinds take a list of any
    // length.
    std::vector<size_t> bands =
        o.bands.empty() ? std::vector<size_t>{} : parseBandList(o.bands, kind == OutputKind::Png);
    return bands;
}

// Layout mode: the module called with the JSON's inputs as they are.
void readLayoutMode(const ReadOptions& o, OutputKind kind, const std::vector<size_t>& bands,
                    const PictureOptions& pictureOptions)
{
    if (o.order != "F") throw UsageError("--order reads a NITF FILE's image; with --layout the .npy is in F order");
    ModuleOutput r = readFromLayout(o, kind);
    // The swap is made while r is still the module's output, before its storage is moved into the
    // ordered array. With "file" the bytes stay as they were returned.
    if (o.byteOrder == "native") velkor_embed::swapToNative(r);
    writeResult(velkor_embed::orderedArrayOf(std::move(r)), kind, o.output, bands, pictureOptions);
}

}  // namespace

// Settles the options first and then hands over to one of three readers: layout mode, SICD or a
// single image segment. The readers rely on the combinations refused here, so a new check on
// options belongs before the first hand-over.
void runRead(const ReadOptions& given)
{
    // A copy is needed because the parsed image number is stored in it.
    ReadOptions o = given;
    o.image = parseImageNumber(o.imageText);
    // The pool size is set before a reader can use the pool; 0 leaves the default.
    if (o.threads > 0) velkor_embed::setPoolThreads(static_cast<size_t>(o.threads));
    const OutputKind kind = outputKindOf(o.output);
    const std::vector<size_t> bands = checkedOptions(o, kind);
    if (o.output == "-") refuseBinaryToTerminal(o.force, "a .npy");
    setProgressQuiet(o.quiet);
    const PictureOptions pictureOptions = parsePictureOptions(o, kind);
    if ((o.complex || o.sicd) && (o.applyLut || kind == OutputKind::Png))
        throw UsageError("--complex and --sicd give complex samples, for .npy or .tif: no .png or --apply-lut");
    // This concerns a .npy only. A .png with --apply-lut may still use --bands to pick among the
    // tables' colours.
    if (o.applyLut && kind == OutputKind::Npy && (o.order != "F" || !o.bands.empty()))
        throw UsageError("--apply-lut writes every table's colours in F order: no --bands or --order with it");
    // Layout mode leaves before the check below, as o.file is not its input; readFromLayout
    // compares the output with the file the layout names.
    if (!o.layoutPath.empty()) return readLayoutMode(o, kind, bands, pictureOptions);
    refuseOutputOverInput(o.output, o.file);
    if (o.sicd) return readSicd(o, kind, bands);
    readNitfImage(o, kind, bands, pictureOptions);
}

}  // namespace velkor_cli
