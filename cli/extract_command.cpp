// cli/extract_command.cpp
//
// See extract_command.h. The data is copied in bounded pieces, so a DES of
// gigabytes needs no more memory than one piece; every piece is checked to
// have come back whole, so a file cut after its headers were read is an
// error, never a short OUT reported as success.
#include "cli/extract_command.h"

#include "host/error_identifiers.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "cli/cli_error.h"
#include "cli/output_file.h"
#include "files/output_file.h"
#include "nitf/byte_source.h"
#include "nitf/error.h"
#include "nitf/header.h"

namespace velkor_cli {
namespace {

constexpr uint64_t kPiece = uint64_t{1} << 20;

const nitf::OtherSegmentHeader& segmentOf(const nitf::NitfFile& file, nitf::SegmentKind kind, int number,
                                          const char* what)
{
    int count = 0;
    for (const nitf::OtherSegmentHeader& s : file.segments)
        if (s.kind == kind && ++count == number) return s;
    throw nitf::Error(error_id::nitfSegmentNumber, std::string("there is no ") + what + " segment " +
                                                       std::to_string(number) + ": the file has " +
                                                       std::to_string(count));
}

// Text a terminal shows as it is: no control byte but tab, newline and
// carriage return (bytes from 0x80 are UTF-8's).
bool isText(const std::vector<uint8_t>& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(),
                       [](uint8_t b) { return (b >= 0x20 && b != 0x7F) || b == '\t' || b == '\n' || b == '\r'; });
}

}  // namespace

void runExtract(const ExtractOptions& o)
{
    const bool text = o.text != 0;
    const char* what = text ? "text" : "DES";
    const nitf::FileSource source(o.file);
    const nitf::NitfFile file = nitf::parseNitf(source);
    const nitf::OtherSegmentHeader& s =
        segmentOf(file, text ? nitf::SegmentKind::Text : nitf::SegmentKind::Des, text ? o.text : o.des, what);
    if (s.missingDataBytes != 0)
        throw nitf::Error(error_id::nitfTruncated, std::string(what) + " segment " + std::to_string(s.number) +
                                                       ": its " + std::to_string(s.dataLength) +
                                                       " bytes of data from offset " + std::to_string(s.dataOffset) +
                                                       " run " + std::to_string(s.missingDataBytes) +
                                                       " bytes past the end of the file, which is " +
                                                       std::to_string(file.fileSize) + " bytes long");
    const auto eachPiece = [&](const auto& take) {
        for (uint64_t done = 0; done < s.dataLength;) {
            const uint64_t count = std::min(kPiece, s.dataLength - done);
            take(source.read(s.dataOffset + done, count));
            done += count;
        }
    };
    if (o.output == "-") {
        if (!o.force && isatty(STDOUT_FILENO) == 1) {
            bool text = true;
            eachPiece([&](const std::vector<uint8_t>& bytes) { text = text && isText(bytes); });
            if (!text) refuseBinaryToTerminal(false, std::string("the ") + what + " segment");
        }
        // Standard output: no file to discard, so a failure leaves the stream cut short.
        eachPiece([](const std::vector<uint8_t>& bytes) {
            std::cout.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        });
        std::cout.flush();
        if (!std::cout) throw Failure(error_id::cliStdout, "standard output could not be written");
        return;
    }
    refuseOutputOverInput(o.output, o.file);
    velkor_files::OutputFile out(o.output);
    eachPiece([&](const std::vector<uint8_t>& bytes) { out.write(bytes.data(), bytes.size()); });
    out.commit();
}

}  // namespace velkor_cli
