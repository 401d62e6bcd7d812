// cli/arguments.cpp
//
// See arguments.h. Which options go together is declared to CLI11 (FILE or
// --layout, never both; the NITF options only with FILE, the layout options
// only with --layout), so a wrong mix is a usage error before anything runs.
#include "cli/arguments.h"

#include "embed/pool.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <iostream>
#include <vector>

namespace velkor_cli {
namespace {

// Turns argv into a Command or an exit status through a CLI11 parser with three subcommands.
// parseCommandLine owns the Command; the add functions bind its fields to options by reference, so
// CLI11 writes straight into it while parsing, and a callback of the subcommand used then sets
// `which`. unknownOptionMessage scans argv against the registered options before that parse, so
// the subcommands have to be added first. Rules that CLI11 cannot declare are checked in the
// callbacks, which throw ValidationError and so end in the same catch as CLI11's own errors.
constexpr const char* kToolExamples = R"(
Examples:
  velkor info examples/sample.ntf
  velkor read examples/sample.ntf -o sample.png
  velkor read examples/sample.ntf --rows 0:100 --cols ::2 -o window.npy
  velkor extract sicd.nitf --des 1 -o metadata.xml
Run 'velkor info --help', 'velkor read --help' and 'velkor extract --help' for the options of each.)";

constexpr const char* kInfoExamples = R"(
Examples:
  velkor info examples/sample.ntf
  velkor info scene.ntf --verbose
  velkor info scene.ntf --json > scene.json
  velkor info *.ntf --json > all.json

With several files and --json the output is one JSON array, one record per
file; a file that fails gives {"file": ..., "error": {"identifier": ...,
"message": ...}} and the exit status is 1 once the others are done.)";

constexpr const char* kExtractExamples = R"(
Examples:
  velkor extract scene.ntf --text 1 -o notes.txt
  velkor extract sicd.nitf --des 1 -o metadata.xml
  velkor extract sicd.nitf --des 1 -o - | less

The segment's data is written as stored, byte for byte; -o - writes it to
standard output (to a terminal only text, unless --force). Exit status: 0
success, 1 the extract failed (stderr: "identifier: message", nothing
written at OUT), 2 usage error.)";

// The exit statuses in these help texts are typed out, so a change to the kExit constants of
// arguments.h has to be repeated here and in the other footers.
constexpr const char* kReadExamples = R"(
--rows and --cols take Python's slices, 0-based: START:STOP:STEP reads
START up to but not including STOP; negative positions count from the end;
any part may be left empty; STEP is 1 or more. One position N reads that
row (or column) alone. A value starting with '-' is written --rows=-10:.
--bounds reads every pixel whose area meets the box (its edges moved into
the image's CRS by PROJ), clipped to the image, through the image's
geotransform, else its RPC model (at height 0), else its corner GCPs.

Examples:
  velkor read examples/sample.ntf -o sample.png
  velkor read scene.ntf --image 2 -o second.npy
  velkor read scene.ntf --rows 0:512 --cols ::2 -o window.npy
  velkor read scene.ntf --rows=-100: --cols=-100: -o corner.npy
  velkor read scene.ntf --rows 7 -o row7.npy
  velkor read scene.ntf --rows ::8 --cols ::8 -o overview.png
  velkor read scene.ntf --bands 4,3,2 -o false-colour.png
  velkor read scene.ntf --bands 3,1 --order bands -o two-bands.npy
  velkor read scene.ntf --bounds 14.99 41.54 15.01 41.55 -o area.tif
  velkor read scene.ntf --bounds 500100 4599800 500250 4599950 --bounds-crs EPSG:32633 -o area.npy
  velkor read --layout layout.json --region region.json --stored little -o raw.npy

layout.json holds the ten layout fields under their own names, e.g.
  {"filename": "raw.dat", "imageWidth": 100, "imageHeight": 70,
   "samplesPerPixel": 3, "bitsPerSample": 16, "planarConfiguration": "B",
   "offsetStart": 0, "tileWidth": 64, "tileHeight": 64, "pixelType": 1}
and region.json the rows, then the columns ("inf" is the last):
  [{"start": 0, "incr": 2, "stop": "inf"}, {"start": 10, "incr": 1, "stop": 59}]

Exit status: 0 success, 1 the read failed (stderr: "identifier: message",
nothing written at OUT), 2 usage error.)";

