// cli/host_json.h
//
// JSON to the module's inputs, for `read --layout`. The conversion passes
// every value on as it is, with no checks of its own, so that a malformed
// layout or region meets the module's and the host runtime's errors:
//   number, "nan", "inf", "-inf"  -> numeric scalar (double)
//   any other string              -> text
//   true / false                  -> logical scalar
//   null                          -> empty numeric array
//   array of numbers              -> numeric row vector (an empty array is
//                                    an empty numeric array)
//   object                        -> 1 x 1 structure
//   array of objects              -> 1 x n structure array, one element per
//                                    object; a field one object lacks is an
//                                    empty array in that element
//   any other array (mixed kinds, nested arrays) has no host counterpart and
//   becomes an empty numeric array, as null does.
// Only text that is not JSON at all, nested past kMaxJsonDepth, or a
// structure past the caps below is refused, with a UsageError naming where
// (a JSON pointer such as /1/stop). Plain functions, so a fuzzer can call
// them.
// Relies on: nlohmann-json, runtime/host_runtime.h, cli/cli_error.h.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "runtime/host_runtime.h"

namespace velkor_cli {

// Objects nested deeper than this are refused rather than converted, so a
// hostile file cannot exhaust the stack.
inline constexpr int kMaxJsonDepth = 64;

// A structure array (a list of objects) has at most this many elements, and
// a structure at most this many distinct field names across its elements.
// Building costs time and memory in proportion to the values given; the caps
// keep a hostile file from making that a few gigabytes (a layout has ten
// fields, a region two elements).
inline constexpr size_t kMaxStructElements = 1'000'000;
inline constexpr size_t kMaxStructFields = 1'000'000;

// Parses JSON text, keeping the order of object members (the fields of a
// structure keep the file's order); `what` names the input in the UsageError ("layout file
// 'x.json'").
nlohmann::ordered_json parseJsonText(std::string_view text, std::string_view what);

// Converts one JSON value by the table above; a UsageError names where in
// the value a cap was passed.
hz::Array hostArrayFromJson(const nlohmann::ordered_json& value);

// Parse and convert in one step: what `read --layout` and `--region` do
// with the contents of their files.
hz::Array hostArrayFromJsonText(std::string_view text, std::string_view what);

}  // namespace velkor_cli
