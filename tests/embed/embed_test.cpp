// tests/embed/embed_test.cpp
//
// The embedding layer: a module is loaded once per path and kept, a
// hz::Module releases what it loaded when it goes (and a moved-from one
// releases nothing), and a call says what its output's bytes are.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "embed/call.h"
#include "embed/inputs.h"
#include "embed/module.h"
#include "tests/fixture/fixture.h"

using namespace layout_contract;

namespace {

// "B"s: a std::string literal; GCC 12 misreports -Wrestrict inside std::string when an inlined
// assignment of a shorter C string replaces the default (GCC bug 105329).
using namespace std::string_literals;

// Whether the shared object at `path` is mapped into this process.
bool isMapped(const std::string& path)
{
    // Linux lists each mapping of the process as one line of this file, with the path of the
    // mapped file at its end. It is opened anew on each call, so the answer is the state at that
    // moment. If it can't be opened, the loop reads nothing and the answer is false.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(path) != std::string::npos) return true;
    return false;
}

TEST(Module, ReleasesWhatItLoadedOnceAndOnlyOnce)
{
    // The later checks mean something only if the object isn't mapped yet. It is loaded here with
    // hz::Module::load and not through moduleAt, which keeps what it loads and so would leave the
    // mapping in place after the block.
    ASSERT_FALSE(isMapped(PROBE_MODULE_PATH));
    {
        hz::Module first = hz::Module::load(PROBE_MODULE_PATH);
        EXPECT_TRUE(isMapped(PROBE_MODULE_PATH));
        hz::Module second = std::move(first);  // the moved-from module owns nothing
        EXPECT_EQ(first.gateway(), nullptr);
        EXPECT_NE(second.gateway(), nullptr);
        // The move must hand the loaded object over without unloading it on the way.
        EXPECT_TRUE(isMapped(PROBE_MODULE_PATH));
    }
    // Both modules were destroyed at the closing brace, second before first, so the release is
    // done by second and first has nothing left to release.
    EXPECT_FALSE(isMapped(PROBE_MODULE_PATH)) << "a destroyed module must unload its shared object";
    EXPECT_THROW(hz::Module::load("/nonexistent/velkor.so"), hz::Error);
}

TEST(Module, EachPathIsLoadedOnceAndKept)
{
    // Bound by reference, because the test compares the addresses of the kept objects; copies
    // would differ even if the file were loaded once.
    const hz::Module& a = velkor_embed::moduleAt(VELKOR_MODULE_PATH);
    const hz::Module& b = velkor_embed::moduleAt(VELKOR_MODULE_PATH);
    EXPECT_EQ(&a, &b);
    // loadedModule takes its path from this setting. With the path already used above it must find
    // the kept entry and not load the object a second time.
    velkor_embed::setModulePath(VELKOR_MODULE_PATH);
    EXPECT_EQ(&velkor_embed::loadedModule(), &a) << "the process's module is the one already loaded from its path";
}

// A file named by its variable is the one used, or an error naming the
// variable and the path: never silently replaced by another copy.
TEST(Module, NamedFileIsUsedOrRefusedNeverReplaced)
{
    fixture::TempDir dir;
    // Both files exist in every case, so a lookup that fell back from a bad named file to the
    // build copy would return a path and be caught. Their content doesn't matter, since they are
    // only located and not loaded.
    const std::string present = dir.file("named.so"), build = dir.file("build.so");
    std::ofstream(present) << "x";
    std::ofstream(build) << "x";
    const struct {
        const char* story;
        std::string named;  // empty: the variable unset
        // Each case fills one of these two: result when a path is to be returned, messagePart when
        // an error is to be thrown.
        std::string result, messagePart;
    } cases[] = {
        {"a named file that exists is used", present, present, ""},
        {"a missing named file is an error", dir.file("absent.so"), "",
         "VELKOR_TEST_FILE names " + dir.file("absent.so") + ", which does not exist"},
        {"a named folder is an error", dir.path(), "", "VELKOR_TEST_FILE names " + dir.path() + ", which is a folder"},
        {"unset: the other places are searched", "", build, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        // The variable is set or cleared afresh for each case. The last argument of setenv, 1,
        // overwrites; with 0 the second case would still see the first one's path.
        if (c.named.empty()) unsetenv("VELKOR_TEST_FILE");
        else setenv("VELKOR_TEST_FILE", c.named.c_str(), 1);
        try {
            EXPECT_EQ(velkor_embed::locateInstalledFile("VELKOR_TEST_FILE", "no-such-file.so", build, "test:load",
                                                        "test file"),
                      c.result);
            // Reached only when nothing was thrown, so a case that expects an error fails here.
            EXPECT_TRUE(c.messagePart.empty());
        } catch (const hz::Error& e) {
            EXPECT_EQ(e.identifier, "test:load");
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
            // Needed beside the search above, because an empty messagePart is found in any text
            // and an unexpected error would otherwise pass.
            EXPECT_FALSE(c.messagePart.empty()) << e.what();
        }
    }
    unsetenv("VELKOR_TEST_FILE");
    // With the variable unset and no file at the build path either, the search has nowhere left to
    // succeed and must throw instead of returning a path that doesn't exist.
    EXPECT_THROW(velkor_embed::locateInstalledFile("VELKOR_TEST_FILE", "no-such-file.so", dir.file("gone.so"),
                                                   "test:load", "test file"),
                 hz::Error);
}

TEST(Call, OutputCarriesShapeTypeAndTrueByteOrder)
{
    // The first three members go into the call and the last two are expected of its output.
    // Samples copied as stored keep the stored order, while those the module unpacks into wider
    // elements, such as 12 bits into 2 bytes, come out in the machine's own order.
    struct Case {
        unsigned bits;
        int pixelType;
        ByteOrder stored;
        ElementType type;
        ByteOrder order;
    };
    const Case cases[] = {
        {16, 1, ByteOrder::Big, {ElementKind::Unsigned, 2}, ByteOrder::Big},  // copied as stored
        {16, 2, ByteOrder::Little, {ElementKind::Signed, 2}, ByteOrder::Little},
        {12, 1, ByteOrder::Big, {ElementKind::Unsigned, 2}, nativeByteOrder()},  // unpacked: native
        {32, 3, ByteOrder::Big, {ElementKind::Float, 4}, ByteOrder::Big},
        {1, 1, ByteOrder::Big, {ElementKind::Logical, 1}, nativeByteOrder()},
    };
    fixture::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.path() + "/image.raw";
        {
            // The inner scope closes the stream, so the bytes are written out before the module
            // opens the file. The largest case needs 9 * 5 * 2 * 4 = 360 bytes, well within the
            // 4096.
            std::ofstream out(path, std::ios::binary);
            out << std::string(4096, '\x01');
        }
        nitf::Layout l;
        l.filename = path;
        l.imageWidth = 9, l.imageHeight = 5, l.samplesPerPixel = 2, l.bitsPerSample = c.bits;
        l.planarConfiguration = "B"s, l.offsetStart = 0, l.tileWidth = 9, l.tileHeight = 5, l.pixelType = c.pixelType;
        const hz::Array layout = velkor_embed::layoutInput(l);
        // Rows 1 and 3 are 2 rows, and columns 0 to 8 are 9 columns. With 2 bands the shape is 2 x
        // 9 x 2.
        const hz::Array region = velkor_embed::regionInput({1, 2, 3}, {0, 1, 8});
        // Plain pointers that own nothing: layout and region must outlive the call.
        const hzArray* inputs[] = {layout.get(), region.get()};
        velkor_embed::ModuleOutput out =
            velkor_embed::callModule(velkor_embed::moduleAt(VELKOR_MODULE_PATH), inputs, c.stored);
        EXPECT_EQ(out.shape, (std::vector<size_t>{2, 9, 2})) << c.bits;
        // Stops the test here when no type is given, since the next lines dereference it.
        ASSERT_TRUE(out.type) << c.bits;
        EXPECT_EQ(out.type->kind, c.type.kind) << c.bits;
        EXPECT_EQ(out.type->bytes, c.type.bytes) << c.bits;
        EXPECT_EQ(out.order, c.order) << c.bits;
        // 36 elements: 72 bytes for 2-byte types, 144 for float and 36 for logical.
        EXPECT_EQ(hz::bytesOf(*out.array), 2 * 9 * 2 * c.type.bytes) << c.bits;
    }
}

TEST(Call, SwapToNativeTurnsStoredBytesIntoValues)
{
    fixture::TempDir dir;
    const std::string path = dir.path() + "/image.raw";
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string("\x12\x34\xAB\xCD", 4);
    }
    nitf::Layout l;
    l.filename = path;
    l.imageWidth = 2, l.imageHeight = 1, l.samplesPerPixel = 1, l.bitsPerSample = 16;
    l.planarConfiguration = "B"s, l.offsetStart = 0, l.tileWidth = 2, l.tileHeight = 1, l.pixelType = 1;
    const hz::Array layout = velkor_embed::layoutInput(l);
    const hzArray* inputs[] = {layout.get()};
    // The same four bytes are read under both orders, so on any machine one pass has to swap and
    // the other must leave the bytes alone.
    for (ByteOrder stored : {ByteOrder::Big, ByteOrder::Little}) {
        velkor_embed::ModuleOutput out =
            velkor_embed::callModule(velkor_embed::moduleAt(VELKOR_MODULE_PATH), inputs, stored);
        velkor_embed::swapToNative(out);
        // The recorded order must change along with the bytes, or a later reader would take native
        // values for stored ones.
        EXPECT_EQ(out.order, nativeByteOrder());
        const auto* values = static_cast<const uint16_t*>(hz::dataOf(*out.array));
        const bool big = stored == ByteOrder::Big;
        // Bytes 12 34 are 0x1234 when the high byte comes first and 0x3412 when the low byte does.
        EXPECT_EQ(values[0], big ? 0x1234 : 0x3412);
        EXPECT_EQ(values[1], big ? 0xABCD : 0xCDAB);
    }
}

}  // namespace