// The bound fields and the callback both refer to `command`, not to a copy, so it has to outlive
// app.parse.
void addInfo(CLI::App& app, Command& command)
{
    CLI::App* info = app.add_subcommand(
        "info",
        "Describe NITF files: markings, dates, footprint, image segments and whether they can be read, TREs "
        "and the other segments");
    // Bound to a vector, so FILE takes one name or many; required() makes none at all a usage
    // error.
    info->add_option("FILE", command.info.files, "NITF 2.1, NSIF 1.0 or NITF 2.0 files, e.g. scene.ntf")->required();
    info->add_flag("--json", command.info.json, "Print the same facts as JSON, e.g. velkor info scene.ntf --json");
    info->add_flag("--verbose", command.info.verbose,
                   "Also print raw TRE bytes and LUT tables, e.g. velkor info scene.ntf --verbose");
    info->footer(kInfoExamples);
    info->callback([&command] { command.which = Command::Info; });
}

// Declares the options first and the rules between them last, because needs and excludes take
// pointers to options that already exist. Fixed sets and ranges are checked by CLI11 as it parses;
// whatever depends on the image itself has to wait until the file is opened.
void addRead(CLI::App& app, Command& command)
{
    ReadOptions& o = command.read;
    CLI::App* read = app.add_subcommand("read", "Read one image segment, or a layout given as JSON, into .npy or .png");
    CLI::Option* file = read->add_option("FILE", o.file, "NITF file to read, e.g. scene.ntf");
    CLI::Option* image =
        read->add_option("--image", o.imageText, "Image segment to read, 1-based (default 1), e.g. --image 2");
    CLI::Option* rows = read->add_option("--rows", o.rows,
                                         "Rows START:STOP:STEP (STOP excluded) or one row N, e.g. --rows 0:512, "
                                         "--rows ::4 or --rows=-10: (default: every row)");
    CLI::Option* cols = read->add_option("--cols", o.cols,
                                         "Columns START:STOP:STEP (STOP excluded) or one column N, e.g. "
                                         "--cols 100::2 (default: every column)");
    // Takes exactly four values. Without allow_extra_args(false) the option would go on
    // collecting, and in `--bounds 14.99 41.54 15.01 41.55 scene.ntf` it would swallow the file
    // name that belongs to FILE.
    CLI::Option* bounds =
        read->add_option("--bounds", o.bounds,
                         "The pixels an area meets, WEST SOUTH EAST NORTH in --bounds-crs, instead of --rows and "
                         "--cols, e.g. --bounds 14.99 41.54 15.01 41.55")
            ->expected(4)
            ->allow_extra_args(false);
    CLI::Option* boundsCrs =
        read->add_option("--bounds-crs", o.boundsCrs,
                         "The CRS of --bounds, any PROJ takes (default EPSG:4326, longitude and latitude), e.g. "
                         "--bounds-crs EPSG:32633");
    CLI::Option* truncated = read->add_flag(
        "--allow-truncated", o.allowTruncated,
        "Read a file whose data is shorter than the blocks the read needs; the missing samples read as zeros");
    CLI::Option* lut =
        read->add_flag("--apply-lut", o.applyLut,
                       "Give the values of the image's lookup tables (three bands for RGB/LUT) instead of the samples, "
                       "e.g. --apply-lut -o colours.npy");
    CLI::Option* complex = read->add_flag(
        "--complex", o.complex,
        "Join band pairs (I and Q, or amplitude M and phase P) into complex samples, complex64 (complex128 from "
        "64-bit floats), for .npy and .tif; --bands then numbers pairs; a PVTYPE C image is always complex, e.g. "
        "--complex -o slc.npy");
    CLI::Option* sicd = read->add_flag("--sicd", o.sicd,
                                       "Read the file's SICD as one complex image, joined over the image segments it "
                                       "is split into, e.g. --sicd -o slc.npy");
    // --sicd joins the segments the SICD is split into, so a single segment number has no meaning
    // beside it. CLI11 records an exclusion on both options, so one call covers either order.
    sicd->excludes(image);
    CLI::Option* layout = read->add_option(
        "--layout", o.layoutPath, "JSON file of the ten layout fields, read as given, e.g. --layout layout.json");
    CLI::Option* region =
        read->add_option("--region", o.regionPath, "With --layout: JSON file of the region, e.g. --region region.json");
    read->add_option("--byte-order", o.byteOrder,
                     "Byte order of the .npy's 16-, 32- and 64-bit samples: native (default, the machine's) or "
                     "file (as stored, marked in the dtype), e.g. --byte-order file")
        ->check(CLI::IsMember({"native", "file"}));
    CLI::Option* stored =
        read->add_option("--stored", o.stored,
                         "With --layout: how the raw file stores its 16-, 32- and 64-bit samples, big (default) or "
                         "little, e.g. --stored little")
            ->check(CLI::IsMember({"big", "little"}));
    read->add_option("-o,--output", o.output,
                     "Output file, ending in .npy (the values), .png (a picture) or .tif/.tiff (a tiled GeoTIFF), any "
                     "case; - writes the .npy to "
                     "standard output, e.g. -o out.npy")
        ->required();
    read->add_option("--bands", o.bands,
                     "Bands to read, 1-based, in the order given (default: every band; for .png one band shown as "
                     "grey or three as red,green,blue, by default the first or the first three), e.g. --bands 3,1");
    read->add_option("--order", o.order,
                     "Memory order of the .npy: F (default; shape rows, cols, bands, Fortran order), C (the same "
                     "shape, pixel-interleaved) or bands (shape bands, rows, cols, C order), e.g. --order C")
        ->check(CLI::IsMember({"F", "C", "bands"}));
    // CLI::Range deduces one type from its two bounds, hence size_t(1) beside kMaxThreads. The 256
    // in the help is plain text and has to follow if that constant changes.
    read->add_option("--threads", o.threads,
                     "Module instances reading at once, 1 to 256 (default: $VELKOR_THREADS, else the usable "
                     "cores up to 8; 1 reads with one), e.g. --threads 4")
        ->check(CLI::Range(size_t(1), velkor_embed::kMaxThreads));
    // 0 to 32 is only an outer limit: how many levels an image has is not known before its file is
    // opened.
    read->add_option("--reduce", o.reduce,
                     "JPEG 2000 images: read the codestream's 1/2^K resolution, its wavelet lower resolution (not "
                     "every 2^K-th pixel, which --rows/--cols steps give); --rows and --cols count in it; info lists "
                     "the levels, e.g. --reduce 2")
        ->check(CLI::Range(0, 32));
    CLI::Option* stretch = read->add_option(
        "--stretch", o.stretch,
        "For .png: show every band's values LOW..HIGH as 0..255 (default for samples wider than 8 bits and floating "
        "point: the 2nd..98th percentile of each band), e.g. --stretch 0:4095");
    CLI::Option* noStretch = read->add_flag(
        "--no-stretch", o.noStretch,
        "For .png: show samples wider than 8 bits scaled from the full range of their stored depth, floating "
        "point from 0..1, e.g. --no-stretch");
    stretch->excludes(noStretch);
    read->add_flag("-q,--quiet", o.quiet, "Show no progress on a terminal's stderr, e.g. -q");
    // Only the range is checked here, so 100 gets through although it is no multiple of 16;
    // writeGeoTiffSource hands the value to checkTileSize later.
    read->add_option("--tile", o.tile, "GeoTIFF tile side, a multiple of 16 (default 512), e.g. --tile 256")
        ->check(CLI::Range(16, 4096));
    read->add_option("--compress", o.compress,
                     "GeoTIFF compression: none, deflate (default), zstd or lzw, e.g. --compress zstd")
        ->check(CLI::IsMember({"none", "deflate", "zstd", "lzw"}));
    read->add_flag("--planar", o.planar, "GeoTIFF with one plane per band (default: pixel-interleaved), e.g. --planar");
    read->add_flag("--cog", o.cog,
                   "Cloud-optimized GeoTIFF: overviews down to one tile, IFDs before the data, e.g. --cog");
    read->add_option("--overview-resampling", o.overviewResampling,
                     "COG overviews: nearest (default) or average of 2 x 2 pixels, or cubic over 8 x 8, e.g. "
                     "--overview-resampling cubic")
        ->check(CLI::IsMember({"nearest", "average", "cubic"}));
    read->add_flag("--sync", o.sync,
                   "fsync OUT before it is renamed into place and its folder after, e.g. --sync when OUT must "
                   "survive a power cut");
    read->add_flag("--force", o.force,
                   "With -o -: write the .npy even when standard output is a terminal (refused otherwise), e.g. "
                   "-o - --force");

    // Neither FILE nor --layout can be marked required, since either one will do. This rule
    // refuses both together, and the callback below refuses neither.
    file->excludes(layout);
    // Options in neither this list nor the layout list below, such as --bands, --order and
    // --threads, are accepted with FILE and with --layout alike.
    for (CLI::Option* nitfOnly : {image, rows, cols, truncated, lut, bounds, complex, sicd}) nitfOnly->needs(file);
    // --bounds sets both axes, so a slice on either would contradict it. excludes returns the
    // option it was called on, so both calls apply to --bounds.
    bounds->excludes(rows)->excludes(cols);
    boundsCrs->needs(bounds);
    for (CLI::Option* layoutOnly : {region, stored}) layoutOnly->needs(layout);
    read->footer(kReadExamples);
    // Runs during app.parse, after addRead has returned, so the option pointers are captured by
    // value; the app owns the options and keeps them alive.
    read->callback([&command, read, file, layout] {
        if (file->count() == 0 && layout->count() == 0)
            throw CLI::ValidationError("read", "give a NITF FILE or --layout LAYOUT.json");
        // Records the long names of the options that were used, in the order they are declared
        // above, each once. `read scene.ntf -o a.npy --rows 0:5` gives "--rows", "--output": the
        // short -o is stored under its long name, and FILE has no long name and is left out.
        for (const CLI::Option* option : read->get_options())
            if (option->count() > 0 && !option->get_lnames().empty())
                command.read.given.push_back("--" + option->get_lnames().front());
        command.which = Command::Read;
    });
}

