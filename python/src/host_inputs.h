// python/src/host_inputs.h
//
// Python values to host arrays, the same mapping the command-line tool uses
// for JSON: a number becomes a numeric scalar (a double), a bool a logical
// scalar, a str a text, None an empty numeric array, a list of numbers a
// numeric row vector, a dict a structure, and a list of dicts a structure
// array with one element per dict. Nothing is checked beyond that and the
// caps of embed/host_tree.h, so a malformed layout reaches the module and the host runtime,
// whose own errors then name what was wrong.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "runtime/host_runtime.h"

namespace velkor_python {

// Past the caps of every host tree (embed/host_tree.h, the same as the
// tool's for JSON) the conversion raises velkor.Error (hz:nestedTooDeep,
// hz:tooManyElements, hz:tooManyFields, hz:tooManyValues; hz:containsItself
// for a dict or list inside itself), naming where. A layout has ten fields
// and a region two elements; the caps keep a hostile value (a list holding
// one dict a million times, nested) from costing gigabytes.

// `where` names the value in errors ("layout['imageWidth']"). Throws
// TypeError for a value that has no host counterpart (bytes, sets, ...),
// hz::Error past the caps.
hz::Array toHostArray(pybind11::handle value, const std::string& where);

}  // namespace velkor_python
