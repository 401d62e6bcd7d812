// tests/cli/read_safety_test.cpp
//
// What `velkor read` refuses before it reads: a PNG larger than libpng
// writes (refused before the module is even loaded), an OUT that is the
// input file or a link to it (the input is kept as it was), and layout or
// region files that are directories, devices, FIFOs or too large.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cli/cli_error.h"
#include "cli/read_command.h"
#include "cli/text_file.h"
#include "nitf/writer.h"
#include "runtime/host_runtime.h"
#include "tests/fixture/fixture.h"

namespace velkor_cli {
namespace {

std::string contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One 8-bit band, blocks of at most 1000 x 1000.
void writeNitf(const std::string& path, uint32_t rows, uint32_t cols)
{
    nitf::ImageToWrite image;
    image.rows = rows;
    image.cols = cols;
    image.blockWidth = std::min<uint32_t>(cols, 1000);
    image.blockHeight = std::min<uint32_t>(rows, 1000);
    std::vector<uint8_t> data(nitf::blockDataBytes(image));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    image.data = nitf::ImageData::fromBytes(std::move(data));
    nitf::FileToWrite file;
    file.images.push_back(std::move(image));
    nitf::writeNitf(path, file);
}

// "identifier: message" of the failure runRead throws; "" when it succeeds.
std::string failureOf(const ReadOptions& o)
{
    try {
        runRead(o);
        return "";
    } catch (const Failure& e) {
        return e.identifier + ": " + e.what();
    } catch (const hz::Error& e) {
        return e.identifier + ": " + e.what();
    }
}

// Points VELKOR_MODULE at a file that is no module for the test's length:
// a read that gets as far as loading the module fails with hz:moduleLoad.
class NoModule {
public:
    explicit NoModule(const std::string& path)
    {
        std::ofstream(path) << "not a module";
        setenv("VELKOR_MODULE", path.c_str(), 1);
    }
    ~NoModule() { unsetenv("VELKOR_MODULE"); }
};

TEST(ReadSafety, PngTooLargeIsRefusedBeforeTheRead)
{
    fixture::TempDir dir;
    const NoModule noModule(dir.file("fake.so"));
    for (auto [rows, cols] : {std::pair<uint32_t, uint32_t>{1, 1000001}, {1000001, 1}}) {
        ReadOptions o;
        o.file = dir.file("wide.ntf");
        o.output = dir.file("wide.png");
        writeNitf(o.file, rows, cols);
        const std::string failure = failureOf(o);
        EXPECT_EQ(failure.rfind("cli:png: the image is " + std::to_string(rows) + " x " + std::to_string(cols), 0), 0u)
            << failure;
        EXPECT_FALSE(std::filesystem::exists(o.output));
    }
    // A window of the same image is a PNG; only the module is missing here.
    ReadOptions o;
    o.file = dir.file("wide.ntf");
    o.output = dir.file("wide.png");
    o.rows = "0:999";
    EXPECT_EQ(failureOf(o).rfind("hz:moduleLoad: ", 0), 0u);
}

TEST(ReadSafety, LayoutModePngTooLargeIsRefusedBeforeTheRead)
{
    fixture::TempDir dir;
    const NoModule noModule(dir.file("fake.so"));
    const std::string raw = dir.file("raw.bin");
    std::ofstream(raw) << "r";
    // The output's shape as the module decodes the JSON: refused (cli:png) or
    // left to the module, which is missing here (hz:moduleLoad).
    const struct {
        const char *width, *height, *region, *outcome;
    } cases[] = {
        {"1000001", "1", nullptr, "cli:png: the image is 1 x 1000001"},
        {"1", "1000001", nullptr, "cli:png: the image is 1000001 x 1"},
        {"2000001", "1", R"([{"start": 0, "incr": 1, "stop": 0}, {"start": 0, "incr": 2, "stop": "inf"}])",
         "cli:png: the image is 1 x 1000001"},
        {"2000001", "1", R"([{"start": 0, "incr": 1, "stop": 0}, {"start": 0, "incr": 1, "stop": 999}])",
         "hz:moduleLoad: "},
        {"4294967301", "1", nullptr, "hz:moduleLoad: "},  // narrowed to 32 bits: 5 columns
        {"0", "1", nullptr, "cli:png: the read gave an empty image (1 x 0)"},
        {"\"wide\"", "1", nullptr, "hz:moduleLoad: "},  // mistyped: the module names it
        {"2000001", "1", R"([{"start": 0, "incr": 0, "stop": 0}, {"start": 0, "incr": 1, "stop": "inf"}])",
         "hz:moduleLoad: "},  // increment 0: the module's own error
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        ReadOptions o;
        o.layoutPath = dir.file("layout.json");
        o.output = dir.file("out.png");
        std::ofstream(o.layoutPath) << R"({"filename": ")" << raw << R"(", "imageWidth": )" << c.width
                                    << R"(, "imageHeight": )" << c.height << R"(, "samplesPerPixel": 1,
            "bitsPerSample": 8, "planarConfiguration": "B", "offsetStart": 0, "tileWidth": 0, "tileHeight": 0,
            "pixelType": 1})";
        if (c.region) {
            o.regionPath = dir.file("region.json");
            std::ofstream(o.regionPath) << c.region;
        }
        const std::string failure = failureOf(o);
        EXPECT_EQ(failure.rfind(c.outcome, 0), 0u) << failure;
        EXPECT_FALSE(std::filesystem::exists(o.output));
    }
}

