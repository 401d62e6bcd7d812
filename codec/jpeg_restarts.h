// codec/jpeg_restarts.h
//
// Where a sequential JPEG stream with restart markers can be cut into
// streams of whole MCU rows that decode on their own, so that one large
// block (a one-block image, or fewer blocks than threads) decodes on
// several threads. At a restart marker the coder's state starts afresh,
// so the rows after it depend on no byte before it; a slice is the
// stream's header with its frame height set to the slice's rows, the
// coded data of its intervals, and an end marker. The decoded rows are the
// whole stream's rows exactly.
// A reader would get wrong: a slice starts only after a multiple of eight
// intervals, since the decoder expects the markers numbered 0 to 7 from its
// start; and only streams whose MCUs are 8 x 8 pixels (one component, or
// no component subsampled) are cut, since an upsampled component's rows
// would be smoothed across the cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/jpeg_stream.h"

namespace velkor_codec {

// Rows first .. first + rows - 1 of the stream: its coded bytes
// [begin, end) of the stream.
struct RestartSlice {
    uint32_t firstRow = 0, rows = 0;
    size_t begin = 0, end = 0;
};

struct RestartSlices {
    size_t headerBytes = 0;            // up to the end of the scan header
    size_t heightOffset = 0;           // of the frame header's two-byte height
    std::vector<RestartSlice> slices;  // empty: the stream is not cut
};

// The stream cut into about `pieces` slices of whole restart intervals,
// given its header as the decoder read it. No slices when it has no
// restart markers, is progressive, has a subsampled component, a scan of
// fewer than all components, markers numbered out of turn or any other
// marker than the end after its scan, or would give one slice only.
RestartSlices restartSlicesOf(std::span<const uint8_t> stream, const JpegHeader& header, size_t pieces);

// The stream of one slice: the header with the slice's height, its coded
// bytes, and an end marker.
std::vector<uint8_t> sliceStream(std::span<const uint8_t> stream, const RestartSlices& cut, const RestartSlice& slice);

}  // namespace velkor_codec
