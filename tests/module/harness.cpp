// tests/module/harness.cpp
#include "tests/module/harness.h"

#include <dirent.h>

namespace harness {

// Counts directory entries, including the dot entries and the descriptor opendir itself uses, so
// only a comparison of two counts is meaningful; 0 means the directory could not be opened.
int openDescriptorCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

}  // namespace harness
