// request/input_file.h
//
// The one file handle of the module. It is null between calls; the
// traversals seek in and read from it, and every error raised while it is
// open is raised only after closeInputFile, so no call ends with it open.
#pragma once

#include <cstdio>

#include "host/hz.h"

extern FILE* inputFile;

// Opens `filename` read-only, closing any stream a previous call left.
// Raises velkor::fileOpenNoMessage when the name cannot be opened or is not
// a regular file.
void openInputFile(const char* filename);
void closeInputFile();
// Closes the input file when it is open, then raises `error`: the one way
// the module raises once the file may be open.
[[noreturn]] void closeInputFileAndRaise(const resource_core::BaseMsgID& error);
