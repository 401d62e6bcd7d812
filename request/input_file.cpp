// request/input_file.cpp
//
// Opening and closing the input file. Only regular files are accepted: a
// directory opens on Linux and then reads nothing, which would pass for an
// image of zeros, and opening a FIFO would wait for a writer forever, so the
// name is looked at before it is opened and the stream after.
#include "request/input_file.h"

#include <sys/stat.h>

#include <string>

#include "host/errors.h"

FILE* inputFile = nullptr;

void openInputFile(const char* filename)
{
    if (inputFile) closeInputFile();
    struct stat named;
    const bool openable = stat(filename, &named) != 0 || S_ISREG(named.st_mode);
    inputFile = openable ? std::fopen(filename, "rb") : nullptr;
    if (inputFile) {
        struct stat info;
        if (fstat(fileno(inputFile), &info) != 0 || !S_ISREG(info.st_mode)) closeInputFile();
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
