// cli/arguments.h
//
// The command line: `velkor info` and `velkor read`, their options, the
// help text with an example for each, and the exit status of a usage error.
// Relies on: CLI11, cli/read_command.h.
#pragma once

#include <optional>
#include <string>

#include "cli/read_command.h"

namespace velkor_cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitReadFailure = 1;
inline constexpr int kExitUsage = 2;

struct InfoOptions {
    std::string file;
    bool json = false;
};

struct Command {
    enum { Info, Read } which = Info;
    InfoOptions info;
    ReadOptions read;
};

// The parsed command, or the exit status when parsing ended the run: 0 after
// --help, 2 after a usage error (the message already printed to stderr).
struct ParsedCommandLine {
    std::optional<Command> command;
    int exitStatus = kExitSuccess;
};

ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

}  // namespace velkor_cli
