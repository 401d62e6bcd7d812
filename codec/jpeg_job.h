// codec/jpeg_job.h
//
// One stream's work as the two builds of the JPEG decoder take it: the
// 8-bit one (libjpeg-turbo, jpeg_stream.cpp) and the 12-bit one (the
// 12-bit IJG build, jpeg12_stream.cpp), each a function over this plain
// record. Private to codec/.
// A reader would get wrong: the rows are handed on in batches through
// `takeRows` while the stream is decoded, never as a whole block; a batch
// holds one byte per sample for 8-bit precision and one native uint16 per
// sample for 12-bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/jpeg_stream.h"

namespace velkor_codec::detail {

inline constexpr uint32_t kMaxBatchRows = 64;
inline constexpr int kMaxSampled = 10;  // the components a JPEG frame may have

struct Job {
    const uint8_t* tables = nullptr;
    size_t tablesBytes = 0;
    const uint8_t* stream = nullptr;
    size_t streamBytes = 0;
    bool decode = false;
    uint8_t* batch = nullptr;  // decode: room for batchRows rows of width x components samples
    size_t batchBytes = 0;
    size_t batchPitch = 0;   // bytes from one row of the batch to the next
    uint32_t batchRows = 0;  // at most kMaxBatchRows
    // Called with each batch of decoded rows (first .. first + count - 1);
    // false stops the decode (the job fails, job.message untouched).
    bool (*takeRows)(void* context, const uint8_t* rows, size_t pitch, uint32_t first, uint32_t count) = nullptr;
    void* context = nullptr;
    bool outOfMemory = false;  // the failure was the library's allocation
    JpegExpectation expected;
    JpegHeader* header = nullptr;       // filled from the stream's header, but for its sampling:
    int sampling[kMaxSampled][2] = {};  // (horizontal, vertical) of the first components
    int samplingCount = 0;
    char* message = nullptr;  // the failure, when the job returns false
    size_t messageBytes = 0;
};

// False with job.message set when the stream fails; CodecError
// codec:library when the library cannot be loaded.
bool runJob8(Job& job);
bool runJob12(Job& job);

}  // namespace velkor_codec::detail
