// tests/robustness/cases.h
//
// What the robustness tests share: a representative read in each
// interleave mode (a fixture image, a region that skips a block row, a
// block column and, in mode R, rows inside blocks), writing it to a file,
// and calling a module on it with the file descriptors counted around.
#pragma once

#include <string>
#include <vector>

#include "fuzz/module_case.h"
#include "tests/fixture/fixture.h"
#include "tests/module/harness.h"

namespace robust {

inline constexpr char kModes[] = {'B', 'S', 'P', 'R'};

// 6 rows x 7 columns x 2 bands of 16-bit samples in 3 x 2 blocks behind 37
// junk bytes; rows 2 and 4, columns 0 to 4.
inline fuzzing::ModuleCase representative(char mode, bool withRegion = true)
{
    fixture::BlockLayout layout;
    layout.mode = mode;
    layout.blockWidth = 3;
    layout.blockHeight = 2;
    const std::vector<uint8_t> data = fixture::encodeImageData(fixture::patternImage(6, 7, 2, 16), layout);
    fuzzing::ModuleCase c;
    c.planarConfiguration = std::string(1, mode);
    c.imageWidth = 7, c.imageHeight = 6, c.samplesPerPixel = 2, c.bitsPerSample = 16;
    c.offsetStart = 37, c.tileWidth = 3, c.tileHeight = 2, c.pixelType = 1;
    c.fileBytes.assign(37, fixture::kJunkByte);
    c.fileBytes.insert(c.fileBytes.end(), data.begin(), data.end());
    c.fileBytes.insert(c.fileBytes.end(), fixture::kTrailingJunkBytes, fixture::kJunkByte);
    if (withRegion) {
        c.region = fuzzing::RegionShape::proper;
        c.rowStart = 2, c.rowIncr = 2, c.rowStop = harness::kInf;
        c.colStart = 0, c.colIncr = 1, c.colStop = 4;
    }
    return c;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

struct Called {
    hz::CallResult result;
    int descriptorsBefore = 0, descriptorsAfter = 0;
};

// Calls `module` on the case with its file at `path` (not written here).
Called callOn(const hz::Module& module, const fuzzing::ModuleCase& c, const std::string& path);
Called callOn(const hz::Module& module, const fuzzing::ModuleCase& c, const std::string& path,
              const hz::CallOptions& options);

}  // namespace robust
