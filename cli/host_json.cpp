// cli/host_json.cpp
//
// See host_json.h. The three number spellings are matched exactly and
// case-sensitively, as JSON itself has no NaN or infinity.
// Relies on: nlohmann-json, runtime/host_runtime.h, cli/cli_error.h.
#include "cli/host_json.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_error.h"

namespace velkor_cli {
namespace {

using json = nlohmann::ordered_json;

// The double a JSON value stands for, when it is a number or one of the
// three spelled-out numbers.
std::optional<double> numberOf(const json& value)
{
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
        if (s == "inf") return std::numeric_limits<double>::infinity();
        if (s == "-inf") return -std::numeric_limits<double>::infinity();
    }
    return std::nullopt;
}

int depthOf(const json& value, int limit)
{
    if (limit < 0 || !value.is_structured()) return 0;
    int deepest = 0;
    for (const json& item : value) {
        deepest = std::max(deepest, depthOf(item, limit - 1));
        if (deepest > limit) break;
    }
    return deepest + 1;
}

hz::Array structureOf(const std::vector<const json*>& elements)
{
    hz::Array s = hz::makeStruct(elements.size(), {});
    for (size_t e = 0; e < elements.size(); ++e)
        for (const auto& [name, field] : elements[e]->items())
            hz::setField(*s, e, name, hostArrayFromJson(field));
    return s;
}

hz::Array arrayOf(const json& items)
{
    if (items.empty()) return hz::makeEmptyNumeric();
    std::vector<double> numbers;
    std::vector<const json*> objects;
    for (const json& item : items) {
        if (auto n = numberOf(item)) numbers.push_back(*n);
        else if (item.is_object()) objects.push_back(&item);
    }
    if (numbers.size() == items.size()) return hz::makeRowVector(numbers);
    if (objects.size() == items.size()) return structureOf(objects);
    return hz::makeEmptyNumeric();
}

}  // namespace

json parseJsonText(std::string_view text, std::string_view what)
{
    json value;
    try {
        value = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        throw UsageError(std::string(what) + " is not JSON: " + e.what());
    }
    if (depthOf(value, kMaxJsonDepth) > kMaxJsonDepth)
        throw UsageError(std::string(what) + " nests arrays or objects more than " + std::to_string(kMaxJsonDepth) +
                         " levels deep");
    return value;
}

hz::Array hostArrayFromJson(const json& value)
{
    if (auto n = numberOf(value)) return hz::makeScalar(*n);
    if (value.is_string()) return hz::makeText(value.get_ref<const std::string&>());
    if (value.is_boolean()) return hz::makeLogicalScalar(value.get<bool>());
    if (value.is_object()) return structureOf({&value});
    if (value.is_array()) return arrayOf(value);
    return hz::makeEmptyNumeric();  // null (and nlohmann's binary and discarded kinds, which parse never gives)
}

hz::Array hostArrayFromJsonText(std::string_view text, std::string_view what)
{
    return hostArrayFromJson(parseJsonText(text, what));
}

}  // namespace velkor_cli
