// nitf/layout_input.h
//
// A layout as the module's first input: a one-element host structure with
// the ten fields under the names the module reads. Every front end that
// calls the module from a layout (the tool, the tests, the benchmarks)
// builds it here, so the field names live in one place on this side.
// Relies on: nitf/header.h (Layout), runtime/host_runtime.h.
#pragma once

#include "nitf/header.h"
#include "runtime/host_runtime.h"

namespace nitf {

hz::Array layoutInput(const Layout& layout);

}  // namespace nitf
