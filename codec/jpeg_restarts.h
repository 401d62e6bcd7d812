// codec/jpeg_restarts.h
//
// Where a sequential JPEG stream with restart markers can be cut into
// streams of whole MCU rows that decode on their own, so that one large
// block (a one-block image, or fewer blocks than threads) decodes on
// several threads. At a restart marker the coder's state starts afresh,
// so the rows after it depend on no coded byte before it; a slice is the
// stream's header with its frame height set to the slice's rows, the
// coded data of its intervals with their markers numbered from 0, and an
// end marker. The rows it keeps are the whole stream's rows exactly.
// A reader would get wrong: a stream with a subsampled component is
// upsampled from the chroma rows above and below each row, so its slices
// decode one MCU row more on each side than they keep (the first and the
// last slice not past the stream's edges), and the rows kept see the same
// neighbours as in the whole stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "codec/jpeg_stream.h"

namespace velkor_codec {

// One slice: it keeps rows firstRow .. firstRow + rows - 1 of the stream,
// and decodes intervals [firstInterval, endInterval), whose rows start at
// decodedFirstRow and number decodedRows.
struct RestartSlice {
    uint32_t firstRow = 0, rows = 0;
    uint32_t decodedFirstRow = 0, decodedRows = 0;
    size_t firstInterval = 0, endInterval = 0;
};

struct RestartSlices {
    size_t headerBytes = 0;                            // up to the end of the scan header
    size_t heightOffset = 0;                           // of the frame header's two-byte height
    std::vector<std::pair<size_t, size_t>> intervals;  // coded bytes [begin, end) of each interval
    std::vector<RestartSlice> slices;                  // empty: the stream is not cut
};

// The stream cut into about `pieces` slices of whole MCU rows, given its
// header as the decoder read it. No slices when it has no restart markers,
// is progressive, has a scan of fewer than all components, markers
// numbered out of turn or any other marker than the end after its scan,
// or when its intervals end on whole rows of MCUs too seldom to give two
// slices.
RestartSlices restartSlicesOf(std::span<const uint8_t> stream, const JpegHeader& header, size_t pieces);

// The stream of one slice: the header with the slice's decoded height, its
// intervals with their markers numbered from 0, and an end marker.
std::vector<uint8_t> sliceStream(std::span<const uint8_t> stream, const RestartSlices& cut, const RestartSlice& slice);

}  // namespace velkor_codec
