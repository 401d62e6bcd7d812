// fuzz/nitf_case.h
//
// The promises the NITF header reader makes about any file, checked on one
// whole file held in memory. A malformed file must end in a nitf::Error
// with a nitf:* identifier and a one-line message; anything else thrown is
// a finding. For every segment called readable: its subheader lies inside
// the file, it has a layout, and the truncation check agrees with the byte
// count reported missing. When the image data is all there and small, the
// module reads the segment from the same bytes and must succeed with the
// samples a plain reference reader finds (fuzz/module_case.h). A masked
// image whose blocks are omitted or out of file order is also read the way
// the front ends read it, in block runs through the same module, and must
// give what a plain reader of its block records finds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/host_runtime.h"

namespace fuzzing {

// Empty when every promise held, else what broke. Exceptions other than
// nitf::Error propagate, so the fuzzer reports them where they were thrown.
std::string checkNitfFile(const hz::Module& module, const uint8_t* data, size_t size);

}  // namespace fuzzing
