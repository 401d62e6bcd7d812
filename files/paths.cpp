// files/paths.cpp
//
// See paths.h.
#include "files/paths.h"

namespace velkor_files {

// Cuts the text at its last slash; the result is never empty.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // Here substr(0, 0) would give an empty name instead of the root.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace velkor_files
