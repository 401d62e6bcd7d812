// cli/output_file.cpp
//
// See output_file.h. mkstemp makes the file 0600; before the rename it is
// given the mode an ordinary new file would have (0666 less the umask).
// Relies on: POSIX, cli/cli_error.h.
#include "cli/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/cli_error.h"

namespace velkor_cli {
namespace {

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

mode_t newFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(std::string destination) : destination_(std::move(destination))
{
    std::string pattern = folderOf(destination_) + "/.velkor-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        throw Failure("cli:outputFile", "cannot create a file in '" + folderOf(destination_) +
                                            "' to write '" + destination_ + "': " + std::strerror(errno));
    temporary_ = name.data();
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        close(fd);
        fail("cannot open the temporary file");
    }
}

OutputFile::~OutputFile()
{
    if (committed_) return;
    if (stream_) std::fclose(stream_);
    unlink(temporary_.c_str());
}

void OutputFile::fail(const std::string& what)
{
    const std::string reason = std::strerror(errno);
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    unlink(temporary_.c_str());
    committed_ = true;  // nothing left for the destructor
    throw Failure("cli:outputFile", "writing '" + destination_ + "': " + what + ": " + reason);
}

void OutputFile::write(const void* data, size_t bytes)
{
    if (bytes != 0 && std::fwrite(data, 1, bytes, stream_) != bytes) fail("short write");
}

void OutputFile::commit()
{
    if (std::fflush(stream_) != 0) fail("flush failed");
    if (fchmod(fileno(stream_), newFileMode()) != 0) fail("cannot set the file mode");
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0) fail("close failed");
    // The finished file replaces the old one by an unlink and a rename, not
    // by a rename over it: ext4 starts writing back (and waits on block
    // allocation for) a file renamed over another, which costs more than the
    // whole read of a large output. Only a complete file ever gets here.
    if (unlink(destination_.c_str()) != 0 && errno != ENOENT) fail("cannot replace the existing file");
    if (std::rename(temporary_.c_str(), destination_.c_str()) != 0) fail("cannot rename the finished file into place");
    committed_ = true;
}

}  // namespace velkor_cli
