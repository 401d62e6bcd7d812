// cli/cli_error.h
//
// The two ways the tool fails. A UsageError is a command line, argument or
// input file the tool cannot even begin with (exit status 2). A Failure is a
// read or write that went wrong once it had begun (exit status 1), carried
// under an identifier in the same "family:name" form as the module's, the
// host's and the header reader's, so stderr always reads "identifier: message".
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "host/identified_error.h"

namespace velkor_cli {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
    UsageError(const std::string& message, std::string id) : std::runtime_error(message), identifier(std::move(id)) {}
    std::string identifier;  // empty but for an input past the caps of a host tree (embed/host_tree.h)
};

struct Failure : velkor::IdentifiedError {
    using IdentifiedError::IdentifiedError;
};

}  // namespace velkor_cli
