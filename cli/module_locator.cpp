// cli/module_locator.cpp
//
// See module_locator.h. VELKOR_BUILD_MODULE_PATH is set by the build.
// Relies on: the standard library, Linux's /proc/self/exe, cli/cli_error.h.
#include "cli/module_locator.h"

#include <cstdlib>
#include <filesystem>

#include "cli/cli_error.h"

#ifndef VELKOR_BUILD_MODULE_PATH
#define VELKOR_BUILD_MODULE_PATH ""
#endif

namespace velkor_cli {

std::vector<std::string> moduleCandidates()
{
    namespace fs = std::filesystem;
    std::vector<std::string> candidates;
    // A variable set to the empty string counts as unset, so it adds no empty path to the list.
    if (const char* env = std::getenv("VELKOR_MODULE"); env && *env) candidates.emplace_back(env);
    std::error_code ec;
    // The error_code overload reports failure without throwing; the candidates near the executable
    // are then left out and the others still stand.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path dir = exe.parent_path();
        candidates.push_back((dir / "velkor.so").string());
        // The `..` is folded as text, without looking at the disk: /opt/bin/../lib/velkor.so
        // becomes /opt/lib/velkor.so.
        candidates.push_back((dir / "../lib/velkor.so").lexically_normal().string());
        candidates.push_back((dir / "../lib/velkor/velkor.so").lexically_normal().string());
    }
    if (*VELKOR_BUILD_MODULE_PATH) candidates.emplace_back(VELKOR_BUILD_MODULE_PATH);
    return candidates;
}

std::string locateModule()
{
    const std::vector<std::string> candidates = moduleCandidates();
    std::string looked;
    for (const std::string& c : candidates) {
        std::error_code ec;
        // A candidate that cannot be examined counts as absent, so a wrong VELKOR_MODULE does not
        // end the search but falls through to the next place.
        if (std::filesystem::is_regular_file(c, ec)) return c;
        looked += (looked.empty() ? "" : ", ") + c;
    }
    throw Failure("hz:moduleLoad", "the module velkor.so was not found (looked at " + looked +
                                       "; set VELKOR_MODULE to its path)");
}

}  // namespace velkor_cli
