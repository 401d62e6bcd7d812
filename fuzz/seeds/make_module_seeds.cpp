// fuzz/seeds/make_module_seeds.cpp
//
// Writes the module fuzzer's seed corpus: small images made by the fixture
// writer in every interleave mode and at the depths that take each unpacker,
// whole and through a sampled region, plus one seed for each error the
// module raises; and, into a second folder, the inputs that caught faults
// (fuzz/regressions/module). Usage: make_module_seeds SEEDS [REGRESSIONS]
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz/module_case.h"
#include "tests/fixture/fixture.h"

namespace {

constexpr uint32_t kPrefix = 37;

fuzzing::ModuleCase imageCase(char mode, unsigned bits, uint32_t blockWidth, uint32_t blockHeight)
{
    const uint32_t rows = 5, cols = 7, bands = 2;
    fixture::BlockLayout layout;
    layout.mode = mode;
    layout.blockWidth = blockWidth;
    layout.blockHeight = blockHeight;
    const std::vector<uint8_t> data = fixture::encodeImageData(fixture::patternImage(rows, cols, bands, bits), layout);
    fuzzing::ModuleCase c;
    c.planarConfiguration = std::string(1, mode);
    c.imageWidth = cols;
    c.imageHeight = rows;
    c.samplesPerPixel = bands;
    c.bitsPerSample = bits;
    c.offsetStart = kPrefix;
    c.tileWidth = blockWidth;
    c.tileHeight = blockHeight;
    c.pixelType = bits == 32 || bits == 64 ? 3 : bits % 2 ? 2 : 1;
    c.fileBytes.assign(kPrefix, 0xEE);
    c.fileBytes.insert(c.fileBytes.end(), data.begin(), data.end());
    return c;
}

void withRegion(fuzzing::ModuleCase& c)
{
    c.region = fuzzing::RegionShape::proper;
    c.rowStart = 1, c.rowIncr = 2, c.rowStop = 4;
    c.colStart = 2, c.colIncr = 3, c.colStop = 1e9;
}

void write(const std::string& folder, const std::string& name, const fuzzing::ModuleCase& c)
{
    const std::vector<uint8_t> bytes = fuzzing::encodeModuleCase(c);
    std::ofstream(folder + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s SEEDS [REGRESSIONS]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    for (char mode : std::string("BSPR"))
        for (unsigned bits : {1u, 3u, 8u, 12u, 16u, 24u, 32u, 64u}) {
            const std::string name = std::string("image-") + mode + "-" + std::to_string(bits);
            fuzzing::ModuleCase c = imageCase(mode, bits, 3, 2);
            write(out, name, c);
            withRegion(c);
            write(out, name + "-region", c);
        }
    for (char mode : std::string("BP")) write(out, std::string("one-block-") + mode, imageCase(mode, 8, 0, 0));

    fuzzing::ModuleCase c = imageCase('B', 8, 3, 2);
    auto variant = [&](const std::string& name, auto change) {
        fuzzing::ModuleCase v = c;
        change(v);
        write(out, "error-" + name, v);
    };
    variant("bit-depth", [](auto& v) { v.bitsPerSample = 40; });
    variant("missing-file", [](auto& v) { v.file = fuzzing::FileChoice::missing; });
    variant("directory", [](auto& v) { v.file = fuzzing::FileChoice::directory; });
    variant("fifo", [](auto& v) { v.file = fuzzing::FileChoice::fifo; });
    variant("letter", [](auto& v) { v.planarConfiguration = "X"; });
    variant("pixel-type", [](auto& v) { v.pixelType = 4; });
    variant("float-8", [](auto& v) { v.pixelType = 3; });
    variant("zero-increment", [](auto& v) {
        withRegion(v);
        v.colIncr = 0;
    });
    variant("huge-block", [](auto& v) {
        v.tileWidth = 70000;
        v.tileHeight = 70000;
    });
    variant("huge-output", [](auto& v) {
        v.imageWidth = 4294967295.0;
        v.imageHeight = 4294967295.0;
    });
    variant("region-one-element", [](auto& v) { v.region = fuzzing::RegionShape::oneElement; });
    variant("layout-missing-field", [](auto& v) {
        v.layoutShape = fuzzing::LayoutShape::missingField;
        v.oddField = 3;
    });
    for (char mode : std::string("BSPR")) {
        fuzzing::ModuleCase io = imageCase(mode, 16, 3, 2);
        withRegion(io);
        const fuzzing::IoFault faults[] = {{'o', 0, false}, {'s', 1, false}, {'r', 1, false}, {'r', 0, true}};
        for (const fuzzing::IoFault& f : faults) {
            io.ioFault = f;
            write(out,
                  std::string(f.op == 'o' ? "error-io-" : "io-") + mode + "-" + f.op + std::to_string(f.index) +
                      (f.shortRead ? "-short" : ""),
                  io);
        }
    }
    for (long k = 0; k < 7; ++k)
        variant("allocation-" + std::to_string(k), [&](auto& v) {
            withRegion(v);
            v.failAllocationAt = k;
        });
    // Claims far beyond the file: a region of a huge image over a sparse
    // file (the walk passes the block rows before it and ends after it), and
    // one pixel of 256 bands in blocks of nearly 4 GiB over a small file.
    for (char mode : std::string("BSPR")) {
        fuzzing::ModuleCase sparse = imageCase(mode, 8, 3, 2);
        sparse.imageWidth = sparse.imageHeight = 4e9;
        sparse.tileWidth = sparse.tileHeight = 1;
        sparse.samplesPerPixel = 1;
        sparse.offsetStart = 0;
        sparse.fileHole = uint64_t(1) << 33;
        sparse.region = fuzzing::RegionShape::proper;
        sparse.rowStart = 2, sparse.rowIncr = 1, sparse.rowStop = 3, sparse.colStart = 589934590;
        sparse.colIncr = 1, sparse.colStop = 589934599;
        write(out, std::string("sparse-claim-") + mode, sparse);
        fuzzing::ModuleCase wide = imageCase(mode, 8, 3, 2);
        wide.imageWidth = wide.imageHeight = 1;
        wide.samplesPerPixel = 256;
        wide.tileWidth = wide.tileHeight = mode == 'P' ? 4000 : 65535;
        wide.region = fuzzing::RegionShape::none;
        write(out, std::string("gigabyte-units-") + mode, wide);
    }
    if (argc == 3) {
        const std::string regressions = argv[2];
        // Opening a FIFO waited for a writer: the call hung.
        fuzzing::ModuleCase fifo = imageCase('B', 8, 3, 2);
        fifo.file = fuzzing::FileChoice::fifo;
        write(regressions, "fifo-as-file-hung", fifo);
        // After a failed or short read the next unit was read from where the
        // stream stopped, shifting every unit up to the next seek.
        for (char mode : std::string("BSPR"))
            for (bool shortRead : {false, true}) {
                fuzzing::ModuleCase drift = imageCase(mode, 16, 3, 2);
                drift.ioFault = {'r', 0, shortRead};
                write(regressions,
                      std::string("read-") + (shortRead ? "short" : "failed") + "-shifted-later-units-" + mode, drift);
            }
    }
    return 0;
}
