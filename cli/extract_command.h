// cli/extract_command.h
//
// `velkor extract FILE --text N | --des N -o OUT`: the data of one text
// segment or data extension segment (a SICD file's XML metadata is a DES),
// written to OUT byte for byte as the file stores it, through the same
// all-or-nothing output file as `read`, or to standard output with -o -.
// A reader would get wrong: to a terminal, -o - writes only text (no
// control bytes but tab, newline and carriage return) unless forced; to a
// pipe or a file it writes any data. Segments are numbered from 1 within their kind
// (text 1 is the first text segment, whatever comes before it), as --image is.
#pragma once

#include <cstdint>
#include <string>

namespace velkor_cli {

struct ExtractOptions {
    std::string file;
    int text = 0;  // 1-based; 0 when not asked for
    int des = 0;
    std::string output;  // "-": standard output
    bool sync = false;
    bool force = false;  // -o - writes data that is not text even to a terminal
};

// Throws nitf:segmentNumber when the file has no such segment, nitf:truncated
// (naming the shortfall) when its data runs past the end of the file, and
// the output file's and the header reader's errors.
void runExtract(const ExtractOptions& options);

}  // namespace velkor_cli
