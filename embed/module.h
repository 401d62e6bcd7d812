// embed/module.h
//
// The one loaded module of the process. Every front end (the tool, the
// Python binding, the tests, the fuzzers, the benchmark) calls the module
// through the hz::Module kept here, loaded on first use and kept for the
// life of the process, so a run that makes many calls loads it once.
// Where it is found: the path set with setModulePath, else $VELKOR_MODULE
// when set (and then only there: a named file that is missing is an error,
// never replaced by another copy), else beside the executable, in ../lib and
// ../lib/velkor (an installed layout), and last the path of the module in
// the build tree the program was built in. The first that exists is used.
// A reader would get wrong: setModulePath after the first call changes
// nothing; the module already loaded stays the one used. A fork waits for a
// load in progress in another thread.
#pragma once

#include <string>
#include <vector>

#include "runtime/host_runtime.h"

namespace velkor_embed {

// The places looked at, in order (for the error message and the tests).
std::vector<std::string> moduleCandidates();
// The places a file installed beside the tool is looked for, in order: the
// path in $`environment` when set, beside the executable, in ../lib and
// ../lib/velkor, and last `buildPath` (the build tree's copy) when not empty.
std::vector<std::string> installedFileCandidates(const char* environment, const std::string& fileName,
                                                 const std::string& buildPath);

// The file an installed file is loaded from: the path in $`environment`
// when set, which must then be a regular file (else hz::Error `identifier`
// naming the variable and the path); otherwise the first of the other
// candidates of installedFileCandidates that exists (else hz::Error
// `identifier` listing them all). `what` names the file in the messages.
std::string locateInstalledFile(const char* environment, const std::string& fileName, const std::string& buildPath,
                                const char* identifier, const std::string& what);

// The module's file, by locateInstalledFile: hz::Error "hz:moduleLoad".
std::string locateModule();

// The module to load on first use, in place of the search above (the Python
// package names the copy beside it). Ignored once a module is loaded.
void setModulePath(const std::string& path);

// The process's module, loaded on the first call; throws hz::Error
// ("hz:moduleLoad") when it cannot be found or loaded (and tries again on
// the next call).
const hz::Module& loadedModule();

// The path the process's module was loaded from (loading it first); the
// pool (embed/pool.h) makes its private instances from this file.
std::string loadedModulePath();

// A module by its path, each loaded once per process and kept: for tests
// and fuzzers that call a particular build (a tapped one, a probe).
const hz::Module& moduleAt(const std::string& path);

}  // namespace velkor_embed
