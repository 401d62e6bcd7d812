// cli/output_file.h
//
// The tool's checks of `-o OUT` against its input and of `-o -` against a
// terminal; the atomic output file itself, which every writer of the tool and of Python uses, is
// files/output_file.h.
// A reader would get wrong: the check looks at what OUT names now, so OUT
// that does not exist yet passes, and a link to the input does not.
#pragma once

#include <string>

namespace velkor_cli {

// Failure "cli:outputIsInput" when `destination` already names the file
// `input` names (the same name, a hard link or a symbolic link to it):
// the read would replace its own input. Nothing is checked when either
// does not exist.
void refuseOutputOverInput(const std::string& destination, const std::string& input);

// UsageError when standard output is a terminal and `force` is false:
// `what` (binary bytes) would fill the screen with garbage and may hold
// the terminal's control sequences.
void refuseBinaryToTerminal(bool force, const std::string& what);

}  // namespace velkor_cli
