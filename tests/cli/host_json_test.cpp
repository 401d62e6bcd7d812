// tests/cli/host_json_test.cpp
//
// JSON to host arrays for `read --layout`: each JSON kind becomes its host
// counterpart (class, shape, value), structure arrays keep one element per
// object with missing fields empty, and only text that is not JSON (or is
// nested absurdly deep, or a structure past the element and field caps) is
// refused. Building a structure costs memory in proportion to its values.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "cli/cli_error.h"
#include "cli/host_json.h"
#include "tests/support/heap_usage.h"

namespace velkor_cli {
namespace {

std::vector<size_t> shapeOf(const hzArray& a)
{
    return std::vector<size_t>(a.get_dimensions(), a.get_dimensions() + hz::shapeOf(a).size());
}

hz::Array convert(const char* text) { return hostArrayFromJsonText(text, "test input"); }

struct KindCase {
    const char* json;
    hzClassID classId;
    std::vector<size_t> shape;
};

const KindCase kKinds[] = {
    {"7", hzDOUBLE_CLASS, {1, 1}},
    {"-2.5e3", hzDOUBLE_CLASS, {1, 1}},
    {"\"nan\"", hzDOUBLE_CLASS, {1, 1}},
    {"\"inf\"", hzDOUBLE_CLASS, {1, 1}},
    {"\"-inf\"", hzDOUBLE_CLASS, {1, 1}},
    {"\"Inf\"", hzCHAR_CLASS, {1, 3}},  // only the exact spellings are numbers
    {"\"B\"", hzCHAR_CLASS, {1, 1}},
    {"true", hzLOGICAL_CLASS, {1, 1}},
    {"null", hzDOUBLE_CLASS, {0, 0}},
    {"[]", hzDOUBLE_CLASS, {0, 0}},
    {"[1, 2, \"inf\"]", hzDOUBLE_CLASS, {1, 3}},
    {"{\"a\": 1}", hzSTRUCT_CLASS, {1, 1}},
    {"[{\"a\": 1}]", hzSTRUCT_CLASS, {1, 1}},
    {"[{\"a\": 1}, {\"b\": 2}, {}]", hzSTRUCT_CLASS, {1, 3}},
    {"[1, \"x\"]", hzDOUBLE_CLASS, {0, 0}},  // mixed kinds: no host counterpart
    {"[[1], [2]]", hzDOUBLE_CLASS, {0, 0}},
};

TEST(HostJson, EachKindBecomesItsHostCounterpart)
{
    for (const auto& c : kKinds) {
        const hz::Array a = convert(c.json);
        EXPECT_EQ(hz::classOf(*a), c.classId) << c.json;
        EXPECT_EQ(shapeOf(*a), c.shape) << c.json;
    }
}

TEST(HostJson, NumbersKeepTheirValues)
{
    EXPECT_EQ(hzGetScalar(convert("-2.5e3").get()), -2500.0);
    EXPECT_EQ(hzGetScalar(convert("4294967297").get()), 4294967297.0);
    EXPECT_TRUE(std::isnan(hzGetScalar(convert("\"nan\"").get())));
    EXPECT_EQ(hzGetScalar(convert("\"-inf\"").get()), -INFINITY);
    const hz::Array v = convert("[1, 2.5, \"inf\"]");
    const auto* d = static_cast<const double*>(hz::dataOf(*v));
    EXPECT_EQ(d[0], 1.0);
    EXPECT_EQ(d[1], 2.5);
    EXPECT_EQ(d[2], INFINITY);
    EXPECT_EQ(hz::textOf(*convert("\"scene.ntf\"")), "scene.ntf");
}

TEST(HostJson, ALayoutObjectBecomesTheModulesStructure)
{
    const hz::Array s = convert(R"({"filename": "x.ntf", "imageWidth": 100, "planarConfiguration": "B",
                                    "stop": "inf", "flag": false, "nothing": null})");
    EXPECT_EQ(hz::textOf(*hzGetField_730(s.get(), 0, "filename")), "x.ntf");
    EXPECT_EQ(hzGetScalar(hzGetField_730(s.get(), 0, "imageWidth")), 100.0);
    EXPECT_EQ(hz::textOf(*hzGetField_730(s.get(), 0, "planarConfiguration")), "B");
    EXPECT_EQ(hzGetScalar(hzGetField_730(s.get(), 0, "stop")), INFINITY);
    EXPECT_EQ(hz::classOf(*hzGetField_730(s.get(), 0, "flag")), hzLOGICAL_CLASS);
    EXPECT_EQ(hz::elementCount(*hzGetField_730(s.get(), 0, "nothing")), 0u);
}

TEST(HostJson, ARepeatedKeyKeepsItsFirstPlaceAndItsLastValue)
{
    const hz::Array s = convert(R"({"a": 1, "b": {"a": 5, "a": [1, 2]}, "a": 3})");
    EXPECT_EQ(hz::fieldNames(*s), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(hzGetScalar(hzGetField_730(s.get(), 0, "a")), 3.0);
    const hzArray* inner = hzGetField_730(s.get(), 0, "b");
    EXPECT_EQ(hz::fieldNames(*inner), (std::vector<std::string>{"a"}));
    EXPECT_EQ(shapeOf(*hzGetField_730(inner, 0, "a")), (std::vector<size_t>{1, 2}));
}

TEST(HostJson, StructureArrayElementsLackingAFieldHoldAnEmptyArray)
{
    const hz::Array s = convert(R"([{"start": 1, "incr": 2}, {"start": 3, "stop": 9}])");
    const std::vector<std::string> names = hz::fieldNames(*s);
    EXPECT_EQ(names, (std::vector<std::string>{"start", "incr", "stop"}));
    EXPECT_EQ(hzGetScalar(hzGetField_730(s.get(), 1, "start")), 3.0);
    EXPECT_EQ(hzGetScalar(hzGetField_730(s.get(), 1, "stop")), 9.0);
    EXPECT_EQ(hz::elementCount(*hzGetField_730(s.get(), 1, "incr")), 0u);
    EXPECT_EQ(hz::elementCount(*hzGetField_730(s.get(), 0, "stop")), 0u);
}

TEST(HostJson, OnlyTextThatIsNotJsonIsRefused)
{
    for (const char* bad : {"", "{", "{'a': 1}", "[1, 2", "nan", "\xff"}) EXPECT_THROW(convert(bad), UsageError) << bad;
    try {
        hostArrayFromJsonText("{\"a\": }", "layout file 'l.json'");
        ADD_FAILURE();
    } catch (const UsageError& e) {
        EXPECT_NE(std::string(e.what()).find("layout file 'l.json' is not JSON"), std::string::npos) << e.what();
    }
}

TEST(HostJson, DeepNestingIsRefusedNotRecursedInto)
{
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "{\"a\":";
        s += "1";
        for (int i = 0; i < depth; ++i) s += "}";
        return s;
    };
    EXPECT_NO_THROW(convert(nested(kMaxJsonDepth).c_str()));
    EXPECT_THROW(convert(nested(kMaxJsonDepth + 1).c_str()), UsageError);
    EXPECT_THROW(convert(nested(200000).c_str()), UsageError);
}

using test_support::heapBytesInUse;

TEST(HostJson, ARegionOfObjectsWithDistinctKeysCostsItsValuesOnly)
{
    // 2,000 objects each with a key of its own: a 2,000-field structure
    // array with one value set per element. Every (element, field) pair made
    // into an array would take about 700 MB.
    constexpr size_t n = 2000;
    std::string text = "[";
    for (size_t i = 0; i < n; ++i)
        text += (i ? ", {\"key" : "{\"key") + std::to_string(i) + "\": " + std::to_string(i) + "}";
    text += "]";
    const nlohmann::ordered_json document = parseJsonText(text, "region file 'r.json'");
    const size_t before = heapBytesInUse();
    const hz::Array s = hostArrayFromJson(document);
    EXPECT_LT(heapBytesInUse() - before, n * 1024);
    EXPECT_EQ(shapeOf(*s), (std::vector<size_t>{1, n}));
    EXPECT_EQ(hzGetScalar(hzGetField_730(s.get(), 1999, "key1999")), 1999.0);
    EXPECT_EQ(hz::elementCount(*hzGetField_730(s.get(), 0, "key1999")), 0u);
}

std::string refusalOf(const std::string& text)
{
    try {
        hostArrayFromJsonText(text, "layout file 'l.json'");
    } catch (const UsageError& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(HostJson, StructuresPastTheElementOrFieldCapAreRefusedNamingWhere)
{
    std::string objects;
    for (size_t i = 0; i <= kMaxStructElements; ++i) objects += i ? ",{}" : "{}";
    EXPECT_EQ(refusalOf("{\"a\": [{\"b\": [" + objects + "]}]}"),
              "layout file 'l.json': /a/0/b is a list of 1000001 objects; a structure array has at most 1000000 "
              "elements");
    objects.resize(objects.size() - 3);  // exactly at the cap
    EXPECT_EQ(refusalOf("[" + objects + "]"), "(accepted)");

    std::string members;
    for (size_t i = 0; i <= kMaxStructFields; ++i) members += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    EXPECT_EQ(refusalOf("{\"x/y~\": {" + members + "}}"),
              "layout file 'l.json': /x~1y~0 has more than 1000000 distinct field names");
    // The names are counted across the elements of a structure array.
    EXPECT_EQ(refusalOf("[{\"a\":1}, {" + members + "}]"),
              "layout file 'l.json': the top level has more than 1000000 distinct field names");
}

// The caps are those of every host tree (embed/host_tree.h), Python's too:
// a refusal carries the cap's identifier, and the values count every value
// and every number of a list, so 2,000,000 numbers and their list pass it.
TEST(HostJson, RefusalsCarryTheSharedCapsIdentifiers)
{
    auto identifierOf = [](const std::string& text) {
        try {
            hostArrayFromJsonText(text, "layout file 'l.json'");
        } catch (const UsageError& e) {
            return e.identifier + ": " + e.what();
        }
        return std::string("(accepted)");
    };
    auto numbers = [](size_t n) {
        std::string list = "[";
        for (size_t i = 0; i < n; ++i) list += i ? ",0" : "0";
        return list + "]";
    };
    const size_t cap = velkor_embed::kHostTreeLimits.values;
    EXPECT_EQ(identifierOf(numbers(cap - 1)), "(accepted)");  // the list and its numbers: exactly the cap
    EXPECT_EQ(identifierOf(numbers(cap)), "hz:tooManyValues: layout file 'l.json': the top level has " +
                                              std::to_string(cap) +
                                              " numbers, more than the inputs may hold in all (2000000 values)");
    std::string objects;
    for (size_t i = 0; i <= kMaxStructElements; ++i) objects += i ? ",{}" : "{}";
    EXPECT_EQ(identifierOf("{\"a\": [" + objects + "]}").rfind("hz:tooManyElements: layout file 'l.json': /a is", 0),
              0u);
    std::string nested;
    for (int i = 0; i <= kMaxJsonDepth; ++i) nested += "[";
    nested += std::string(size_t(kMaxJsonDepth) + 1, ']');
    EXPECT_EQ(identifierOf(nested),
              "hz:nestedTooDeep: layout file 'l.json' nests arrays or objects more than 64 levels deep");
    EXPECT_EQ(identifierOf("{\"a\": }").rfind(": layout file 'l.json' is not JSON", 0), 0u)
        << "text that is not JSON has no identifier";
}

}  // namespace
}  // namespace velkor_cli
