// geo/geo_library.cpp
//
// See geo_library.h: finding and loading velkor_geo.so for the tool.
// VELKOR_BUILD_GEO_LIBRARY_PATH is set by the build. The library is loaded
// with RTLD_NOW, so a symbol it lacks fails the load here, with its name,
// rather than a later call; it is never unloaded.
// A reader would get wrong: a failed load is not remembered; the next call
// looks and tries again, as the module's loader does.
#include "geo/geo_library.h"

#include "host/error_identifiers.h"

#include <dlfcn.h>

#include <mutex>

#include "embed/module.h"
#include "runtime/host_runtime.h"

#ifndef VELKOR_BUILD_GEO_LIBRARY_PATH
#define VELKOR_BUILD_GEO_LIBRARY_PATH ""
#endif

namespace velkor_embed {
namespace {

constexpr const char* kIdentifier = error_id::geoLibrary;

std::string locateGeoLibrary()
{
    return locateInstalledFile("VELKOR_GEO_LIBRARY", "velkor_geo.so", VELKOR_BUILD_GEO_LIBRARY_PATH, kIdentifier,
                               "library velkor_geo.so (footprints and GeoTIFF output)");
}

const GeoLibraryEntries* load()
{
    const std::string path = locateGeoLibrary();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw hz::Error(kIdentifier, "cannot load " + path + ": " + (why ? why : "unknown error"));
    }
    using EntriesFunction = const GeoLibraryEntries* (*)();
    const auto entries = reinterpret_cast<EntriesFunction>(::dlsym(handle, "velkor_geo_entries"));
    const GeoLibraryEntries* table = entries ? entries() : nullptr;
    if (!table || table->version != kGeoLibraryVersion) {
        ::dlclose(handle);
        throw hz::Error(kIdentifier, path + " is not the velkor_geo.so of this build of the tool");
    }
    return table;
}

}  // namespace

std::vector<std::string> geoLibraryCandidates()
{
    return installedFileCandidates("VELKOR_GEO_LIBRARY", "velkor_geo.so", VELKOR_BUILD_GEO_LIBRARY_PATH);
}

const GeoLibraryEntries& geoLibrary()
{
    static std::mutex mutex;
    static const GeoLibraryEntries* loaded = nullptr;
    std::lock_guard lock(mutex);
    if (!loaded) loaded = load();
    return *loaded;
}

}  // namespace velkor_embed
