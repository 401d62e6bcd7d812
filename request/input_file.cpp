// request/input_file.cpp
//
// Opening and closing the input file. Only regular files are accepted: a
// directory opens on Linux and then reads nothing, which would pass for an
// image of zeros, and opening a FIFO would wait for a writer forever. The
// decision is made on the open descriptor, never on the name (the name may
// be swapped for a FIFO between a look and an open): the name is opened
// with O_NONBLOCK, the descriptor checked, and only then made blocking.
#include "request/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/errors.h"

FILE* inputFile = nullptr;

void openInputFile(const char* filename)
{
    if (inputFile) closeInputFile();
    const int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        struct stat info;
        const int flags = fcntl(fd, F_GETFL);
        const bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flags != -1 &&
                            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
        inputFile = usable ? fdopen(fd, "rb") : nullptr;
        if (!inputFile) close(fd);
    }
    if (!inputFile) {
        velkor::fileOpenNoMessage err{std::string(filename)};
        hzErrMsgId(err);
    }
}

void closeInputFile()
{
    std::fclose(inputFile);
    inputFile = nullptr;
}

void closeInputFileAndRaise(const resource_core::BaseMsgID& error)
{
    if (inputFile) closeInputFile();
    hzErrMsgId(error);
}
