// cli/module_locator.h
//
// Where the tool finds the module velkor.so at run time: $VELKOR_MODULE when
// set, then beside the executable, in ../lib and ../lib/velkor (an installed
// layout), and last the path of the module in the build tree the tool was
// built in. The first that exists is used.
// Relies on: the standard library, Linux's /proc/self/exe.
#pragma once

#include <string>
#include <vector>

namespace velkor_cli {

// The places looked at, in order (for the error message and the tests).
std::vector<std::string> moduleCandidates();

// The first candidate that exists; Failure "hz:moduleLoad" listing them all
// when none does.
std::string locateModule();

}  // namespace velkor_cli
