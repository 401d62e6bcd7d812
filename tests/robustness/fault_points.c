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
 * tests that need them skip.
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

#else

int velkorFaultPointsActive(void) { return 1; }

extern void* __libc_malloc(size_t size);
extern long syscall(long number, ...);

void* malloc(size_t size)
{
    if (velkorCountCalls && velkorMallocs++ == velkorFailMallocAt) return NULL;
    return __libc_malloc(size);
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
