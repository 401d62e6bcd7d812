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
// value past the caps below is refused, with a UsageError naming where
// (a JSON pointer such as /1/stop). Plain functions, so a fuzzer can call
// them.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "embed/host_tree.h"
#include "runtime/host_runtime.h"

namespace velkor_cli {

// The caps of every host tree (embed/host_tree.h, the same as Python's):
// objects nested deeper than kMaxJsonDepth are refused rather than
// converted, so a hostile file cannot exhaust the stack; a structure array
// has at most kMaxStructElements elements, a structure at most
// kMaxStructFields distinct field names across its elements, and the whole
// value at most kHostTreeLimits.values values (numbers of a list included).
// Building costs time and memory in proportion to the values given; the caps
// keep a hostile file from making that a few gigabytes (a layout has ten
// fields, a region two elements). A refusal is a UsageError carrying the
// cap's identifier (hz:nestedTooDeep, hz:tooManyElements, hz:tooManyFields,
// hz:tooManyValues).
inline constexpr int kMaxJsonDepth = int(velkor_embed::kHostTreeLimits.depth);
inline constexpr size_t kMaxStructElements = velkor_embed::kHostTreeLimits.elements;
inline constexpr size_t kMaxStructFields = velkor_embed::kHostTreeLimits.fields;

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