// Works as addRead does: --text and --des exclude each other, and the callback catches the case
// where neither is given.
void addExtract(CLI::App& app, Command& command)
{
    ExtractOptions& o = command.extract;
    CLI::App* extract = app.add_subcommand("extract", "Write the data of a text segment or a DES as stored");
    extract->add_option("FILE", o.file, "NITF file, e.g. scene.ntf")->required();
    // A file holds at most 999 of each (NUMT and NUMDES have three digits).
    CLI::Option* text =
        extract->add_option("--text", o.text, "Text segment to write, 1-based (1 to 999), e.g. --text 1")
            ->check(CLI::Range(1, 999));
    CLI::Option* des =
        extract->add_option("--des", o.des, "Data extension segment to write, 1-based (1 to 999), e.g. --des 1")
            ->check(CLI::Range(1, 999));
    extract
        ->add_option("-o,--output", o.output, "Output file; - writes the data to standard output, e.g. -o metadata.xml")
        ->required();
    CLI::Option* sync =
        extract->add_flag("--sync", o.sync, "fsync OUT before it is renamed into place and its folder after");
    extract->add_flag("--force", o.force,
                      "With -o -: write data that is not text even when standard output is a terminal (refused "
                      "otherwise), e.g. -o - --force");
    text->excludes(des);
    extract->footer(kExtractExamples);
    extract->callback([&command, text, des, sync] {
        if (text->count() == 0 && des->count() == 0) throw CLI::ValidationError("extract", "give --text N or --des N");
        // This depends on the value of -o and not just on its presence, so excludes could not
        // express it.
        if (sync->count() > 0 && command.extract.output == "-")
            throw CLI::ValidationError("--sync", "does nothing for -o -: standard output is not a file to fsync");
        command.which = Command::Extract;
    });
}

