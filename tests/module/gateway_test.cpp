// tests/module/gateway_test.cpp
//
// The built module loaded and called as a host calls it: its export list,
// the order of the errors of one call, the file lifecycle, the host's
// accounting, and the host's own errors for malformed inputs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "tests/fixture/fixture.h"
#include "tests/module/harness.h"

namespace {

using harness::call;
using harness::Layout;
using harness::velkorModule;

// A 4 x 3 8-bit one-band image in one block, data at offset 0.
struct SmallFile {
    // Members are initialised in declaration order, so the directory must stay above the path that
    // is built from it.
    fixture::TempDir dir;
    std::string path = dir.file("small.img");
    SmallFile()
    {
        // The stream is local to the constructor, so it is flushed and closed before a test can
        // open the file.
        std::ofstream f(path, std::ios::binary);
        // Byte values equal their offsets: the pixel at row r, column c holds 4r + c, which is
        // what the tests derive their expected values from.
        for (int i = 0; i < 12; ++i) f.put(static_cast<char>(i));
    }
    // Band count, depth, mode B and pixel type come from the defaults of the harness layout; only
    // the name and sizes are set here.
    Layout layout() const
    {
        Layout l;
        l.filename = path;
        l.imageWidth = 4;
        l.imageHeight = 3;
        l.tileWidth = 4;
        l.tileHeight = 3;
        return l;
    }
};

TEST(Gateway, ExportsOnlyTovFunction)
{
    // The path macro is joined to the command by literal concatenation, so it must expand to a
    // string literal.
    FILE* p = popen("nm -D --defined-only " VELKOR_MODULE_PATH, "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> symbols;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        s.erase(s.find_last_not_of("\n") + 1);
        // The symbol name is the text after the last space. With no space, rfind gives npos, npos
        // + 1 is 0, and the whole line is kept.
        symbols.push_back(s.substr(s.rfind(' ') + 1));
    }
    pclose(p);
    // Comparing the whole list makes one extra exported symbol fail the test, as a missing one
    // does.
    EXPECT_EQ(symbols, std::vector<std::string>{"tovFunction"});
}

TEST(Gateway, ReadsAndLeavesNothingBehind)
{
    SmallFile f;
    hz::Array layout = harness::layoutInput(f.layout());
    const int fds = harness::openDescriptorCount();
    // An output array is expected even when the caller asks for 0 outputs, and asking for 3
    // changes nothing.
    for (int outputs : {0, 1, 3}) {
        hz::CallResult r = velkorModule().call(outputs, std::vector<const hzArray*>{layout.get()});
        ASSERT_TRUE(r.ok()) << r.identifier << ": " << r.message;
        EXPECT_EQ(harness::shapeOf(*r.output), (std::vector<size_t>{3, 4, 1}));
        // Output is column-major while the file is row by row, so element 1 is row 1 of column 0,
        // at byte 1 * 4 + 0.
        EXPECT_EQ(static_cast<uint8_t*>(hz::dataOf(*r.output))[1], 4) << "row 1 of column 0 is byte 4";
        EXPECT_EQ(r.leftoverBlocks, 0u);
        EXPECT_EQ(harness::openDescriptorCount(), fds);
    }
    // Inputs after the second are never read, whatever they hold.
    hz::Array junk = hz::makeText("not a region");
    // Row 1 only, and every second column up to the clamped end, which selects columns 0 and 2.
    // Element 1 is then row 1, column 2: 1 * 4 + 2 = 6.
    hz::Array region = harness::regionInput({1, 1, 1}, {0, 2, harness::kInf});
    hz::CallResult r = call(velkorModule(), {layout.get(), region.get(), junk.get()});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(harness::shapeOf(*r.output), (std::vector<size_t>{1, 2, 1}));
    EXPECT_EQ(static_cast<uint8_t*>(hz::dataOf(*r.output))[1], 6);
}

struct ErrorCase {
    const char* story;
    Layout layout;
    const char* identifier;
    const char* messagePart;
};

TEST(Gateway, ErrorsInTheirOrderAndTheFileClosedAfterEach)
{
    SmallFile f;
    fixture::TempDir dir;
    const std::string missing = dir.file("no such file.ntf");
    // Starts from a layout that reads without error, so the error seen comes from the change
    // alone.
    auto with = [&](auto change) {
        Layout l = f.layout();
        change(l);
        return l;
    };
    const ErrorCase cases[] = {
        {"missing file", with([&](Layout& l) { l.filename = missing; }), "velkor:fileOpenNoMessage",
         "no such file.ntf"},
        {"bit depth is checked before the open", with([&](Layout& l) {
             // Two faults at once: the name alone would give the open error, so getting the depth
             // error proves which check runs first.
             l.filename = missing;
             l.bitsPerSample = 33;
         }),
         "vekrol:unsupportedBitDepth", "33"},
        {"bit depth 0", with([&](Layout& l) { l.bitsPerSample = 0; }), "vekrol:unsupportedBitDepth", "0 bits"},
        {"a directory is not an image file", with([&](Layout& l) { l.filename = dir.path(); }),
         "velkor:fileOpenNoMessage", dir.path().c_str()},
        {"lower-case letter", with([&](Layout& l) { l.planarConfiguration = "b"; }), "velkor:badPlanarConfiguration",
         "'b'"},
        {"empty letter", with([&](Layout& l) { l.planarConfiguration = ""; }), "velkor:badPlanarConfiguration", "''"},
        {"bad letter comes before a bad pixel type", with([&](Layout& l) {
             // Both values are bad on their own; the expected identifier fixes the letter check
             // ahead of the pixel type check.
             l.planarConfiguration = "X";
             l.pixelType = 9;
         }),
         "velkor:badPlanarConfiguration", "'X'"},
        {"bad pixel type", with([&](Layout& l) { l.pixelType = 4; }), "velkor:badSampleFormat", "pixelType"},
        {"float at 8 bits", with([&](Layout& l) { l.pixelType = 3; }), "velkor:badBitsPluSampleCombo", "floating"},
    };
    // Taken before the first call. Each later count must equal it, which shows that a failed call
    // closed whatever it had opened.
    const int fds = harness::openDescriptorCount();
    for (const auto& c : cases) {
        hz::Array layout = harness::layoutInput(c.layout);
        for (int attempt = 0; attempt < 2; ++attempt) {  // a second call behaves like the first
            hz::CallResult r = call(velkorModule(), {layout.get()});
            EXPECT_EQ(r.identifier, c.identifier) << c.story << ": " << r.message;
            EXPECT_NE(r.message.find(c.messagePart), std::string::npos) << c.story << ": " << r.message;
            EXPECT_EQ(r.output, nullptr) << c.story;
            EXPECT_EQ(harness::openDescriptorCount(), fds) << c.story;
            // The layout array is still alive here, so a nonzero count means blocks left over from
            // the failed call.
            EXPECT_EQ(hz::liveHostBlocks(), 0u) << c.story;
        }
    }
}

TEST(Gateway, MalformedInputsMeetTheHostsErrors)
{
    SmallFile f;
    hz::Array good = harness::layoutInput(f.layout());
    hz::Array notStruct = hz::makeScalar(1);
    // Has the file name and nothing else, so decoding must stop at an absent field.
    hz::Array noWidth = hz::makeStruct(1, {"filename"});
    hz::setField(*noWidth, 0, "filename", hz::makeText(f.path));
    // This array and the next two are complete layouts with a single field replaced by a value of
    // the wrong kind.
    hz::Array textWidth = harness::layoutInput(f.layout());
    hz::setField(*textWidth, 0, "imageWidth", hz::makeText("4"));
    hz::Array numericName = harness::layoutInput(f.layout());
    hz::setField(*numericName, 0, "filename", hz::makeScalar(7));
    hz::Array vectorTile = harness::layoutInput(f.layout());
    const double two[] = {4, 4};
    hz::setField(*vectorTile, 0, "tileWidth", hz::makeRowVector(two));
    // Two elements, as a region needs, with start and incr filled in, so that only the absent stop
    // can be at fault.
    hz::Array regionMissingStop = hz::makeStruct(2, {"start", "incr"});
    for (size_t e = 0; e < 2; ++e)
        for (auto name : {"start", "incr"}) hz::setField(*regionMissingStop, e, name, hz::makeScalar(1));

    struct Case {
        const char* story;
        // These pointers are borrowed: the arrays built above must outlive the table.
        std::vector<const hzArray*> inputs;
        const char* identifier;
    };
    const Case cases[] = {
        {"no input at all", {}, "hz:noInput"},
        {"input is not a structure", {notStruct.get()}, "hz:notStructure"},
        {"a field is missing", {noWidth.get()}, "hz:missingField"},
        {"a number given as text", {textWidth.get()}, "hz:notNumericScalar"},
        {"a text given as a number", {numericName.get()}, "hz:notText"},
        {"a number that is not a scalar", {vectorTile.get()}, "hz:notNumericScalar"},
        {"a region field missing while the file is open", {good.get(), regionMissingStop.get()}, "hz:missingField"},
    };
    const int fds = harness::openDescriptorCount();
    for (const auto& c : cases) {
        hz::CallResult r = call(velkorModule(), c.inputs);
        EXPECT_EQ(r.identifier, c.identifier) << c.story << ": " << r.message;
        EXPECT_FALSE(r.message.empty()) << c.story;
        // Matters most for the last case, where the host's error interrupts the call after the
        // file has been opened.
        EXPECT_EQ(harness::openDescriptorCount(), fds) << c.story;
        EXPECT_EQ(hz::liveHostBlocks(), 0u) << c.story;
    }
}

TEST(Gateway, EveryFailedHostAllocationIsACleanError)
{
    SmallFile f;
    hz::Array layout = harness::layoutInput(f.layout());
    // An undisturbed call counts the allocations, which sets the range of the loop below.
    hz::CallResult plain = call(velkorModule(), {layout.get()});
    ASSERT_TRUE(plain.ok());
    // Guards against a loop that runs too few times to prove anything.
    ASSERT_GT(plain.allocations, 3u);
    const int fds = harness::openDescriptorCount();
    for (size_t k = 0; k < plain.allocations; ++k) {
        hz::CallOptions o;
        // Fails the k-th allocation, counted from 0, so over the loop each allocation of the plain
        // call fails once.
        o.failAllocationAt = static_cast<long>(k);
        hz::CallResult r = call(velkorModule(), {layout.get()}, o);
        // Either identifier is accepted, since the failure may be reported by the module or by the
        // host.
        EXPECT_TRUE(r.identifier == "velkor:memoryAllocation" || r.identifier == "hz:outOfMemory")
            << "allocation " << k << ": " << r.identifier << " " << r.message;
        EXPECT_EQ(harness::openDescriptorCount(), fds) << k;
        EXPECT_EQ(hz::liveHostBlocks(), 0u) << k;
    }
}

}  // namespace
