// cli/host_json.cpp
//
// See host_json.h. The three number spellings are matched exactly and
// case-sensitively, as JSON itself has no NaN or infinity. Parsing and
// conversion take time and memory in proportion to the text.
#include "cli/host_json.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli/cli_error.h"
#include "embed/host_tree.h"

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

// Builds the document as nlohmann's own parser does (same values, members in
// file order, a repeated key keeping its first place and its last value),
// except that members are appended and repeats found by hash: ordered_json's
// own insertion compares the new key with every member, so an object of n
// keys took n * n / 2 string compares.
class OrderedBuilder {
public:
    explicit OrderedBuilder(json& root) : root_(root) {}

    bool null() { return place(nullptr); }
    bool boolean(bool v) { return place(v); }
    bool number_integer(json::number_integer_t v) { return place(v); }
    bool number_unsigned(json::number_unsigned_t v) { return place(v); }
    bool number_float(json::number_float_t v, const std::string&) { return place(v); }
    bool string(std::string& v) { return place(std::move(v)); }
    bool binary(json::binary_t& v) { return place(std::move(v)); }
    bool start_object(size_t) { return open(json::value_t::object); }
    bool start_array(size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name)
    {
        Frame& frame = frames_.back();
        auto& members = static_cast<json::object_t::Container&>(frame.container->get_ref<json::object_t&>());
        const auto [at, added] = frame.positions.try_emplace(name, members.size());
        if (added) members.emplace_back(std::move(name), json());
        pending_ = &members[at->second].second;
        return true;
    }

    template <class Exception>
    bool parse_error(size_t, const std::string&, const Exception& error)
    {
        throw error;
    }

private:
    struct Frame {
        json* container;
        std::unordered_map<std::string, size_t> positions;  // objects: each key's place
    };

    // A value goes to the root, the end of the open array, or the member
    // whose key came last; the slot is returned for a container to fill.
    template <typename Value>
    json* slotFor(Value&& value)
    {
        json* slot = &root_;
        json* container = frames_.empty() ? nullptr : frames_.back().container;
        if (!container) root_ = json(std::forward<Value>(value));
        else if (container->is_array()) slot = &container->emplace_back(std::forward<Value>(value));
        else *(slot = pending_) = json(std::forward<Value>(value));
        return slot;
    }
    template <typename Value>
    bool place(Value&& value)
    {
        slotFor(std::forward<Value>(value));
        return true;
    }
    bool open(json::value_t kind)
    {
        json* slot = slotFor(kind);
        frames_.push_back({slot, {}});
        return true;
    }
    bool close()
    {
        frames_.pop_back();
        return true;
    }

    json& root_;
    json* pending_ = nullptr;
    std::vector<Frame> frames_;
};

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

// Where a value lies in the document: a chain through the caller's frames,
// turned into text only when an error names it.
struct Where {
    const Where* parent;
    std::string_view key;  // a member's name, or empty for a list position
    size_t index;
};

std::string pointerOf(const Where* where)
{
    std::vector<const Where*> steps;
    for (; where; where = where->parent) steps.push_back(where);
    std::string pointer;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        pointer += '/';
        if ((*it)->key.data() == nullptr) {
            pointer += std::to_string((*it)->index);
            continue;
        }
        for (char c : (*it)->key) pointer += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    }
    return pointer.empty() ? "the top level" : pointer;
}

using velkor_embed::HostTreeBudget;

// The tool's words for its containers in the caps' messages.
constexpr velkor_embed::HostTreeWords kJsonWords{"arrays or objects", "objects"};

hz::Array convert(const json& value, const Where* where, HostTreeBudget& budget);

hz::Array structureOf(const std::vector<const json*>& elements, const Where* where, bool isList, HostTreeBudget& budget)
{
    const auto place = [&] { return pointerOf(where); };
    budget.checkElements(elements.size(), place);
    // The names are counted before anything is built, so a structure past
    // the cap costs only this pass (views of names the document holds).
    std::unordered_set<std::string_view> names;
    for (const json* element : elements)
        for (const auto& [name, field] : element->items())
            if (names.insert(name).second) budget.checkFields(names.size(), place);
    hz::Array s = hz::makeStruct(elements.size(), {});
    for (size_t e = 0; e < elements.size(); ++e) {
        const Where element{where, {}, e};
        const Where* parent = isList ? &element : where;
        for (const auto& [name, field] : elements[e]->items()) {
            const Where member{parent, name, 0};
            hz::setField(*s, e, name, convert(field, &member, budget));
        }
    }
    return s;
}

hz::Array arrayOf(const json& items, const Where* where, HostTreeBudget& budget)
{
    if (items.empty()) return hz::makeEmptyNumeric();
    std::vector<double> numbers;
    std::vector<const json*> objects;
    for (const json& item : items) {
        if (auto n = numberOf(item)) numbers.push_back(*n);
        else if (item.is_object()) objects.push_back(&item);
    }
    if (numbers.size() == items.size()) {
        budget.countNumbers(numbers.size(), [&] { return pointerOf(where); });
        return hz::makeRowVector(numbers);
    }
    if (objects.size() == items.size()) return structureOf(objects, where, true, budget);
    return hz::makeEmptyNumeric();
}

hz::Array convert(const json& value, const Where* where, HostTreeBudget& budget)
{
    budget.countValue([&] { return pointerOf(where); });
    if (auto n = numberOf(value)) return hz::makeScalar(*n);
    if (value.is_string()) return hz::makeText(value.get_ref<const std::string&>());
    if (value.is_boolean()) return hz::makeLogicalScalar(value.get<bool>());
    if (value.is_object()) return structureOf({&value}, where, false, budget);
    if (value.is_array()) return arrayOf(value, where, budget);
    return hz::makeEmptyNumeric();  // null (and nlohmann's binary and discarded kinds, which parse never gives)
}

}  // namespace

json parseJsonText(std::string_view text, std::string_view what)
{
    json value;
    try {
        OrderedBuilder builder(value);
        json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const json::exception& e) {
        throw UsageError(std::string(what) + " is not JSON: " + e.what());
    }
    if (depthOf(value, kMaxJsonDepth) > kMaxJsonDepth) {
        try {
            HostTreeBudget(kJsonWords).refuseNestedTooDeep(std::string(what));
        } catch (const velkor_embed::HostTreeRefusal& e) {
            throw UsageError(e.what(), e.identifier);
        }
    }
    return value;
}

hz::Array hostArrayFromJson(const json& value)
{
    HostTreeBudget budget(kJsonWords);
    try {
        return convert(value, nullptr, budget);
    } catch (const velkor_embed::HostTreeRefusal& e) {
        // A cap passed: a file the tool cannot begin with, under the cap's identifier.
        throw UsageError(e.what(), e.identifier);
    }
}

hz::Array hostArrayFromJsonText(std::string_view text, std::string_view what)
{
    const json value = parseJsonText(text, what);
    try {
        return hostArrayFromJson(value);
    } catch (const UsageError& e) {
        throw UsageError(std::string(what) + ": " + e.what(), e.identifier);
    }
}

}  // namespace velkor_cli
