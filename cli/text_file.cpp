// cli/text_file.cpp
//
// See text_file.h. The size is checked at the fstat and again while
// reading (the file may grow after the fstat): never more than the limit
// plus one byte is read.
#include "cli/text_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cli/cli_error.h"
#include "nitf/byte_source.h"

namespace velkor_cli {
namespace {

std::string tooLarge(const std::string& path, const std::string& what)
{
    return what + " '" + path + "' is larger than " + std::to_string(kTextFileLimit >> 20) +
           " MiB, the most a layout or region file may hold";
}

}  // namespace

std::string readTextFile(const std::string& path, const std::string& what)
{
    const nitf::RegularFile f = nitf::openRegularFile(path);
    if (f.refusal == nitf::RegularFile::Directory) throw UsageError(what + " '" + path + "' is a directory");
    if (f.refusal == nitf::RegularFile::NotRegular) throw UsageError(what + " '" + path + "' is not a regular file");
    if (f.refusal != nitf::RegularFile::None) throw UsageError(what + " '" + path + "' cannot be opened");
    if (f.size > kTextFileLimit) {
        close(f.fd);
        throw UsageError(tooLarge(path, what));
    }
    // The buffer starts one byte larger than the size seen at the open, so an unchanged file ends
    // without growing it. A 300-byte file gets 301 bytes: the first read can take all 300, and the
    // next one asks for the spare byte and returns 0. The spare also keeps the request nonzero for
    // an empty file.
    std::string text(static_cast<size_t>(f.size) + 1, '\0');
    size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            // A full buffer of kTextFileLimit + 1 bytes already proves the file is too large, so
            // reading stops. Below that the buffer doubles, capped at this same size.
            if (text.size() > kTextFileLimit) break;
            text.resize(std::min<size_t>(text.size() * 2, kTextFileLimit + 1));
        }
        const ssize_t n = ::read(f.fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(f.fd);
            throw UsageError(what + " '" + path + "' cannot be read");
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(f.fd);
    // Exactly kTextFileLimit bytes pass; one more fails, which catches growth since the open.
    if (got > kTextFileLimit) throw UsageError(tooLarge(path, what));
    text.resize(got);
    return text;
}

}  // namespace velkor_cli
