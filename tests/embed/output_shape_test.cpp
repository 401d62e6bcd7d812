// tests/embed/output_shape_test.cpp
//
// The predicted output shape is the module's: for layouts and regions with
// negative, NaN, infinite, wrapping and out-of-image values the prediction
// equals the shape of the module's output over a small file, and where no
// prediction is made the module itself fails.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "embed/call.h"
#include "embed/module.h"
#include "embed/output_shape.h"
#include "tests/fixture/fixture.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The numbers are doubles so that a case can hold what an integer field could not, such as a
// fraction or 2^32 + 5. The defaults describe a valid image, and each case changes only the field
// it is about.
struct Fields {
    double width = 50, height = 40, bands = 2, bits = 8, pixelType = 1;
    std::string mode = "B";
};

hz::Array layoutOf(const std::string& file, const Fields& f)
{
    // The struct starts without field names and setField adds them one by one. The values go in
    // unconverted, so the predictor and the module each have to do their own truncating and
    // wrapping.
    hz::Array s = hz::makeStruct(1, {});
    hz::setField(*s, 0, "filename", hz::makeText(file));
    hz::setField(*s, 0, "imageWidth", hz::makeScalar(f.width));
    hz::setField(*s, 0, "imageHeight", hz::makeScalar(f.height));
    hz::setField(*s, 0, "samplesPerPixel", hz::makeScalar(f.bands));
    hz::setField(*s, 0, "bitsPerSample", hz::makeScalar(f.bits));
    hz::setField(*s, 0, "planarConfiguration", hz::makeText(f.mode));
    hz::setField(*s, 0, "offsetStart", hz::makeScalar(0));
    hz::setField(*s, 0, "tileWidth", hz::makeScalar(16));
    hz::setField(*s, 0, "tileHeight", hz::makeScalar(16));
    hz::setField(*s, 0, "pixelType", hz::makeScalar(f.pixelType));
    return s;
}

// Rows then columns: {start, incr, stop} each.
hz::Array regionOf(const double (&v)[6])
{
    hz::Array r = hz::makeStruct(2, {"start", "incr", "stop"});
    for (size_t e = 0; e < 2; ++e) {
        // Element 0 takes v[0] to v[2] for the rows, element 1 takes v[3] to v[5] for the columns.
        hz::setField(*r, e, "start", hz::makeScalar(v[3 * e]));
        hz::setField(*r, e, "incr", hz::makeScalar(v[3 * e + 1]));
        hz::setField(*r, e, "stop", hz::makeScalar(v[3 * e + 2]));
    }
    return r;
}

TEST(OutputShape, PredictionIsTheModulesShapeOrTheModuleFails)
{
    fixture::TempDir dir;
    const std::string file = dir.file("data.raw");
    // Blocks of 16 x 16 cover the default 50 x 40 image in 4 x 3 = 12 blocks, which stored in full
    // for 2 bands take 12 * 256 * 2 = 6144 bytes, more than the file has.
    std::ofstream(file) << std::string(4000, 'x');  // short: the rest reads as zeros
    const hz::Module& module = velkor_embed::moduleAt(VELKOR_MODULE_PATH);

    struct Case {
        const char* what;
        Fields fields;
        // Tells a case without a region from one with zeros in it, which would be a region with
        // increment 0.
        bool hasRegion;
        double region[6];
    };
    // No shape is written down here, since the module's own output is the reference. For the
    // window, rows 3 to 10 give 8 and columns 9, 13, up to 29 give (30 - 9) / 4 + 1 = 6. For the
    // fractions, rows 1:2:10 give 5 and columns 0:3:19 give 7. 65536 + 3 bands wrap to 3.
    const Case cases[] = {
        {"whole image", {}, false, {}},
        {"window", {}, true, {3, 1, 9, 10, 4, 30}},
        {"inf stops, -inf stop", {}, true, {5, 2, kInf, 0, 1, -kInf}},
        {"negative start is the last index", {}, true, {-1, 1, kInf, -3, 1, kInf}},
        {"NaN start and stop give 0", {}, true, {kNaN, 1, kNaN, 0, 1, kNaN}},
        {"start past stop", {}, true, {9, 1, 3, 0, 1, 49}},
        {"stops beyond the image", {}, true, {0, 7, 1e12, 0, 1e15, 1e300}},
        {"width wraps to 5", {.width = 4294967296.0 + 5}, false, {}},
        {"height 0", {.height = 0}, true, {0, 1, kInf, 0, 1, kInf}},
        {"bands wrap in 16 bits", {.bands = 65536 + 3}, false, {}},
        {"fractional values truncate", {.width = 20.9}, true, {1.9, 2.5, 10.99, 0.5, 3.7, 19.2}},
        {"increment 0", {}, true, {0, 0, 9, 0, 1, 9}},
        {"increment NaN", {}, true, {0, 1, 9, 0, kNaN, 9}},
        {"refused depth", {.bits = 40}, false, {}},
        {"float of 8 bits", {.pixelType = 3}, false, {}},
        {"bad interleave letter", {.mode = "X"}, false, {}},
        {"empty interleave text", {.mode = ""}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const hz::Array layout = layoutOf(file, c.fields);
        // An empty hz::Array yields a null pointer, which tells the predictor that there is no
        // region. The module is told the same by getting one input fewer.
        const hz::Array region = c.hasRegion ? regionOf(c.region) : hz::Array();
        const auto predicted = velkor_embed::predictOutputShape(*layout, region.get());
        std::vector<const hzArray*> inputs{layout.get()};
        if (region) inputs.push_back(region.get());
        hz::CallResult result = module.call(1, inputs);
        // Checks both directions: a prediction for a call that fails is as wrong as no prediction
        // for one that works.
        ASSERT_EQ(predicted.has_value(), result.ok()) << result.identifier;
        // Here the module has failed too, so there is no output to compare.
        if (!predicted) continue;
        const auto shape = hz::shapeOf(*result.output);
        // The shape is indexed up to 2 below, so a different number of dimensions must end the
        // test first.
        ASSERT_EQ(shape.size(), 3u);
        EXPECT_EQ(predicted->rows, shape[0]);
        EXPECT_EQ(predicted->cols, shape[1]);
        EXPECT_EQ(predicted->bands, shape[2]);
    }
}

TEST(OutputShape, MissingOrMistypedFieldsGiveNoPrediction)
{
    // The control: this layout is accepted, so each refusal below comes from the one thing
    // changed. Nothing here creates a file "f", so a prediction needs the name to be text but not
    // the file to be there.
    const hz::Array good = layoutOf("f", {});
    EXPECT_TRUE(velkor_embed::predictOutputShape(*good, nullptr));
    hz::Array textWidth = layoutOf("f", {});
    hz::setField(*textWidth, 0, "imageWidth", hz::makeText("wide"));
    hz::Array numberName = layoutOf("f", {});
    hz::setField(*numberName, 0, "filename", hz::makeScalar(3));
    const hz::Array notStruct = hz::makeScalar(1);
    // It has the right field names, but one element where rows and columns need two, and its
    // fields are left unset.
    const hz::Array oneElementRegion = hz::makeStruct(1, {"start", "incr", "stop"});
    for (const hzArray* layout : {textWidth.get(), numberName.get(), notStruct.get()})
        EXPECT_FALSE(velkor_embed::predictOutputShape(*layout, nullptr));
    EXPECT_FALSE(velkor_embed::predictOutputShape(*good, oneElementRegion.get()));
}

}  // namespace
