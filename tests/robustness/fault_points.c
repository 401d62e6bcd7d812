/* tests/robustness/fault_points.c
 *
 * malloc and pread replaced for the codec's fault-injection test: while a
 * thread has counting on, its calls are counted, and the armed one fails
 * (malloc gives NULL; pread fails with EIO, returns 0 as if the file had
 * ended, or delivers half its bytes). Every other call goes to the C
 * library's own. Being defined in the program, they also serve the
 * libraries it loads with dlopen, so the JPEG library's own allocations
 * fail too.
 * A reader would get wrong: under AddressSanitizer, which owns malloc and
 * pread, nothing is replaced (velkorFaultPointsActive() is 0) and the
 * tests that need them skip. The bytes held are counted here too
 * (velkorLiveBytes: every allocation less every free, by usable size), as
 * glibc's own count (mallinfo2) takes chunks parked in its per-thread
 * caches for held, which would make a leak check depend on what ran before.
 */
#include <errno.h>
#include <stddef.h>
#include <sys/syscall.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELKOR_NO_FAULT_POINTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKOR_NO_FAULT_POINTS 1
#endif
#endif

__thread int velkorCountCalls = 0;
long velkorMallocs = 0, velkorFailMallocAt = -1;
long velkorPreads = 0, velkorFailPreadAt = -1;
int velkorPreadFault = 0; /* 1: EIO, 2: 0 bytes, 3: half the bytes */

#ifdef VELKOR_NO_FAULT_POINTS

int velkorFaultPointsActive(void) { return 0; }
long long velkorLiveBytes(void) { return 0; }

#else

int velkorFaultPointsActive(void) { return 1; }

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* p);
extern size_t malloc_usable_size(void* p);
extern long syscall(long number, ...);

static long long live = 0;

long long velkorLiveBytes(void) { return __atomic_load_n(&live, __ATOMIC_SEQ_CST); }

static void* counted(void* p)
{
    if (p) __atomic_add_fetch(&live, (long long)malloc_usable_size(p), __ATOMIC_SEQ_CST);
    return p;
}

void* malloc(size_t size)
{
    if (velkorCountCalls && velkorMallocs++ == velkorFailMallocAt) return NULL;
    return counted(__libc_malloc(size));
}

void free(void* p)
{
    if (p) __atomic_sub_fetch(&live, (long long)malloc_usable_size(p), __ATOMIC_SEQ_CST);
    __libc_free(p);
}

void* calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }

void* realloc(void* p, size_t size)
{
    const long long before = p ? (long long)malloc_usable_size(p) : 0;
    void* q = __libc_realloc(p, size);
    if (q) __atomic_add_fetch(&live, (long long)malloc_usable_size(q) - before, __ATOMIC_SEQ_CST);
    else if (p && size == 0) __atomic_sub_fetch(&live, before, __ATOMIC_SEQ_CST);
    return q;
}

void* memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }

void* aligned_alloc(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }

int posix_memalign(void** out, size_t alignment, size_t size)
{
    void* p = counted(__libc_memalign(alignment, size));
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

long pread64(int fd, void* buffer, size_t count, long offset)
{
    if (velkorCountCalls && velkorPreads++ == velkorFailPreadAt) {
        if (velkorPreadFault == 1) {
            errno = EIO;
            return -1;
        }
        if (velkorPreadFault == 2) return 0;
        if (count > 1) count /= 2;
    }
    return syscall(SYS_pread64, fd, buffer, count, offset);
}

long pread(int fd, void* buffer, size_t count, long offset) { return pread64(fd, buffer, count, offset); }

#endif
