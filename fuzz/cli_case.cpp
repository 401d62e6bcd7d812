// fuzz/cli_case.cpp
//
// The tool's inputs: --rows/--cols text and the layout JSON, then the module
// call they make. The JSON parse is checked against nlohmann's own parser
// (same document, members in the same order) and the host array against
// the document: every object a structure with the union of its elements'
// keys in first-seen order, every list of objects one element per object,
// nothing deeper than the tool's limit accepted.
#include "fuzz/cli_case.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "cli/cli_error.h"
#include "cli/host_json.h"
#include "cli/region_text.h"
#include "fuzz/module_case.h"

namespace fuzzing {
namespace {

struct Broken {
    std::string what;
};

[[noreturn]] void brokenPromise(const std::string& what) { throw Broken{what}; }

void checkUsageError(const velkor_cli::UsageError& e, std::string_view option)
{
    const std::string message = e.what();
    if (message.find(option) == std::string::npos)
        brokenPromise("usage error does not name " + std::string(option) + ": " + message);
}

// slice.indices for a positive step, written out as Python documents it.
int64_t sliceEnd(std::optional<int64_t> v, int64_t ifNone, int64_t length)
{
    if (!v) return ifNone;
    if (*v < 0) return *v + length < 0 ? 0 : *v + length;
    return *v >= length ? length : *v;
}

// Parses and resolves one axis; checks the positions it stands for against
// Python's rules. nullopt when refused or empty.
std::optional<velkor_cli::AxisRange> axisFrom(std::string_view text, uint32_t size, std::string_view option)
{
    velkor_cli::AxisText axis;
    try {
        axis = velkor_cli::parseAxisText(text, option);
    } catch (const velkor_cli::UsageError& e) {
        checkUsageError(e, option);
        return std::nullopt;
    }
    if (axis.step == 0) brokenPromise(std::string(option) + ": a step of 0 was accepted");
    const int64_t length = size;
    int64_t first = 0, count = 0;
    if (axis.single) {
        first = *axis.start < 0 ? *axis.start + length : *axis.start;
        count = first >= 0 && first < length ? 1 : 0;
    } else {
        first = sliceEnd(axis.start, 0, length);
        const int64_t stop = sliceEnd(axis.stop, length, length);
        count = stop > first ? int64_t((uint64_t(stop - first) + axis.step - 1) / axis.step) : 0;
    }
    std::optional<velkor_cli::AxisRange> range;
    try {
        range = velkor_cli::resolveAxis(axis, size, option);
    } catch (const velkor_cli::UsageError& e) {
        checkUsageError(e, option);
        if (!axis.single || count == 1)
            brokenPromise(std::string(option) + ": an axis inside the image was refused: " + e.what());
        return std::nullopt;
    }
    const std::string where = std::string(option) + " '" + std::string(text) + "' on " + std::to_string(size) + ": ";
    if (axis.single && count == 0) brokenPromise(where + "a position outside the image was accepted");
    if (!range) {
        if (count != 0) brokenPromise(where + "a selection of " + std::to_string(count) + " came out empty");
        return std::nullopt;
    }
    if (range->start != first) brokenPromise(where + "start is not where the slice starts");
    if (range->incr == 0) brokenPromise(where + "increment of 0");
    if (range->count() != count) brokenPromise(where + "count differs from the slice's");
    if (range->stop >= size || range->stop < range->start) brokenPromise(where + "stop outside the image");
    if (count > 1 && range->incr != axis.step) brokenPromise(where + "increment differs from STEP");
    if ((range->stop - range->start) % range->incr != 0) brokenPromise(where + "stop is not on the step grid");
    return range;
}

// The ten fields of element 0 of `layout` as numbers and texts, when every
// one is there with the kind the module fetches; nullopt when the module
// must stop at a field with a host error.
std::optional<ModuleCase> caseFromLayout(const hzArray& layout)
{
    ModuleCase c;
    try {
        // Texts made outside a call are still the host's blocks: free them.
        hzFree(hzArrayToString(hzGetField_730(&layout, 0, "filename")));
        double* numbers[] = {&c.imageWidth, &c.imageHeight, &c.samplesPerPixel, &c.bitsPerSample};
        const char* names[] = {"imageWidth", "imageHeight", "samplesPerPixel", "bitsPerSample"};
        for (int i = 0; i < 4; ++i) *numbers[i] = hzGetScalar(hzGetField_730(&layout, 0, names[i]));
        char* letters = hzArrayToString(hzGetField_730(&layout, 0, "planarConfiguration"));
        c.planarConfiguration = letters;
        hzFree(letters);
        double* more[] = {&c.offsetStart, &c.tileWidth, &c.tileHeight, &c.pixelType};
        const char* moreNames[] = {"offsetStart", "tileWidth", "tileHeight", "pixelType"};
        for (int i = 0; i < 4; ++i) *more[i] = hzGetScalar(hzGetField_730(&layout, 0, moreNames[i]));
    } catch (const hz::Error&) {
        return std::nullopt;
    }
    return c;
}

using Json = nlohmann::ordered_json;

// The host array the conversion table gives for `value`, checked shallowly
// at each level and recursively below.
void checkHostMatchesJson(const hzArray& host, const Json& value, int depth)
{
    if (depth > velkor_cli::kMaxJsonDepth) brokenPromise("a value deeper than the limit was converted");
    std::vector<const Json*> objects;
    if (value.is_object()) objects.push_back(&value);
    if (value.is_array() && !value.empty()) {
        for (const Json& item : value)
            if (item.is_object()) objects.push_back(&item);
        if (objects.size() != value.size()) objects.clear();
    }
    if (objects.empty()) {
        if (hz::classOf(host) == hzSTRUCT_CLASS) brokenPromise("a structure made from a value that is no object");
        return;
    }
    if (hz::classOf(host) != hzSTRUCT_CLASS || hz::elementCount(host) != objects.size())
        brokenPromise("objects did not become a structure of one element each");
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const Json* object : objects)
        for (const auto& [name, field] : object->items())
            if (seen.insert(name).second) names.push_back(name);
    if (hz::fieldNames(host) != names) brokenPromise("the field names are not the keys in first-seen order");
    // A key holding a NUL cannot be asked for through the C string of the host's accessor.
    for (size_t e = 0; e < objects.size(); ++e)
        for (const auto& [name, field] : objects[e]->items())
            if (name.find('\0') == std::string::npos)
                checkHostMatchesJson(*hzGetField_730(&host, e, name.c_str()), field, depth + 1);
}

// The tool's parse against nlohmann's own, and the conversion against the
// document.
void checkJsonConversion(std::string_view text)
{
    const Json reference = Json::parse(text.begin(), text.end(), nullptr, false);
    Json parsed;
    try {
        parsed = velkor_cli::parseJsonText(text, "layout file 'fuzz.json'");
    } catch (const velkor_cli::UsageError& e) {
        const bool notJson = std::string(e.what()).find("is not JSON") != std::string::npos;
        if (notJson != reference.is_discarded())
            brokenPromise(std::string("parse disagrees with nlohmann: ") + e.what());
        return;
    }
    if (reference.is_discarded()) brokenPromise("text nlohmann refuses was parsed");
    if (parsed != reference) brokenPromise("the parsed document differs from nlohmann's");
    hz::Array host;
    try {
        host = velkor_cli::hostArrayFromJson(parsed);
    } catch (const velkor_cli::UsageError& e) {
        brokenPromise(std::string("a structure within the caps was refused: ") + e.what());
    }
    checkHostMatchesJson(*host, parsed, 0);
}

}  // namespace

