// tests/nitf/support.h
//
// Helpers for the header reader tests: a packer that lays out the blocks of
// a pattern image in any IMODE (whole-byte sample widths), small image
// image descriptions, byte patching, and the sample folder and temporary files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "nitf/header.h"
#include "nitf/writer.h"

namespace nitf::test {

// Value of sample (row, col, band); rows and columns past the image edge
// are asked for too (pad pixels), so the function must accept them.
using SampleFunction = std::function<uint64_t(uint32_t row, uint32_t col, uint32_t band)>;

// The blocks of `image` in file order for its IMODE, each sample stored
// big-endian in nbpp / 8 bytes (nbpp a multiple of 8).
std::vector<uint8_t> packBlocks(const ImageToWrite& image, const SampleFunction& sample);

// An image description with pattern data filling every block.
ImageToWrite patternImage(uint32_t rows, uint32_t cols, uint32_t bands, unsigned nbpp, char imode, uint32_t blockWidth,
                          uint32_t blockHeight);

// Byte pattern of `length` bytes: fills data of non-whole-byte widths.
std::vector<uint8_t> countingBytes(uint64_t length);

// Overwrites bytes at `offset` with `text`.
void patch(std::vector<uint8_t>& file, uint64_t offset, std::string_view text);

// The identifier of the first problem a front end would meet reading every
// image of the file: the parse error, a segment refusal, or the data check.
// Empty when every image can be read whole.
std::string firstProblem(std::span<const uint8_t> file);

// The identifier thrown by `f`, or "" when it does not throw nitf::Error.
std::string thrownId(const std::function<void()>& f);

// The sample folder (VELKOR_SAMPLES, which ctest sets from the CMake setting
// of that name), or "" when it is unset or does not exist.
std::string samplesDir();

// A fresh path in a per-process temporary folder.
std::string temporaryPath(const std::string& name);

}  // namespace nitf::test
