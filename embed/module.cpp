// embed/module.cpp
//
// See module.h. VELKOR_BUILD_MODULE_PATH is set by the build. Loaded
// modules live in a map that is never destroyed, so a module stays loaded
// until the process ends, even while static destructors still call it.
#include "embed/module.h"

#include "host/error_identifiers.h"

#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#ifndef VELKOR_BUILD_MODULE_PATH
#define VELKOR_BUILD_MODULE_PATH ""
#endif

namespace velkor_embed {
namespace {

struct Registry {
    std::mutex mutex;
    std::string chosenPath;
    const hz::Module* loaded = nullptr;
    std::string loadedPath;
    std::map<std::string, hz::Module> byPath;
};

void lockRegistryBeforeFork();
void unlockRegistryAfterFork();

Registry& registry()
{
    static Registry* r = [] {
        auto* made = new Registry;  // never destroyed: see the file comment
        // A fork waits for a module being loaded (the lock is held across the
        // load), so a child never finds the lock held by a thread it lacks.
        // Registered after the runtime's own handlers, so it runs before them.
        pthread_atfork(lockRegistryBeforeFork, unlockRegistryAfterFork, unlockRegistryAfterFork);
        return made;
    }();
    return *r;
}

void lockRegistryBeforeFork() { registry().mutex.lock(); }
void unlockRegistryAfterFork() { registry().mutex.unlock(); }

const hz::Module& loadLocked(Registry& r, const std::string& path)
{
    auto found = r.byPath.find(path);
    if (found == r.byPath.end()) found = r.byPath.emplace(path, hz::Module::load(path)).first;
    return found->second;
}

}  // namespace

std::vector<std::string> installedFileCandidates(const char* environment, const std::string& fileName,
                                                 const std::string& buildPath)
{
    namespace fs = std::filesystem;
    std::vector<std::string> candidates;
    if (const char* env = std::getenv(environment); env && *env) candidates.emplace_back(env);
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path dir = exe.parent_path();
        candidates.push_back((dir / fileName).string());
        candidates.push_back((dir / "../lib" / fileName).lexically_normal().string());
        candidates.push_back((dir / "../lib/velkor" / fileName).lexically_normal().string());
    }
    if (!buildPath.empty()) candidates.push_back(buildPath);
    return candidates;
}

std::vector<std::string> moduleCandidates()
{
    return installedFileCandidates("VELKOR_MODULE", "velkor.so", VELKOR_BUILD_MODULE_PATH);
}

std::string locateInstalledFile(const char* environment, const std::string& fileName, const std::string& buildPath,
                                const char* identifier, const std::string& what)
{
    namespace fs = std::filesystem;
    if (const char* named = std::getenv(environment); named && *named) {
        // The user chose this copy: loading another one in its place would hide the mistake.
        std::error_code ec;
        const fs::file_status status = fs::status(named, ec);
        if (fs::is_regular_file(status)) return named;
        const std::string why = !fs::exists(status)        ? "which does not exist"
                                : fs::is_directory(status) ? "which is a folder"
                                                           : "which is not a regular file";
        throw hz::Error(identifier, std::string(environment) + " names " + named + ", " + why + ": set it to the " +
                                        what + " or unset it to use the installed copy");
    }
    std::string looked;
    for (const std::string& c : installedFileCandidates(environment, fileName, buildPath)) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) return c;
        looked += (looked.empty() ? "" : ", ") + c;
    }
    throw hz::Error(identifier,
                    "the " + what + " was not found (looked at " + looked + "; set " + environment + " to its path)");
}

std::string locateModule()
{
    return locateInstalledFile("VELKOR_MODULE", "velkor.so", VELKOR_BUILD_MODULE_PATH, error_id::hzModuleLoad,
                               "module velkor.so");
}

void setModulePath(const std::string& path)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.loaded) r.chosenPath = path;
}

const hz::Module& loadedModule()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.loaded) {
        const std::string path = r.chosenPath.empty() ? locateModule() : r.chosenPath;
        r.loaded = &loadLocked(r, path);
        r.loadedPath = path;
    }
    return *r.loaded;
}

std::string loadedModulePath()
{
    loadedModule();
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.loadedPath;
}

const hz::Module& moduleAt(const std::string& path)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return loadLocked(r, path);
}

}  // namespace velkor_embed