std::string checkCliInput(const hz::Module& module, const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t firstBreak = input.find('\n');
    const size_t secondBreak = firstBreak == std::string_view::npos ? firstBreak : input.find('\n', firstBreak + 1);
    const std::string_view rowsText = input.substr(0, firstBreak);
    const std::string_view colsText = firstBreak == std::string_view::npos
                                          ? std::string_view()
                                          : input.substr(firstBreak + 1, secondBreak - firstBreak - 1);
    const std::string_view json =
        secondBreak == std::string_view::npos ? std::string_view() : input.substr(secondBreak + 1);
    try {
        checkJsonConversion(json);
        hz::Array layout;
        try {
            layout = velkor_cli::hostArrayFromJsonText(json, "layout file 'fuzz.json'");
        } catch (const velkor_cli::UsageError& e) {
            checkUsageError(e, "layout file 'fuzz.json'");
        }
        static const Workspace workspace;
        std::optional<ModuleCase> c;
        if (layout && hz::classOf(*layout) == hzSTRUCT_CLASS && hz::elementCount(*layout) > 0) {
            // The file the layout names is the fuzz input itself.
            hz::setField(*layout, 0, "filename", hz::makeText(workspace.imagePath()));
            c = caseFromLayout(*layout);
        }
        const uint32_t height = c ? layoutField32(c->imageHeight) : 1000;
        const uint32_t width = c ? layoutField32(c->imageWidth) : 1000;
        const auto rows = axisFrom(rowsText, height, "--rows");
        const auto cols = axisFrom(colsText, width, "--cols");
        if (!layout) return "";

        hz::Array region;
        if (rows && cols) {
            region = velkor_cli::regionInput(*rows, *cols);
            if (c) {
                c->region = RegionShape::proper;
                c->rowStart = rows->start, c->rowIncr = rows->incr, c->rowStop = rows->stop;
                c->colStart = cols->start, c->colIncr = cols->incr, c->colStop = cols->stop;
            }
        }
        if (c) {
            c->fileBytes.assign(data, data + size);
            if (tooCostly(*c)) return "";
        }
        std::vector<const hzArray*> inputs{layout.get()};
        if (region) inputs.push_back(region.get());
        ModuleCase defaults;
        writeWholeFile(workspace.imagePath(), std::vector<uint8_t>(data, data + size));
        const int descriptors = openDescriptorCount();
        const hz::CallResult result = module.call(1, inputs, callOptions(c ? *c : defaults));
        if (openDescriptorCount() != descriptors) brokenPromise("the call left a file open");
        if (c) {
            const std::string failure = checkOutcome(*c, result, FileView::of(c->fileBytes));
            if (!failure.empty()) brokenPromise("module read: " + failure);
        } else if (result.identifier.rfind("hz:", 0) != 0) {
            brokenPromise("a layout the module cannot take gave '" + result.identifier + "', not a host error");
        } else if (hz::liveHostBlocks() != 0) {
            brokenPromise("the host still holds blocks after the call");
        }
    } catch (const Broken& b) {
        return b.what;
    }
    return "";
}

}  // namespace fuzzing
