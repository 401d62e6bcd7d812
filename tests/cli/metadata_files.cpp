// tests/cli/metadata_files.cpp
//
// The files of the tool's metadata tests (test_info_metadata.py), written
// next to the image test files: text and DES segments whose data the test
// expects back from `extract`, footprints in every coordinate system with
// corners known without a projection library (UTM and MGRS on the equator at
// central meridians), a SECRET file, and files whose IGEOLO, dates, TREs and
// LUT counts are malformed in ways that must never fail `info`. Bytes the
// writer cannot produce are patched in at offsets the header reader gives.
#include "metadata_files.h"

#include <fstream>

#include "nitf/header.h"
#include "nitf/writer.h"

namespace {

using nlohmann::ordered_json;

std::string pad(const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); }

const std::string kBlankSecurity(166, ' ');

std::string textSubheader(const std::string& id, const std::string& date, const std::string& title)
{
    return "TE" + pad(id, 7) + "000" + date + pad(title, 80) + "U" + kBlankSecurity + "0" + "STA" + "00000";
}

std::string desSubheader(const std::string& id) { return "DE" + pad(id, 25) + "01" + "U" + kBlankSecurity + "0000"; }

nitf::ImageToWrite smallImage(uint32_t rows = 4, uint32_t cols = 5)
{
    nitf::ImageToWrite s;
    s.rows = rows, s.cols = cols;
    std::vector<uint8_t> data(size_t{rows} * cols);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    s.data = nitf::ImageData::fromBytes(std::move(data));
    return s;
}

void patch(std::vector<uint8_t>& bytes, uint64_t offset, const std::string& text)
{
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

uint64_t fieldOffset(const nitf::FieldList& fields, const char* name) { return nitf::findField(fields, name)->offset; }

void save(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ordered_json hexOf(const std::string& data)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) out += {kHex[c >> 4], kHex[c & 15]};
    return out;
}

// Text and DES segments, FSCLAS and ISCLAS patched to S.
ordered_json writeSegmentsFile(const std::string& dir)
{
    nitf::FileToWrite f;
    f.ftitle = "segments";
    f.images.push_back(smallImage());
    const std::string text1 = "line one\r\nline two\r\n", text2 = "second text", des1 = "<xml>\x01\x02\xff</xml>";
    f.texts.push_back({textSubheader("T1", "20240315123000", "first text"), text1});
    f.texts.push_back({textSubheader("T2", "2024031512300x", "second text"), text2});
    f.des.push_back({desSubheader("TEST_DES"), des1});
    std::vector<uint8_t> bytes = nitf::buildNitf(f);
    const nitf::NitfFile read = nitf::parseNitf(bytes);
    patch(bytes, fieldOffset(read.header.fields, "FSCLAS"), "S");
    patch(bytes, fieldOffset(read.images[0].fields, "ISCLAS"), "S");
    save(dir + "/segments.ntf", bytes);
    // A copy cut inside the DES's data: its subheader is whole, 4 data bytes are missing.
    save(dir + "/segments_cut.ntf", std::vector<uint8_t>(bytes.begin(), bytes.end() - 4));
    return {{"file", "segments.ntf"},
            {"cut_file", "segments_cut.ntf"},
            {"texts", {hexOf(text1), hexOf(text2)}},
            {"des", {hexOf(des1)}}};
}

struct FootprintCase {
    const char* name;
    nitf::WriteVersion version;
    char icords;
    const char* igeolo;
    double corners[4][2];
};

const FootprintCase kFootprints[] = {
    {"utm_north",
     nitf::WriteVersion::Nitf21,
     'N',
     "335000000000000315000000000000015000000000000605000000000000",
     {{0, 15}, {0, 3}, {0, -177}, {0, 177}}},
    // 9 999 999 is 1 m south of the equator, where a degree of latitude is 110 574.3 m.
    {"utm_south",
     nitf::WriteVersion::Nsif10,
     'S',
     "335000009999999315000009999999015000009999999605000009999999",
     {{-1 / 110574.3, 15}, {-1 / 110574.3, 3}, {-1 / 110574.3, -177}, {-1 / 110574.3, 177}}},
    {"mgrs",
     nitf::WriteVersion::Nitf21,
     'U',
     "33NWA000000000031NEA000000000033NWA000000000031NEA0000000000",
     {{0, 15}, {0, 3}, {0, 15}, {0, 3}}},
    {"mgrs_nitf20",
     nitf::WriteVersion::Nitf20,
     'U',
     "33NWA000000000033NWA000000000031NEA000000000031NEA0000000000",
     {{0, 15}, {0, 15}, {0, 3}, {0, 3}}},
    {"geographic",
     nitf::WriteVersion::Nitf21,
     'G',
     "300000N0150000E123045S0451530W000001N1795959E900000S1800000W",
     {{30, 15},
      {-(12 + 30 / 60.0 + 45 / 3600.0), -(45 + 15 / 60.0 + 30 / 3600.0)},
      {1 / 3600.0, 179 + 59 / 60.0 + 59 / 3600.0},
      {-90, -180}}},
};

