// request/input_file.cpp
//
// Opening and closing the input file. A directory opens on Linux and then
// reads nothing, which would pass for an image of zeros; only regular files
// are accepted.
#include "request/input_file.h"

#include <sys/stat.h>

#include <string>

#include "host/errors.h"

FILE* inputFile = nullptr;

void openInputFile(const char* filename)
{
    if (inputFile) closeInputFile();
    inputFile = std::fopen(filename, "rb");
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
