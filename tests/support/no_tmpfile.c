// tests/support/no_tmpfile.c
//
// Preloaded (LD_PRELOAD) into a process under test, it makes every open()
// that asks for an unnamed temporary file (O_TMPFILE) fail with
// EOPNOTSUPP, as on a file system that has none, so that end-to-end tests
// reach the named-temporary path of files/output_file.cpp: the path where
// a signal could leave a file behind.
// A reader would get wrong: only open and open64 are replaced; every other
// call, and every open without O_TMPFILE, goes to the C library unchanged.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>

typedef int (*OpenFunction)(const char*, int, ...);

static int openWithout(const char* name, const char* path, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // dlsym gives an object pointer; POSIX guarantees it converts.
    OpenFunction real;
    void* symbol = dlsym(RTLD_NEXT, name);
    memcpy(&real, &symbol, sizeof real);
    return real(path, flags, mode);
}

int open(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return openWithout("open", path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return openWithout("open64", path, flags, mode);
}
