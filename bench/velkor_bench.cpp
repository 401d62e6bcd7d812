// bench/velkor_bench.cpp
//
// The speed benchmark: for each image and window, the module's read (loaded
// and called as a host calls it), a plain read of the bytes it reads, and
// GDAL's RasterIO of the same window, on the same files in one run. Every
// module read is checked against the pattern before anything is timed.
// After the timed runs it prints medians, MB/s of output, the ratios the
// targets are stated in, the cost of a fresh output array and the peak
// memory of whole-image reads.
//
//   velkor_bench [--quick] [Google Benchmark flags]
//
// --quick (or VELKOR_BENCH_QUICK=1) uses images a sixteenth the size.
// Images go to a fresh folder under $TMPDIR, removed at the end, or to
// $VELKOR_BENCH_DIR, kept there, when that is set.
#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <fcntl.h>
#include <gdal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_images.h"
#include "bench/peers.h"
#include "bench/scatter_bench.h"
#include "embed/module.h"

namespace {

using bench::BenchImage;
using bench::Window;
using Clock = std::chrono::steady_clock;

// Runs the whole comparison, from writing the images to printing the ratios. main builds the
// images, derives Cases from them, checks each case's module read, then registers timed closures
// under names of the form image/window/reader. Each closure returns its own seconds, which
// registerTimed passes to Google Benchmark and also appends to this map. After the run,
// printSummary gets its figures back through medianOf under those same names, so a benchmark that
// was filtered out shows up as not run instead of failing.
std::map<std::string, std::vector<double>>& timings()
{
    static std::map<std::string, std::vector<double>> t;
    return t;
}

// Takes its argument by value, so sorting leaves the recorded order alone. An even count averages
// the middle two: 1, 3, 5, 10 gives 4. An empty list gives -1, which no real duration can be.
double median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Uses find rather than operator[], so asking for a name that was not run adds no empty entry.
double medianOf(const std::string& name)
{
    auto it = timings().find(name);
    return it == timings().end() ? -1 : median(it->second);
}

// Registers a benchmark whose iterations each time themselves; the times
// are kept for the summary. `bytes` is the output size, for MB/s.
void registerTimed(const std::string& name, uint64_t bytes, int iterations, std::function<double()> run)
{
    // The iteration count is fixed because the library would otherwise make trial runs to choose
    // one, and their times would land in timings() too. Manual time makes it report the seconds
    // run() returns, leaving out clean-up such as releasing the output.
    benchmark::RegisterBenchmark(name.c_str(),
                                 [name, bytes, run](benchmark::State& state) {
                                     for (auto _ : state) {
                                         const double s = run();
                                         state.SetIterationTime(s);
                                         timings()[name].push_back(s);
                                     }
                                     state.SetBytesProcessed(int64_t(bytes) * state.iterations());
                                 })
        ->UseManualTime()
        ->Iterations(iterations)
        ->Unit(benchmark::kMillisecond);
}

const hz::Module& velkorModule() { return velkor_embed::moduleAt(VELKOR_MODULE_PATH); }

hz::CallOptions benchOptions()
{
    hz::CallOptions o;
    o.poisonFreshBlocks = false;  // a host hands out blocks as they come
    return o;
}

// One module read; `output` receives the array when asked for.
double velkorRead(const hz::Array& layout, const hz::Array& region, hz::Array* output = nullptr)
{
    // An empty region means a whole-image read: the module is then called with the layout alone.
    std::vector<const hzArray*> inputs{layout.get()};
    if (region) inputs.push_back(region.get());
    const auto start = Clock::now();
    hz::CallResult r = velkorModule().call(1, inputs, benchOptions());
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    // Looked at only after the clock has stopped. A failure throws, so no time is recorded for a
    // read that did not work.
    if (!r.ok()) throw std::runtime_error("velkor read failed: " + r.identifier + ": " + r.message);
    if (output) *output = std::move(r.output);
    return s;  // the output is released after the clock stopped
}

// Points at its image instead of copying it, so the vector of images must not grow or go away
// while cases are in use.
struct Case {
    const BenchImage* image;
    Window window;
    std::string name() const { return image->name + "/" + window.name; }
};

// Finds the line of /proc/self/status that starts with `key` and returns its number, in KiB. The
// key must include the colon, as in "VmRSS:"; the number is parsed after it and one separator.
// Returns -1 if no line matches or the file cannot be opened.
long statusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

// extraMiB is what a read needed beyond its own output; it starts at -1, meaning not measured.
struct PeakMemory {
    std::string image;
    double outputMiB = 0, extraMiB = -1;
};

// Peak resident memory of one whole-image read above what the process held
// before it, from VmHWM after resetting it through clear_refs.
PeakMemory measurePeak(const BenchImage& image)
{
    PeakMemory p{image.name, double(bench::outputBytes(image, bench::wholeImage(image))) / (1 << 20)};
    hz::Array layout = bench::layoutInput(image);
    {
        // Writing 5 resets the peak resident size (VmHWM) to the current one. The inner scope
        // closes the stream, so the buffered write reaches the kernel before the first reading is
        // taken.
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        if (!reset) return p;
    }
    // Read after the layout input has been built, so that array counts as memory held before. So
    // do arrays that earlier benchmarks still hold.
    const long before = statusKiB("VmRSS:");
    hz::Array out;
    velkorRead(layout, hz::Array(), &out);
    const long peak = statusKiB("VmHWM:");
    // With 500 MiB resident before, a peak of 700 MiB and an output of 192 MiB, the extra is 700 -
    // 500 - 192 = 8 MiB.
    if (before >= 0 && peak >= 0) p.extraMiB = double(peak - before) / 1024.0 - p.outputMiB;
    return p;
}

// The target is only printed beside the ratio; missing it does not fail the run. A missing median,
// or a zero divisor, prints "(not run)".
void printRatio(const char* what, double a, double b, const char* target)
{
    if (a < 0 || b <= 0) {
        std::printf("  %-58s   (not run)\n", what);
        return;
    }
    std::printf("  %-58s %6.2f   (target %s)\n", what, a / b, target);
}

void printSummary(const std::vector<Case>& cases, const std::vector<PeakMemory>& peaks)
{
    std::printf("\nMedians (ms); MB/s of output for the module; ratios of medians\n");
    std::printf("%-22s %9s %9s %8s %9s %9s %9s %8s %8s %8s\n", "case", "out MB", "velkor", "MB/s", "plain", "fresh",
                "gdal", "v/plain", "v/fresh", "gdal/v");
    for (const Case& c : cases) {
        const std::string n = c.name();
        const double v = medianOf(n + "/velkor"), p = medianOf(n + "/plain"), f = medianOf(n + "/plain_fresh"),
                     g = medianOf(n + "/gdal");
        // A row needs the module's median; the other columns may be missing and then show -1.
        if (v < 0) continue;
        // Decimal megabytes, unlike the MiB of the memory table: 8192 x 8192 pixels with three
        // bands are 201.3 MB.
        const double mb = double(bench::outputBytes(*c.image, c.window)) / 1e6;
        auto ms = [](double s) { return s < 0 ? -1.0 : s * 1e3; };
        auto ratio = [](double a, double b) { return a < 0 || b <= 0 ? -1.0 : a / b; };
        std::printf("%-22s %9.1f %9.2f %8.0f %9.2f %9.2f %9.2f %8.2f %8.2f %8.2f\n", n.c_str(), mb, ms(v), mb / v,
                    ms(p), ms(f), ms(g), ratio(v, p), ratio(v, f), ratio(g, v));
    }

    std::printf("\nTargets (ratios of medians)\n");
    // The names asked for here and below must match those main builds from image, window and
    // reader. A renamed image or window would turn its line into "(not run)" without any error.
    for (const char* mode : {"B", "S", "P", "R"}) {
        const std::string m = mode;
        printRatio(("rgb8-" + m + " whole: velkor / plain read, reused buffer").c_str(),
                   medianOf("rgb8-" + m + "/whole/velkor"), medianOf("rgb8-" + m + "/whole/plain"), "<= 3");
        printRatio(("mono16-" + m + " whole: velkor / plain read, reused buffer").c_str(),
                   medianOf("mono16-" + m + "/whole/velkor"), medianOf("mono16-" + m + "/whole/plain"), "<= 2.5");
    }
    // Mode B is the divisor, so it is not listed. The four rgb8 files hold the same pixels, so
    // these ratios show the cost of the storage order alone.
    for (const char* mode : {"S", "P", "R"}) {
        const std::string m = mode;
        printRatio(("rgb8 whole: mode " + m + " / mode B").c_str(), medianOf("rgb8-" + m + "/whole/velkor"),
                   medianOf("rgb8-B/whole/velkor"), m == "S" ? "~1" : "<= 1.5");
    }
    // Both outputs use two bytes per element and have equal dimensions, so the ratio shows what
    // unpacking 12-bit samples costs.
    printRatio("mono12 whole / mono16-B whole (same pixel count)", medianOf("mono12-B/whole/velkor"),
               medianOf("mono16-B/whole/velkor"), "<= 2");
    printRatio("rgb8-B one-block window / plain read of that block", medianOf("rgb8-B/block/velkor"),
               medianOf("rgb8-B/block/plain"), "~1");
    // Both windows cover the same 256 x 256 pixels, so a ratio near 1 means the time does not grow
    // with the image around the window.
    printRatio("rgb8-B one-block window: large image / small image", medianOf("rgb8-B/block/velkor"),
               medianOf("rgb8-small-B/block/velkor"), "~1");
    printRatio("fresh 200 MB array, created and touched / plain read of 200 MB", medianOf("array/create_touch"),
               medianOf("rgb8-B/whole/plain"), "<= 1");
    printRatio("fresh 200 MB, 4 KiB pages / 2 MiB pages", medianOf("memory/touch_4k_pages"),
               medianOf("memory/touch_huge_pages"), "info");
    printRatio("gdal / velkor, rgb8-B whole", medianOf("rgb8-B/whole/gdal"), medianOf("rgb8-B/whole/velkor"), "info");
    printRatio("gdal / velkor, rgb8-B every 4th row and column", medianOf("rgb8-B/every4/gdal"),
               medianOf("rgb8-B/every4/velkor"), "info");

    std::printf("\nPeak memory of a whole-image read, above the resident size before it\n");
    for (const PeakMemory& p : peaks) {
        if (p.extraMiB < 0)
            std::printf("  %-16s output %7.1f MiB, peak not measurable here\n", p.image.c_str(), p.outputMiB);
        else
            std::printf("  %-16s output %7.1f MiB, peak = output %+6.1f MiB   (target <= +16)\n", p.image.c_str(),
                        p.outputMiB, p.extraMiB);
    }
}

// Removes --quick from argv by moving the later arguments down and lowering argc. It has to run
// before benchmark::Initialize and the check for unrecognized arguments, which would reject the
// flag.
bool takeQuickFlag(int& argc, char** argv)
{
    bool quick = false;
    // An empty value or "0" leaves quick mode off. The flag is looked at afterwards and can only
    // switch it on.
    if (const char* e = std::getenv("VELKOR_BENCH_QUICK")) quick = *e && std::strcmp(e, "0") != 0;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        else argv[out++] = argv[i];
    }
    argc = out;
    return quick;
}

double elapsedSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

// The order matters: write the files, check the reads, register, run, measure memory, print. Any
// exception on the way ends the program with status 1, and arguments that are not recognized end
// it with 2.
int main(int argc, char** argv)
{
    const bool quick = takeQuickFlag(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");  // no .aux.xml beside the images
    GDALAllRegister();

    try {
        // Declared inside the try block so that leaving it, normally or by an exception, destroys
        // the folder object after its last use.
        fixture::TempDir temp;
        const char* keep = std::getenv("VELKOR_BENCH_DIR");
        const std::string dir = keep && *keep ? std::string(keep) : temp.path();
        // Divides each side, so 8192 becomes 2048 and 10240 becomes 2560. All sides stay multiples
        // of the 256-pixel block.
        const uint32_t scale = quick ? 4 : 1;  // quick: a sixteenth of the pixels
        struct ImageKind {
            std::string name;
            char mode;
            uint32_t rows, cols, bands;
            unsigned bits;
        };
        // The sides are chosen for outputs of about 200 MB: 8192 * 8192 * 3 and 16384 * 12288 both
        // give 201,326,592 bytes, and 10240 * 10240 * 2 gives 209,715,200.
        std::vector<ImageKind> kinds;
        for (char m : {'B', 'S', 'P', 'R'})
            kinds.push_back({std::string("rgb8-") + m, m, 8192 / scale, 8192 / scale, 3, 8});
        for (char m : {'B', 'S', 'P', 'R'})
            kinds.push_back({std::string("mono16-") + m, m, 10240 / scale, 10240 / scale, 1, 16});
        kinds.push_back({"mono12-B", 'B', 10240 / scale, 10240 / scale, 1, 12});
        kinds.push_back({"mono1-B", 'B', 16384 / scale, 12288 / scale, 1, 1});
        // Not scaled in quick mode. It serves only the one-block comparison with the large rgb8-B
        // image.
        kinds.push_back({"rgb8-small-B", 'B', 1024, 1024, 3, 8});

        std::vector<BenchImage> images;
        // Reserving avoids moving the images as the vector fills. The cases below take pointers
        // into it, so nothing may be added after this loop.
        images.reserve(kinds.size());
        const auto writing = Clock::now();
        for (const ImageKind& s : kinds)
            images.push_back(bench::makeBenchImage(dir, s.name, s.mode, s.rows, s.cols, s.bands, s.bits, 256));
        std::fprintf(stderr, "wrote %zu images in %s in %.1f s\n", images.size(), dir.c_str(), elapsedSince(writing));

        std::vector<Case> cases;
        for (const BenchImage& image : images) {
            if (image.name != "rgb8-small-B") {
                cases.push_back({&image, bench::wholeImage(image)});
                // Deliberately off the block grid: from row 1000 and column 1500, 1024 pixels meet
                // block rows 3 to 7 and block columns 5 to 9. That is 25 blocks, where an aligned
                // window would meet 16.
                cases.push_back({&image, bench::window("win1024", 1000 / scale, 1500 / scale, 1024)});
                cases.push_back({&image, bench::decimated(image, 4)});
            }
            // Rows and columns 256 to 511 are exactly the second block in each direction, so mode
            // B needs just that one block.
            if (image.name == "rgb8-B" || image.name == "rgb8-small-B")
                cases.push_back({&image, bench::window("block", 256, 256, 256)});
        }

        // Check every read first: the module's against the pattern, and
        // GDAL's whole-image read of each file, so both read the same data.
        const auto checking = Clock::now();
        for (const Case& c : cases) {
            hz::Array layout = bench::layoutInput(*c.image);
            // Left empty for whole-image cases, which makes velkorRead leave out the second input.
            hz::Array region = c.window.whole ? hz::Array() : bench::regionInput(c.window);
            hz::Array out;
            velkorRead(layout, region, &out);
            const std::string wrong = bench::checkOutput(*out, *c.image, c.window);
            if (!wrong.empty()) throw std::runtime_error("velkor read of " + c.name() + " is wrong: " + wrong);
            // GDAL refuses 1-bit NITF images of more than one block.
            if (c.window.whole && c.image->bits != 1) {
                std::string gdalWrong;
                bench::gdalRead(*c.image, c.window, &gdalWrong);
                // GDAL unpacks 12-bit samples in another bit order than the
                // module's most-significant-first; that file is timed only.
                if (!gdalWrong.empty() && c.image->bits == 12)
                    std::fprintf(stderr, "note: %s: %s (12-bit bit order; timed, not compared)\n", c.name().c_str(),
                                 gdalWrong.c_str());
                else if (!gdalWrong.empty()) throw std::runtime_error(c.name() + ": " + gdalWrong);
            }
        }
        std::fprintf(stderr, "checked %zu reads against the pattern in %.1f s\n", cases.size(), elapsedSince(checking));

        std::vector<int> fds;
        // A 1 MiB buffer shared by all plain reads. The closures hold it by reference, so it must
        // outlive the run and keep a size above zero.
        std::vector<uint8_t> reused(size_t(1) << 20);
        for (const Case& c : cases) {
            const std::string n = c.name();
            const uint64_t bytes = bench::outputBytes(*c.image, c.window);
            // Outputs above 64 MiB (67,108,864 bytes) get 7 iterations and the rest 25. A whole
            // rgb8 image of 201,326,592 bytes gets 7; every 4th row and column of it, 12,582,912
            // bytes, gets 25.
            const int iterations = bytes > (64u << 20) ? 7 : 25;
            // std::function needs closures that can be copied; through a shared pointer every copy
            // uses the same array, built once outside the timed part.
            auto layout = std::make_shared<hz::Array>(bench::layoutInput(*c.image));
            auto region = std::make_shared<hz::Array>(c.window.whole ? hz::Array() : bench::regionInput(c.window));
            // Opened once per case and kept open until the end, so the plain reads do not time
            // opening the file, whereas gdalRead does.
            const int fd = open(c.image->path.c_str(), O_RDONLY);
            if (fd < 0) throw std::runtime_error("cannot open " + c.image->path);
            fds.push_back(fd);
            // Worked out ahead of the run and captured by value, so the plain reads time only the
            // reading.
            const auto ranges = bench::rangesRead(*c.image, c.window);
            registerTimed(n + "/velkor", bytes, iterations, [layout, region] { return velkorRead(*layout, *region); });
            registerTimed(n + "/plain", bytes, iterations,
                          [fd, ranges, &reused] { return bench::plainReadReused(fd, ranges, reused); });
            registerTimed(n + "/plain_fresh", bytes, iterations,
                          [fd, ranges, bytes] { return bench::plainReadFresh(fd, ranges, bytes); });
            // One-bit images are left out, as in the check above. The closure refers to the
            // element of `cases`, so that vector must stay unchanged until the benchmarks have
            // run.
            if (c.image->bits != 1)
                registerTimed(n + "/gdal", bytes, iterations, [&c] { return bench::gdalRead(*c.image, c.window); });
        }
        // 209,715,200 bytes, with or without --quick.
        const size_t big = size_t(200) << 20;
        registerTimed("array/create_touch", big, 7, [big] { return bench::createAndTouchArray(big); });
        registerTimed("memory/touch_huge_pages", big, 7, [big] { return bench::createAndTouchMemory(big, true); });
        registerTimed("memory/touch_4k_pages", big, 7, [big] { return bench::createAndTouchMemory(big, false); });
        bench::registerScatterBenchmarks(quick, registerTimed);

        // Must stay inside this block: the closures use `reused`, `cases` and the open
        // descriptors, which end with it.
        benchmark::RunSpecifiedBenchmarks();

        std::vector<PeakMemory> peaks;
        // Done after the timed runs, so these extra reads and the reset of the peak counter do not
        // disturb them.
        for (const BenchImage& image : images)
            if (image.name != "rgb8-small-B") peaks.push_back(measurePeak(image));
        printSummary(cases, peaks);
        bench::printScatterSummary(medianOf);
        for (int fd : fds) close(fd);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velkor_bench: %s\n", e.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
