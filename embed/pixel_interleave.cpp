// embed/pixel_interleave.cpp
//
// See pixel_interleave.h. Each entry point dispatches on (width, bands) to
// a loop whose shape the compiler knows, inlined into it; each body is
// built twice, for the baseline and for SSSE3.
#include "embed/pixel_interleave.h"

#include <cstring>

namespace velkor_embed {
namespace {

// Writes pixel p's B samples side by side, so with B = 3, sample p = 2 of run o = 1 lands in
// out[7]. B is a template constant so that the inner loop has a fixed length. The __restrict
// pointers promise that the output overlaps none of the input runs; a caller that broke this could
// get wrong samples.
template <typename T, size_t B>
[[gnu::always_inline]] inline void interleaveFixed(uint8_t* to, const uint8_t* const* from, size_t count)
{
    T* __restrict out = reinterpret_cast<T*>(to);
    const T* __restrict in[B];
    for (size_t o = 0; o < B; ++o) in[o] = reinterpret_cast<const T*>(from[o]);
    for (size_t p = 0; p < count; ++p)
        for (size_t o = 0; o < B; ++o) out[p * B + o] = in[o][p];
}

// The inverse of interleaveFixed, under the same no-overlap promise: with B = 3, in[7] goes to
// out[1][2]. It takes no picks, so it is right only when output o is band o.
template <typename T, size_t B>
[[gnu::always_inline]] inline void splitFixed(uint8_t* const* to, const uint8_t* from, size_t count)
{
    const T* __restrict in = reinterpret_cast<const T*>(from);
    T* __restrict out[B];
    for (size_t o = 0; o < B; ++o) out[o] = reinterpret_cast<T*>(to[o]);
    for (size_t p = 0; p < count; ++p)
        for (size_t o = 0; o < B; ++o) out[o][p] = in[p * B + o];
}

// Turns the run-time band count into a template argument. False means nothing was written, and the
// caller must still move the samples itself.
template <typename T>
[[gnu::always_inline]] inline bool interleaveOf(uint8_t* to, const uint8_t* const* from, size_t bands, size_t count)
{
    switch (bands) {
    case 2: interleaveFixed<T, 2>(to, from, count); return true;
    case 3: interleaveFixed<T, 3>(to, from, count); return true;
    case 4: interleaveFixed<T, 4>(to, from, count); return true;
    default: return false;
    }
}

template <typename T>
[[gnu::always_inline]] inline bool splitOf(uint8_t* const* to, const uint8_t* from, size_t bands, size_t count)
{
    switch (bands) {
    case 2: splitFixed<T, 2>(to, from, count); return true;
    case 3: splitFixed<T, 3>(to, from, count); return true;
    case 4: splitFixed<T, 4>(to, from, count); return true;
    default: return false;
    }
}

// True only when the picks are 0, 1, 2 and so on through the last band, which lets callers ignore
// them: {1, 0} of two bands fails at o = 0.
bool isEveryBandInOrder(const uint32_t* picks, size_t outputs, size_t bands)
{
    // Without this test, picks {0, 1} of three bands would pass the loop below, and a caller would
    // then treat a subset as whole pixels.
    if (outputs != bands) return false;
    for (size_t o = 0; o < outputs; ++o)
        if (picks[o] != o) return false;
    return true;
}

[[gnu::always_inline]] inline void interleaveBody(uint8_t* to, const uint8_t* const* from, size_t bands, size_t count,
                                                  size_t width)
{
    // With one band both layouts are the same bytes, and interleaveOf has no case for it.
    if (bands == 1) return static_cast<void>(std::memcpy(to, from[0], count * width));
    // The elements are moved as integers of their width: the same bytes, in
    // plain loads and stores the compiler can vectorize.
    const bool fixed = width == 1   ? interleaveOf<uint8_t>(to, from, bands, count)
                       : width == 2 ? interleaveOf<uint16_t>(to, from, bands, count)
                       : width == 4 ? interleaveOf<uint32_t>(to, from, bands, count)
                                    : width == 8 && interleaveOf<uint64_t>(to, from, bands, count);
    if (fixed) return;
    // Reached for five or more bands, or a width with no integer type above. Offsets are in bytes
    // here: with 5 bands of width 2, p = 1 and o = 3 write at byte 16 from byte 2 of from[3].
    for (size_t p = 0; p < count; ++p)
        for (size_t o = 0; o < bands; ++o) std::memcpy(to + (p * bands + o) * width, from[o] + p * width, width);
}

[[gnu::always_inline]] inline void splitBody(uint8_t* const* to, const uint8_t* from, size_t bands,
                                             const uint32_t* picks, size_t outputs, size_t count, size_t width)
{
    // The fixed loops never look at picks, so a subset, a repeat or another order has to take the
    // general loop below.
    if (isEveryBandInOrder(picks, outputs, bands)) {
        if (bands == 1) return static_cast<void>(std::memcpy(to[0], from, count * width));
        const bool fixed = width == 1   ? splitOf<uint8_t>(to, from, bands, count)
                           : width == 2 ? splitOf<uint16_t>(to, from, bands, count)
                           : width == 4 ? splitOf<uint32_t>(to, from, bands, count)
                                        : width == 8 && splitOf<uint64_t>(to, from, bands, count);
        if (fixed) return;
    }
    // Fills one output at a time, stepping over whole pixels. With 4 bands of width 2, a pick of 2
    // starts at byte 4 and advances 8 bytes per sample. A repeated pick just reads the same band
    // again into another run.
    for (size_t o = 0; o < outputs; ++o) {
        const uint8_t* in = from + picks[o] * width;
        for (size_t p = 0; p < count; ++p) std::memcpy(to[o] + p * width, in + p * bands * width, width);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same loops built for SSSE3, chosen at run time: no load-time
// resolver, which sanitizer runtimes cannot run before they start.
__attribute__((target("ssse3"))) void interleaveShuffled(uint8_t* to, const uint8_t* const* from, size_t bands,
                                                         size_t count, size_t width)
{
    interleaveBody(to, from, bands, count, width);
}
__attribute__((target("ssse3"))) void splitShuffled(uint8_t* const* to, const uint8_t* from, size_t bands,
                                                    const uint32_t* picks, size_t outputs, size_t count, size_t width)
{
    splitBody(to, from, bands, picks, outputs, count, width);
}
// The static keeps the answer after the first call, and its initialization is safe when several
// threads arrive at once.
bool hasShuffle()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

}  // namespace

void interleaveRuns(uint8_t* to, const uint8_t* const* from, size_t bands, size_t count, size_t width)
{
#if defined(__x86_64__) && defined(__GNUC__)
    // This test must guard the call: the SSSE3 build may hold instructions that a processor
    // without them cannot execute.
    if (hasShuffle()) return interleaveShuffled(to, from, bands, count, width);
#endif
    interleaveBody(to, from, bands, count, width);
}

void splitRuns(uint8_t* const* to, const uint8_t* from, size_t bands, const uint32_t* picks, size_t outputs,
               size_t count, size_t width)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (hasShuffle()) return splitShuffled(to, from, bands, picks, outputs, count, width);
#endif
    splitBody(to, from, bands, picks, outputs, count, width);
}

// Both sides are pixel runs, but their pixels may differ in size: with 4 bands, picks {2, 1, 0}
// and width 1, to[3] comes from from[6]. The buffers must not overlap, since every path copies
// with memcpy.
void pickBands(uint8_t* to, const uint8_t* from, size_t bands, const uint32_t* picks, size_t outputs, size_t count,
               size_t width)
{
    // Here outputs equals bands, so the input's byte count is also the output's, and one copy does
    // the whole run.
    if (isEveryBandInOrder(picks, outputs, bands))
        return static_cast<void>(std::memcpy(to, from, count * bands * width));
    for (size_t p = 0; p < count; ++p)
        for (size_t o = 0; o < outputs; ++o)
            std::memcpy(to + (p * outputs + o) * width, from + (p * bands + picks[o]) * width, width);
}

}  // namespace velkor_embed
