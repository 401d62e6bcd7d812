// fuzz/seeds/make_nitf_seeds.cpp
//
// Writes the NITF fuzzer's seed corpus: small files from the project's NITF
// writer in the three versions, every IMODE, depths from 1 to 64 bits, the
// mask table of IC NM (with omitted and reordered blocks), more than nine bands, several segments with TREs,
// comments and LUTs, and one file cut inside its image data. The samples
// folder and examples/sample.ntf are further seeds given on the command
// line. Usage: make_nitf_seeds OUTPUT_FOLDER
#include <cstdio>
#include <fstream>
#include <string>

#include "nitf/writer.h"
#include "tests/fixture/fixture.h"

namespace {

nitf::ImageToWrite image(uint32_t rows, uint32_t cols, uint32_t bands, unsigned bits, char imode, uint32_t bw,
                         uint32_t bh, const std::string& pvtype = "INT")
{
    nitf::ImageToWrite s;
    s.rows = rows, s.cols = cols, s.bands = bands, s.nbpp = bits, s.imode = imode;
    s.blockWidth = bw, s.blockHeight = bh, s.pvtype = pvtype;
    s.irep = bands == 3 ? "RGB" : bands == 1 ? "MONO" : "MULTI";
    s.icat = bands > 3 ? "MS" : "VIS";
    fixture::BlockLayout layout;
    // One band stores the same bit stream in every mode; the fixture writes it as B.
    layout.mode = bands == 1 ? 'B' : imode;
    layout.blockWidth = bw;
    layout.blockHeight = bh;
    s.data =
        nitf::ImageData::fromBytes(fixture::encodeImageData(fixture::patternImage(rows, cols, bands, bits), layout));
    return s;
}

void write(const std::string& folder, const std::string& name, const nitf::FileToWrite& description, size_t cut = 0)
{
    std::vector<uint8_t> bytes = nitf::buildNitf(description);
    if (cut) bytes.resize(bytes.size() - cut);
    std::ofstream(folder + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

nitf::FileToWrite file(std::vector<nitf::ImageToWrite> images, nitf::WriteVersion version = nitf::WriteVersion::Nitf21)
{
    nitf::FileToWrite f;
    f.version = version;
    f.images = std::move(images);
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    write(out, "mono8-B", file({image(6, 7, 1, 8, 'B', 3, 2)}));
    write(out, "rgb8-P", file({image(5, 9, 3, 8, 'P', 4, 4)}));
    write(out, "two16-S", file({image(6, 7, 2, 16, 'S', 3, 2)}));
    write(out, "two12-R", file({image(6, 7, 2, 12, 'R', 4, 2)}));
    write(out, "bilevel-R", file({image(5, 11, 1, 1, 'R', 3, 0, "B")}));
    write(out, "float32-B", file({image(4, 4, 1, 32, 'B', 0, 0, "R")}));
    write(out, "float64-P", file({image(3, 5, 2, 64, 'P', 2, 2, "R")}));
    write(out, "signed16-S", file({image(4, 6, 2, 16, 'S', 0, 2, "SI")}));
    write(out, "ten-bands", file({image(3, 4, 10, 8, 'B', 0, 0)}));
    write(out, "nsif", file({image(6, 7, 1, 8, 'B', 3, 2)}, nitf::WriteVersion::Nsif10));
    {
        nitf::FileToWrite f = file({image(6, 7, 1, 8, 'B', 3, 2)}, nitf::WriteVersion::Nitf20);
        f.downgradeEvent = true;
        write(out, "nitf20-downgrade", f);
    }
    {
        nitf::ImageToWrite s = image(6, 7, 2, 8, 'B', 3, 2);
        s.ic = "NM";
        s.mask.blockRecords = true;
        s.mask.padRecords = true;
        s.mask.padCodeBits = 8;
        s.mask.padCode = 0;
        write(out, "masked-NM", file({s}));
    }
    // Block masks that omit records or store them out of order, read in block runs.
    for (const char imode : {'S', 'P'}) {
        nitf::ImageToWrite s = image(6, 7, 2, 8, imode, 3, 2);
        const uint64_t unit = imode == 'S' ? 6 : 12;  // one band-block of S, one block of P
        fixture::BlockLayout layout;
        layout.mode = imode, layout.blockWidth = 3, layout.blockHeight = 2;
        const std::vector<uint8_t> sequential = fixture::encodeImageData(fixture::patternImage(6, 7, 2, 8), layout);
        const uint32_t records = uint32_t(sequential.size() / unit);
        s.ic = "NM";
        s.mask.blockRecords = true;
        s.mask.padCodeBits = imode == 'S' ? 8 : 0;
        s.mask.padCode = 0x7F;
        s.mask.blockOffsets.assign(records, 0xFFFFFFFF);
        std::vector<uint8_t> stored;
        for (uint32_t k = records; k-- > 0;) {         // last record first
            if (imode == 'S' && k % 4 == 1) continue;  // omitted
            s.mask.blockOffsets[k] = uint32_t(stored.size());
            stored.insert(stored.end(), sequential.begin() + k * unit, sequential.begin() + (k + 1) * unit);
        }
        s.data = nitf::ImageData::fromBytes(std::move(stored));
        write(out, imode == 'S' ? "masked-omitted-S" : "masked-reordered-P", file({s}));
    }
    {
        nitf::ImageToWrite a = image(6, 7, 1, 8, 'B', 3, 2);
        a.comments = {"first comment", "second"};
        a.udid = "TESTTRE00005hello";
        nitf::ImageToWrite b = image(4, 4, 3, 8, 'P', 0, 0);
        b.bandsToWrite = {{"R", "", {1, 4, {0, 1, 2, 3}}}, {"G", "", {}}, {"B", "", {}}};
        nitf::FileToWrite f = file({a, b});
        f.texts.push_back({"", ""});
        f.xhd = "XHDTRE00003abc";
        f.ftitle = "two images";
        write(out, "two-images-tres", f);
    }
    {
        nitf::FileToWrite f = file({image(6, 7, 1, 8, 'B', 3, 2)});
        f.unknownFileLength = true;
        write(out, "unknown-length", f);
    }
    write(out, "cut-in-data", file({image(6, 7, 2, 16, 'B', 3, 2)}), 10);
    return 0;
}
