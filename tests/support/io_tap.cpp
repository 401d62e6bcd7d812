// tests/support/io_tap.cpp
//
// The wrappers themselves. They live in a shared library so the test and
// the wrapped module see one recorder.
#include "tests/support/io_tap.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>

// The wrapped module's calls arrive at __wrap_*; this library itself is
// linked without wrapping, so its own calls reach the C library.

namespace iotap {
namespace {
Fault fault;
long counts[3];

int kindIndex(char op) { return op == 'o' ? 0 : op == 's' ? 1 : 2; }

// True when this call is the one the fault names.
bool strikes(char op)
{
    const long n = counts[kindIndex(op)]++;
    return fault.op == op && n == fault.index;
}
}  // namespace

std::vector<Event>& events()
{
    static std::vector<Event> recorded;
    return recorded;
}

void reset(Fault f)
{
    events().clear();
    fault = f;
    counts[0] = counts[1] = counts[2] = 0;
}

}  // namespace iotap

extern "C" {

FILE* __wrap_fdopen(int fd, const char* mode)
{
    iotap::events().push_back({'o', 0, 0, 0});
    if (iotap::strikes('o')) {
        errno = EIO;
        return nullptr;
    }
    return fdopen(fd, mode);
}

int __wrap_fseeko(FILE* stream, off_t offset, int whence)
{
    iotap::events().push_back({'s', static_cast<uint64_t>(offset), 0, 0});
    if (iotap::strikes('s')) {
        errno = EIO;
        return -1;
    }
    return fseeko(stream, offset, whence);
}

size_t __wrap_fread(void* buffer, size_t size, size_t count, FILE* stream)
{
    const uint64_t at = static_cast<uint64_t>(ftello(stream));
    size_t got;
    if (iotap::strikes('r')) {
        got = iotap::fault.shortRead ? std::fread(buffer, size, count / 2, stream) : 0;
    } else {
        got = std::fread(buffer, size, count, stream);
    }
    iotap::events().push_back({'r', at, uint64_t(size) * count, uint64_t(size) * got});
    return got;
}
}
