// describe/record_json.h
//
// A Record as JSON text, written as it is walked (no second tree), in the
// layout nlohmann-json's dump(2) gives: numbers, escapes and indentation
// as `velkor info --json` has always printed them; and a Record as an
// nlohmann value, for code that still takes one.
// A reader would get wrong: header text in a description is already
// printable ASCII (describe/describe.h); only a path can hold other bytes,
// and there bytes that are not UTF-8 become U+FFFD, never stopping the listing.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>

#include "describe/record.h"

namespace velkor_embed {

// `value` indented by `indent` spaces a level, starting at level `depth`
// (its opening line is not indented, as after a key).
void writeJson(std::ostream& out, const RecordView& value, int indent = 2, int depth = 0);
// One JSON string literal, quotes included.
void writeJsonString(std::ostream& out, std::string_view text);

nlohmann::ordered_json toOrderedJson(const RecordView& value);

}  // namespace velkor_embed