ordered_json writeFootprintFiles(const std::string& dir)
{
    ordered_json out = ordered_json::array();
    for (const FootprintCase& c : kFootprints) {
        nitf::FileToWrite f;
        f.version = c.version;
        f.images.push_back(smallImage());
        f.images[0].icords = c.icords;
        f.images[0].igeolo = c.igeolo;
        const std::string name = std::string("footprint_") + c.name + ".ntf";
        nitf::writeNitf(dir + "/" + name, f);
        ordered_json corners = ordered_json::array();
        for (const auto& corner : c.corners) corners.push_back({corner[0], corner[1]});
        out.push_back(
            {{"file", name}, {"icords", std::string(1, c.icords)}, {"igeolo", c.igeolo}, {"corners", corners}});
    }
    return out;
}

// NITF 2.0 ICORDS C (geocentric latitudes) for GDAL to check the corners
// against: one footprint an affine map fits, one skewed (GDAL gives GCPs).
ordered_json writeGeocentricFiles(const std::string& dir)
{
    const std::pair<const char*, const char*> files[] = {
        {"geocentric_rectangle.ntf", "451530N0150000E451530N0150500E451500N0150500E451500N0150000E"},
        {"geocentric_skewed.ntf", "600000S1200000W600100S1195900W600300S1195800W600200S1200100W"},
    };
    ordered_json out = ordered_json::array();
    for (const auto& [name, igeolo] : files) {
        nitf::FileToWrite f;
        f.version = nitf::WriteVersion::Nitf20;
        f.images.push_back(smallImage(48, 64));  // room for the GeoTIFF test's windows
        f.images[0].icords = 'C';
        f.images[0].igeolo = igeolo;
        nitf::writeNitf(dir + "/" + name, f);
        out.push_back(name);
    }
    return out;
}

// Each must describe (exit 0) with the bad value kept raw and not decoded.
ordered_json writeMalformedFiles(const std::string& dir)
{
    ordered_json out = ordered_json::array();
    auto add = [&](const std::string& name, const std::vector<uint8_t>& bytes, const std::string& what) {
        save(dir + "/" + name, bytes);
        out.push_back({{"file", name}, {"what", what}});
    };
    {
        nitf::FileToWrite f;
        f.images.push_back(smallImage());
        f.images[0].icords = 'G';
        f.images[0].igeolo = "3000x0N0150000E300000N0150000E300000N0150000E300000N0150000E";
        add("bad_igeolo.ntf", nitf::buildNitf(f), "igeolo");
    }
    {
        nitf::FileToWrite f;
        f.images.push_back(smallImage());
        std::vector<uint8_t> bytes = nitf::buildNitf(f);
        const nitf::NitfFile read = nitf::parseNitf(bytes);
        patch(bytes, fieldOffset(read.header.fields, "FDT"), "20241301000000");
        patch(bytes, fieldOffset(read.images[0].fields, "IDATIM"), "2024010100000x");
        patch(bytes, fieldOffset(read.images[0].fields, "ILOC"), "00x0100010");
        patch(bytes, fieldOffset(read.images[0].fields, "IMAG"), "-1.0");
        add("bad_dates.ntf", bytes, "dates");
    }
    {
        // A TRE whose length runs past its area, and a known tag with the wrong length.
        nitf::FileToWrite f;
        f.images.push_back(smallImage());
        f.images[0].udid = "BLOCKA00005abc";
        f.images[0].ixshd = "RPC00B00004abcd";
        add("bad_tres.ntf", nitf::buildNitf(f), "tres");
    }
    // LUT counts the format does not allow but whose bytes still add up:
    // one table of no entries, and five tables (at most four are allowed).
    for (const auto& [name, luts] : {std::pair<std::string, nitf::LookupTables>{"lut_no_entries.ntf", {1, 0, {}}},
                                     {"lut_five_tables.ntf", {5, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}}}) {
        nitf::FileToWrite f;
        f.images.push_back(smallImage());
        f.images[0].irep = "MONO";
        f.images[0].bandsToWrite = {{"LU", "", luts}};
        add(name, nitf::buildNitf(f), "luts");
    }
    return out;
}

}  // namespace

ordered_json writeMetadataFiles(const std::string& dir)
{
    return {{"segments", writeSegmentsFile(dir)},
            {"footprints", writeFootprintFiles(dir)},
            {"geocentric", writeGeocentricFiles(dir)},
            {"malformed", writeMalformedFiles(dir)}};
}
