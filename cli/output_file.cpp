// cli/output_file.cpp
//
// See output_file.h.
#include "cli/output_file.h"

#include "host/error_identifiers.h"

#include <sys/stat.h>
#include <unistd.h>

#include "cli/cli_error.h"

namespace velkor_cli {

void refuseOutputOverInput(const std::string& destination, const std::string& input)
{
    struct stat out, in;
    // stat follows symbolic links, so a link is judged by its target; if either call fails, the
    // check ends without refusing.
    if (stat(destination.c_str(), &out) != 0 || stat(input.c_str(), &in) != 0) return;
    // Inode numbers are unique only within one device: inode 12 on two file systems is two files,
    // so both fields must match.
    if (out.st_dev != in.st_dev || out.st_ino != in.st_ino) return;
    throw Failure(error_id::cliOutputIsInput,
                  "-o '" + destination + "' is the input file '" + input +
                      "' (the same file, or a link to it): write the output under another name");
}

void refuseBinaryToTerminal(bool force, const std::string& what)
{
    // This looks only at descriptor 1, not at the destination, so it has meaning only when the
    // output is `-`.
    if (force || isatty(STDOUT_FILENO) != 1) return;
    throw UsageError("-o - would write " + what +
                     "'s binary bytes to a terminal: redirect standard output to a file or a program "
                     "(> OUT, | PROGRAM), or give --force");
}

}  // namespace velkor_cli
