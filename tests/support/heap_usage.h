// tests/support/heap_usage.h
//
// Bytes the process's allocator holds right now, for tests that bound the
// memory a build of host structures takes: the sanitizer allocator's own
// count under AddressSanitizer, glibc's mallinfo2 otherwise.
// A reader would get wrong: g++ ships the sanitizer runtime but not its
// interface headers, so the one function used is declared here.
#pragma once

#include <malloc.h>

#include <cstddef>

#ifdef __SANITIZE_ADDRESS__
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace test_support {

inline size_t heapBytesInUse()
{
#ifdef __SANITIZE_ADDRESS__
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace test_support