// Levenshtein distance kept in a single row: after pass i, row[j] is the number of insertions,
// deletions and replacements that turn the first i characters of `a` into the first j of `b`. Two
// swapped letters count as two edits, so "rwos" is 2 from "rows". An empty string gives the length
// of the other.
size_t editDistance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous row's value at j - 1, which the loop has already overwritten by the
        // time it is needed.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before row[j] is replaced, to become the diagonal of the next column.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// An option the subcommand does not know, named with the nearest it does:
// "unknown option '--rwos' (did you mean --rows?)". Empty when all are known.
std::string unknownOptionMessage(CLI::App& app, int argc, const char* const* argv)
{
    // Null until an argument names a subcommand. Options ahead of it, such as --version, belong to
    // the app and are left to app.parse.
    CLI::App* sub = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // After a bare "--" arguments are positional, so a file name may begin with dashes.
        if (arg == "--") break;
        if (!sub) {
            // The names are compared first because get_subcommand throws for one it does not know.
            // A new subcommand has to be added to this test too, or its options are not scanned.
            if (arg == "info" || arg == "read" || arg == "extract") sub = app.get_subcommand(arg);
            continue;
        }
        // Values, file names and short options such as -o are left to app.parse.
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) continue;
        // Cuts off a value joined with '='. In "--rows=-10:" the sign is at 6, so 4 characters,
        // "rows", are taken. With no '=' the count is npos - 2, which substr shortens to the end
        // of the string.
        const std::string name = arg.substr(2, arg.find('=') - 2);
        std::string nearest;
        size_t best = SIZE_MAX;
        bool known = name == "help";
        for (const CLI::Option* option : sub->get_options())
            for (const std::string& candidate : option->get_lnames()) {
                if (candidate == name) known = true;
                const size_t d = editDistance(name, candidate);
                // Strictly less, so of equally near names the one declared first is suggested.
                if (d < best) best = d, nearest = candidate;
            }
        // Beyond 3 edits a suggestion would be noise, so the message goes without one. "--colour"
        // is exactly 3 from "cols", one letter replaced and two dropped, and still gets it.
        if (!known)
            return "unknown option '--" + name + "'" + (best <= 3 ? " (did you mean --" + nearest + "?)" : "") +
                   "; run 'velkor " + sub->get_name() + " --help' for the options";
    }
    return {};
}

}  // namespace

ParsedCommandLine parseCommandLine(int argc, const char* const* argv)
{
    // Outlives the parse because the options bound below write into it.
    Command command;
    CLI::App app{"velkor: read the raw pixels of uncompressed NITF image segments"};
    app.name("velkor");
    app.set_version_flag("--version", VELKOR_VERSION, "Print the version of velkor and exit");
    // Exactly one subcommand: `velkor` alone is a usage error.
    app.require_subcommand(1);
    app.footer(kToolExamples);
    addInfo(app, command);
    addRead(app, command);
    addExtract(app, command);
    // Comes before app.parse so that a misspelt option is reported with a suggestion instead of
    // CLI11's own message.
    if (const std::string unknown = unknownOptionMessage(app, argc, argv); !unknown.empty()) {
        std::cerr << "velkor: " << unknown << '\n';
        return {std::nullopt, kExitUsage};
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version also arrive here as exceptions. app.exit prints the text or the
        // error and returns 0 for those two; CLI11's various nonzero codes all become kExitUsage.
        const int status = app.exit(e);
        return {std::nullopt, status == 0 ? kExitSuccess : kExitUsage};
    }
    return {command, kExitSuccess};
}

}  // namespace velkor_cli
