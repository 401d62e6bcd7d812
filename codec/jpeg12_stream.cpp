// codec/jpeg12_stream.cpp
//
// The 12-bit JPEG decoder: the body of jpeg_job.inc over the 12-bit IJG
// build Debian ships with GDCM (libgdcmjpeg12, symbols prefixed
// gdcmjpeg12_, so it shares a process with libjpeg-turbo), loaded on the
// first 12-bit decode. Built only when its headers are found; otherwise a
// 12-bit decode is codec:library.
// A reader would get wrong: the 12-bit headers rename the library's types
// and functions by macros, so nothing here may be spelled like a libjpeg
// function outside a string.
#include "codec/jpeg_job.h"
#include "host/error_identifiers.h"

#ifdef VELKOR_JPEG12

#include <dlfcn.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <gdcmjpeg/12/jerror.h>
#include <gdcmjpeg/12/jpeglib.h>

namespace velkor_codec::detail {

#define VELKOR_JPEG_LIBRARY std::string(VELKOR_JPEG12)
#define VELKOR_JPEG_PREFIX "gdcmjpeg12_"
#define VELKOR_JPEG_RUN runJob12
#define VELKOR_JPEG_PROCESS_FIELD
#include "codec/jpeg_job.inc"

}  // namespace velkor_codec::detail

#else

namespace velkor_codec::detail {

bool runJob12(Job&)
{
    throw CodecError(error_id::codecLibrary, "this build has no 12-bit JPEG decoder (libgdcm-dev was not found)");
}

}  // namespace velkor_codec::detail

#endif
