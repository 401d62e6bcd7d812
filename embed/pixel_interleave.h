// embed/pixel_interleave.h
//
// Moving samples between band runs and pixel runs: the step a row-major
// read takes between a block stored band by band (modes B, R, S) and an
// array with bands fastest (C order), or a block stored pixel by pixel
// (mode P) and an array band by band. Elements are `width` bytes (1, 2, 4
// or 8) moved as opaque bytes. The common shapes (2 to 4 bands) are loops
// of fixed shape that the compiler turns into byte shuffles; on x86-64 they
// are built twice, for the baseline and for SSSE3 (which has the shuffle),
// and the first call asks the processor which to use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkor_embed {

// to[p * bands + o] = from[o][p] for p < count, o < bands.
void interleaveRuns(uint8_t* to, const uint8_t* const* from, size_t bands, size_t count, size_t width);

// to[o][p] = from[p * bands + picks[o]] for p < count, o < outputs (picks
// may repeat or leave bands out).
void splitRuns(uint8_t* const* to, const uint8_t* from, size_t bands, const uint32_t* picks, size_t outputs,
               size_t count, size_t width);

// to[p * outputs + o] = from[p * bands + picks[o]]: a pixel run keeping
// some bands, or the same bands in another order.
void pickBands(uint8_t* to, const uint8_t* from, size_t bands, const uint32_t* picks, size_t outputs, size_t count,
               size_t width);

}  // namespace velkor_embed
