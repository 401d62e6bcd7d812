// fuzz/cli_case.h
//
// The command-line tool's parsing of what a user types or writes: the
// --rows / --cols text "FIRST[:LAST[:STEP]]" and the JSON of `read
// --layout`. An input is three parts split at the first two newlines: the
// rows text, the columns text, and the layout JSON. Each must parse or be
// refused with a UsageError that says why; a parsed axis must resolve to
// exactly the positions it names; and the host arrays made from the JSON,
// whatever their shape or classes, go to the module (with the parsed axes
// as the region, and the input itself as the file), which must either read
// the samples a plain reference reader finds or raise a host error for the
// field it cannot use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/host_runtime.h"

namespace fuzzing {

// Empty when every promise held, else what broke.
std::string checkCliInput(const hz::Module& module, const uint8_t* data, size_t size);

}  // namespace fuzzing
