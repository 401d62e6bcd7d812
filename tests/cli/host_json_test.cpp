// tests/cli/host_json_test.cpp
//
// JSON to host arrays for `read --layout`: each JSON kind becomes its host
// counterpart (class, shape, value), structure arrays keep one element per
// object with missing fields empty, and only text that is not JSON (or is
// nested absurdly deep) is refused.
// Relies on: cli/host_json.h, runtime/host_runtime.h.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "cli/cli_error.h"
#include "cli/host_json.h"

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
    for (const char* bad : {"", "{", "{'a': 1}", "[1, 2", "nan", "\xff"})
        EXPECT_THROW(convert(bad), UsageError) << bad;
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

}  // namespace
}  // namespace velkor_cli
