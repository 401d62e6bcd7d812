// cli/cli_error.h
//
// The two ways the tool fails. A UsageError is a command line, argument or
// input file the tool cannot even begin with (exit status 2). A Failure is a
// read or write that went wrong once it had begun (exit status 1), carried
// under an identifier in the same "family:name" form as the module's, the
// host's and the header reader's, so stderr always reads "identifier: message".
// Relies on: the standard library only.
#pragma once

#include <stdexcept>
#include <string>

namespace velkor_cli {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Failure : std::runtime_error {
    Failure(std::string id, const std::string& message)
        : std::runtime_error(message), identifier(std::move(id)) {}
    std::string identifier;
};

}  // namespace velkor_cli
