// runtime/private_copy.cpp
//
// Loading a private instance of a module: the shared object is copied into
// an anonymous in-memory file and that file is opened with local symbols.
// The dynamic loader tells loaded objects apart by name and by file
// identity, so each copy is a separate object with its own global state
// (the module's one input file among it), while its undefined hz* symbols
// still bind to the one host runtime already loaded in the process (a
// separate link namespace would load a second runtime, with its own
// allocation records, and so is not used).
// A reader would get wrong: the in-memory file stays open as long as the
// copy is loaded; closing it would let a later copy reuse the same
// /proc/self/fd/N name, and the loader would hand back the earlier copy.
#include <dlfcn.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include "host/error_identifiers.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/internal.h"

namespace hz::detail {
namespace {

bool copyFile(int from, int to)
{
    std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
        const ssize_t n = read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(to, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

}  // namespace

PrivateCopy loadPrivateCopy(const std::string& path)
{
    const int source = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) throw Error(error_id::hzModuleLoad, "cannot load module '" + path + "': " + std::strerror(errno));
    const int copy = memfd_create("velkor-module-instance", MFD_CLOEXEC);
    if (copy < 0) {
        const int why = errno;
        close(source);
        throw Error(error_id::hzModuleLoad, "cannot copy module '" + path + "' into memory: " + std::strerror(why));
    }
    const bool copied = copyFile(source, copy);
    const int why = errno;
    close(source);
    if (!copied) {
        close(copy);
        throw Error(error_id::hzModuleLoad, "cannot copy module '" + path + "' into memory: " + std::strerror(why));
    }
    const std::string name = "/proc/self/fd/" + std::to_string(copy);
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        close(copy);
        throw Error(error_id::hzModuleLoad,
                    "cannot load a private instance of module '" + path + "': " + (reason ? reason : "unknown reason"));
    }
    return {handle, copy};
}

}  // namespace hz::detail