TEST(ReadSafety, OutNamingTheInputIsRefusedAndTheInputKept)
{
    fixture::TempDir dir;
    const std::string input = dir.file("scene.npy");  // a NITF file under an output's name
    writeNitf(input, 3, 4);
    const std::string before = contentsOf(input);
    const std::string hard = dir.file("hard.npy"), soft = dir.file("soft.png");
    ASSERT_EQ(link(input.c_str(), hard.c_str()), 0);
    ASSERT_EQ(symlink("scene.npy", soft.c_str()), 0);
    for (const std::string& out : {input, hard, soft}) {
        ReadOptions o;
        o.file = input;
        o.output = out;
        EXPECT_EQ(failureOf(o).rfind("cli:outputIsInput: -o '" + out + "' is the input file '" + input + "'", 0), 0u)
            << failureOf(o);
        EXPECT_EQ(contentsOf(input), before);
    }

    // Layout mode: the raw file the layout names.
    const std::string raw = dir.file("raw.npy");
    std::ofstream(raw) << std::string(12, 'r');
    const std::string layout = dir.file("layout.json");
    std::ofstream(layout) << R"({"filename": ")" << raw << R"(", "imageWidth": 3, "imageHeight": 2,
        "samplesPerPixel": 1, "bitsPerSample": 16, "planarConfiguration": "B", "offsetStart": 0,
        "tileWidth": 3, "tileHeight": 2, "pixelType": 1})";
    ReadOptions o;
    o.layoutPath = layout;
    o.output = raw;
    EXPECT_EQ(failureOf(o).rfind("cli:outputIsInput: ", 0), 0u) << failureOf(o);
    EXPECT_EQ(contentsOf(raw), std::string(12, 'r'));
    // Another name reads as before.
    o.output = dir.file("out.npy");
    EXPECT_EQ(failureOf(o), "");
}

// The UsageError message of reading `path`, or "read N bytes".
std::string readOutcome(const std::string& path)
{
    try {
        return "read " + std::to_string(readTextFile(path, "layout file").size()) + " bytes";
    } catch (const UsageError& e) {
        return e.what();
    }
}

TEST(TextFile, OnlyRegularFilesUpToTheLimitAreRead)
{
    fixture::TempDir dir;
    const std::string atLimit = dir.file("at-limit.json"), pastLimit = dir.file("past-limit.json");
    for (auto [path, size] : {std::pair{atLimit, kTextFileLimit}, {pastLimit, kTextFileLimit + 1}}) {
        std::ofstream{path};
        ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0);  // sparse: no disk used
    }
    const std::string fifo = dir.file("fifo.json");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const struct {
        std::string path, outcome;
    } cases[] = {
        {atLimit, "read " + std::to_string(kTextFileLimit) + " bytes"},
        {pastLimit, "layout file '" + pastLimit + "' is larger than 16 MiB, the most a layout or region file may hold"},
        {dir.path(), "layout file '" + dir.path() + "' is a directory"},
        {"/dev/zero", "layout file '/dev/zero' is not a regular file"},
        {fifo, "layout file '" + fifo + "' is not a regular file"},
        {dir.file("missing.json"), "layout file '" + dir.file("missing.json") + "' cannot be opened"},
    };
    for (const auto& c : cases) {
        // In a child under an alarm: a FIFO or a device must not make it wait.
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(10);
            _exit(readOutcome(c.path) == c.outcome ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << c.path << ": expected \"" << c.outcome << "\", status " << status
            << (WIFSIGNALED(status) ? " (killed: it waited or read without end)" : "");
    }
    EXPECT_EQ(readOutcome(pastLimit), cases[1].outcome);  // the message itself, in this process
}

}  // namespace
}  // namespace velkor_cli
