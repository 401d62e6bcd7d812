// cli/arguments.h
//
// The command line: `velkor info`, `velkor read` and `velkor extract`, their
// options, the help text with an example for each, and the exit status of a
// usage error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/extract_command.h"
#include "cli/read_command.h"

namespace velkor_cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitReadFailure = 1;
inline constexpr int kExitUsage = 2;

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
    bool verbose = false;  // the text page also shows raw TRE bytes and LUT tables
};

struct Command {
    enum { Info, Read, Extract } which = Info;
    InfoOptions info;
    ReadOptions read;
    ExtractOptions extract;
};

// The parsed command, or the exit status when parsing ended the run: 0 after
// --help, 2 after a usage error (the message already printed to stderr).
struct ParsedCommandLine {
    std::optional<Command> command;
    int exitStatus = kExitSuccess;
};

ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

}  // namespace velkor_cli
