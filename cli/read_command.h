// cli/read_command.h
//
// `velkor read`: one image segment of a NITF file (the header reader gives
// the layout), or any layout given as JSON, read by the module into an .npy
// or .png file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/picture.h"
#include "cli/region_text.h"
#include "embed/segment_read.h"
#include "nitf/header.h"

namespace velkor_cli {

struct ReadOptions {
    // NITF mode
    std::string file;
    std::string imageText;   // --image as given; empty: 1
    int image = 1;           // 1-based, from imageText
    std::string rows, cols;  // FIRST[:LAST[:STEP]]; empty: every row / column
    bool allowTruncated = false;
    bool applyLut = false;  // the LUTs' values (embed/lut.h) instead of the samples
    bool complex = false;   // band pairs joined into complex samples (embed/complex_read.h)
    bool sicd = false;      // the file's SICD, joined over its image segments (complex)
    // layout mode
    std::string layoutPath;  // not empty: layout mode
    std::string regionPath;
    std::string stored = "big";  // how the raw file stores 16-, 32- and 64-bit samples
    // both
    std::string byteOrder = "native";  // "native": the machine's order; "file": as stored
    std::string output;                // ends in .npy or .png (any case), or "-" for a .npy on stdout
    std::string bands;                 // 1-based, in the order given; PNG: one (grey) or three (RGB)
    std::string order = "F";           // .npy memory order: F, C or bands
    bool sync = false;                 // fsync OUT and its folder at the commit
    // Tests: runs after each module call of a NITF read (each stripe of a
    // striped one), before the file is checked against its headers.
    std::function<void()> afterModuleCall;
    std::string stretch;     // PNG: LOW:HIGH for every band; empty: the percentiles
    bool noStretch = false;  // PNG: wide samples scaled from their depth's full range
    bool quiet = false;      // no progress on stderr
    int threads = 0;         // module instances read at once; 0: the pool's default
    int reduce = 0;          // JPEG 2000: resolution levels dropped
    // GeoTIFF (.tif, .tiff)
    int tile = 512;
    std::string compress = "deflate";
    bool planar = false;
    bool cog = false;
    std::string overviewResampling = "nearest";
    bool force = false;                   // -o - writes the .npy even when standard output is a terminal
    std::vector<double> bounds;           // --bounds WEST SOUTH EAST NORTH; empty: --rows / --cols
    std::string boundsCrs = "EPSG:4326";  // the CRS of --bounds
    // The options named on the command line ("--order", ...), so that one
    // given with its default value is still refused where it does nothing.
    std::vector<std::string> given;
};

enum class OutputKind { Npy, Png, GeoTiff };

// The --image text: a whole number from 1; UsageError otherwise.
int parseImageNumber(const std::string& text);

// The kind the output's name asks for (any case; "-" is a .npy on standard
// output); UsageError for any other ending.
OutputKind outputKindOf(const std::string& path);

// The --bands list, 1-based in the text, 0-based in the result, each at
// least 1; for a picture (`forPicture`) one or three bands. UsageError otherwise.
std::vector<size_t> parseBandList(const std::string& text, bool forPicture = true);

// UsageError naming the option and what it is for when an option given
// does nothing for the output `kind` (--order with a .png, --compress with a
// .npy, --overview-resampling without --cog, --sync with standard output).
void refuseOptionsForOtherOutputs(const ReadOptions& o, OutputKind kind);

// --stretch LOW:HIGH and --no-stretch; UsageError when malformed or given
// for a .npy.
PictureOptions parsePictureOptions(const ReadOptions& o, OutputKind kind);

// How far into the file a read of the region reaches (embed/inputs.h).
using velkor_embed::neededDataBytes;

// The region's bytes checked against the file's length (embed/segment_read.h).
using velkor_embed::checkRegionPresent;

// Runs the read. Throws UsageError, Failure, nitf::Error or hz::Error; on
// any of them nothing is left at o.output.
void runRead(const ReadOptions& o);

}  // namespace velkor_cli
