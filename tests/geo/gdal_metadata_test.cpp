// tests/geo/gdal_metadata_test.cpp
//
// GDAL's metadata items from header fields as the reader keeps them (the
// end-to-end tests compare whole files with GDAL's reading of the NITF):
// structural fields left out, a repeated name given once, the file header
// hiding the image's field of the same name, GDAL's joined and numeric
// forms, FBKGC, NBITS per band; and the typed RPC model from RPC00B.
#include <gtest/gtest.h>

#include <cmath>

#include "geo/gdal_metadata.h"
#include "nitf/rpc.h"

namespace velkor_embed::geotiff {
namespace {

// Keeps the order given and does not merge repeated names, which lets a test pass the same field
// twice.
nitf::FieldList fieldsOf(std::initializer_list<std::pair<const char*, const char*>> named)
{
    nitf::FieldList out;
    for (const auto& [name, value] : named) out.push_back({name, value, 0, 0});
    return out;
}

TEST(GdalMetadata, ItemsUnderGdalsNamesAndForms)
{
    nitf::FileHeader file;
    // FHDR and FVER come out joined as one item, NITF02.10. The file length FL and the segment
    // length LISH001 are structural and must not appear.
    file.fields = fieldsOf({{"FHDR", "NITF"},
                            {"FVER", "02.10"},
                            {"FL", "000000012345"},
                            {"FTITLE", "a <b> & \"c\""},
                            {"LISH001", "000439"},
                            {"OSTAID", "X"}});
    // The three colour values come out as NITF_FBKGC, each padded to three characters: 1, 22, 255
    // becomes "  1, 22,255".
    file.background = {true, 1, 22, 255};
    nitf::ImageSegment image;
    // OSTAID loses to the file header's value, and the second ISCLAS to the first. Numeric fields
    // lose their zeros, so 001 gives 1 and -05 gives -5. ILOC splits into five digits of row and
    // five of column, 12 and 34. IM and IREPBAND1 give no item.
    image.fields = fieldsOf({{"IM", "IM"},
                             {"IID1", "ONE"},
                             {"OSTAID", "hidden by the file's"},
                             {"IDLVL", "001"},
                             {"IALVL", "-05"},
                             {"ILOC", "0001200034"},
                             {"IREPBAND1", "R"},
                             {"ICOM1", "a comment"},
                             {"ISCLAS", "U"},
                             {"ISCLAS", "a repeat"}});
    const std::string xml = gdalMetadataXml(file, image, formatFor({ElementKind::Unsigned, 1}, 8), 3);
    // The whole text is compared, so the order of the items, the escaping of markup characters and
    // quotes, and the lack of a newline after the closing tag are all fixed here.
    EXPECT_EQ(xml,
              "<GDALMetadata>\n"
              "  <Item name=\"NITF_FHDR\">NITF02.10</Item>\n"
              "  <Item name=\"NITF_FTITLE\">a &lt;b&gt; &amp; &quot;c&quot;</Item>\n"
              "  <Item name=\"NITF_OSTAID\">X</Item>\n"
              "  <Item name=\"NITF_IID1\">ONE</Item>\n"
              "  <Item name=\"NITF_IDLVL\">1</Item>\n"
              "  <Item name=\"NITF_IALVL\">-5</Item>\n"
              "  <Item name=\"NITF_ILOC_ROW\">12</Item>\n"
              "  <Item name=\"NITF_ILOC_COLUMN\">34</Item>\n"
              "  <Item name=\"NITF_ISCLAS\">U</Item>\n"
              "  <Item name=\"NITF_FBKGC\">  1, 22,255</Item>\n"
              "  <Item name=\"NITF_IMAGE_COMMENTS\">a comment</Item>\n"
              "</GDALMetadata>");
}

TEST(GdalMetadata, Nitf20TitleAndWidenedDepths)
{
    nitf::FileHeader file;
    nitf::ImageSegment image;
    // The older field name IID must come out under the same item name as IID1.
    image.fields = fieldsOf({{"IID", "OLDNAME"}});
    // Signed 12-bit is stored widened to 16 bits; unsigned 12-bit packed, where BitsPerSample says it.
    EXPECT_EQ(formatFor({ElementKind::Unsigned, 2}, 12).fileBits, 12);
    // Twelve signed bits in a 16-bit sample need NBITS to tell the real depth. The last argument
    // is the band count, and each band gets its own item, numbered from 0.
    const std::string xml = gdalMetadataXml(file, image, formatFor({ElementKind::Signed, 2}, 12), 2);
    EXPECT_EQ(xml,
              "<GDALMetadata>\n"
              "  <Item name=\"NITF_IID1\">OLDNAME</Item>\n"
              "  <Item name=\"NBITS\" sample=\"0\" role=\"\" domain=\"IMAGE_STRUCTURE\">12</Item>\n"
              "  <Item name=\"NBITS\" sample=\"1\" role=\"\" domain=\"IMAGE_STRUCTURE\">12</Item>\n"
              "</GDALMetadata>");
    // 1-bit is stored as 1-bit and floats are never NBITS.
    EXPECT_EQ(gdalMetadataXml(file, {}, formatFor({ElementKind::Logical, 1}, 1), 1), "<GDALMetadata>\n</GDALMetadata>");
    // With nothing to report, the result is still the empty outer element and not an empty string.
    EXPECT_EQ(gdalMetadataXml(file, {}, formatFor({ElementKind::Float, 4}, 32), 1), "<GDALMetadata>\n</GDALMetadata>");
}

TEST(GdalMetadata, BandsWrittenKeepTheirColoursSubcategoriesAndRep)
{
    nitf::FileHeader file;
    nitf::ImageSegment image;
    image.bands = 3;
    // The padding spaces are part of the value and must survive into NITF_IREP when all three
    // bands are written.
    image.fields = fieldsOf({{"IREP", "RGB     "}});
    for (const char* code : {"R", "G", "B"}) {
        nitf::BandInfo band;
        band.irepband = code;
        // The comparison needs a std::string, because == on two const char pointers would compare
        // addresses. Blue is left without a subcategory, so it must give no NITF_ISUBCAT item.
        band.isubcat = code == std::string("B") ? "" : "X1";
        image.bandInfo.push_back(band);
    }
    const SampleFormat f = formatFor({ElementKind::Unsigned, 1}, 8);
    struct Case {
        const char* story;
        BandsWritten written;
        const char* items;
    };
    // Item sample numbers count the bands as written, not as stored. With {2, 0}, blue is sample 0
    // and red sample 1, so the only subcategory, red's, stands at sample 1. NITF_IREP follows the
    // selection too: MULTI for two bands, MONO for one.
    const Case cases[] = {
        {"all three in order, RGB photometric: the colours are the TIFF's",
         {{0, 1, 2}, PHOTOMETRIC_RGB},
         "  <Item name=\"NITF_IREP\">RGB     </Item>\n"
         "  <Item name=\"NITF_ISUBCAT\" sample=\"0\">X1</Item>\n"
         "  <Item name=\"NITF_ISUBCAT\" sample=\"1\">X1</Item>\n"},
        {"blue then red keep their colours; two bands of three are not RGB",
         {{2, 0}, PHOTOMETRIC_MINISBLACK},
         "  <Item name=\"NITF_IREP\">MULTI</Item>\n"
         "  <Item name=\"COLORINTERP\" sample=\"0\" role=\"colorinterp\">Blue</Item>\n"
         "  <Item name=\"COLORINTERP\" sample=\"1\" role=\"colorinterp\">Red</Item>\n"
         "  <Item name=\"NITF_ISUBCAT\" sample=\"1\">X1</Item>\n"},
        {"green alone is one grey-scale band",
         {{1}, PHOTOMETRIC_MINISBLACK},
         "  <Item name=\"NITF_IREP\">MONO</Item>\n"
         "  <Item name=\"COLORINTERP\" sample=\"0\" role=\"colorinterp\">Green</Item>\n"
         "  <Item name=\"NITF_ISUBCAT\" sample=\"0\">X1</Item>\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gdalMetadataXml(file, image, f, c.written),
                  std::string("<GDALMetadata>\n") + c.items + "</GDALMetadata>")
            << c.story;
}

// Builds a complete RPC00B with 93 fields, alike in all but LINE_OFF, so the line offset of a
// model tells which TRE it came from.
nitf::Tre rpcTre(const char* lineOff)
{
    nitf::Tre t;
    t.tag = "RPC00B";
    t.decoded = true;
    for (const char* name : {"SUCCESS", "ERR_BIAS", "ERR_RAND", "SAMP_OFF", "LAT_OFF", "LONG_OFF", "HEIGHT_OFF",
                             "LINE_SCALE", "SAMP_SCALE", "LAT_SCALE", "LONG_SCALE", "HEIGHT_SCALE"})
        t.fields.push_back({name, "+0001.5"});
    t.fields.push_back({"LINE_OFF", lineOff});
    // Field names count from 1 and the arrays of the model from 0, so SAMP_DEN_COEFF_20 is read
    // back as sampDen[19].
    for (const char* group : {"LINE_NUM_COEFF_", "LINE_DEN_COEFF_", "SAMP_NUM_COEFF_", "SAMP_DEN_COEFF_"})
        for (int n = 1; n <= 20; ++n) t.fields.push_back({group + std::to_string(n), "-1.250000E-3"});
    return t;
}

TEST(RpcModel, NumbersFromTheFirstDecodedRpc00b)
{
    nitf::Tre undecoded = rpcTre("000099");
    undecoded.decoded = false;
    // The undecoded TRE with 99 is passed over, the next gives 24, and the last with 77 is never
    // used.
    const auto rpc = nitf::rpcCoefficientsOf({undecoded, rpcTre("000024"), rpcTre("000077")});
    ASSERT_TRUE(rpc);
    EXPECT_EQ(rpc->lineOff, 24);
    EXPECT_EQ(rpc->errBias, 1.5);
    EXPECT_EQ(rpc->sampDen[19], -1.25e-3);
    EXPECT_FALSE(nitf::rpcCoefficientsOf({rpcTre("  abc "), rpcTre("000024")}))
        << "a value that is no number gives no model, and no later TRE stands in";
    EXPECT_FALSE(nitf::rpcCoefficientsOf({}));
}

TEST(RpcModel, TreNumbers)
{
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // A leading plus, leading zeros, leading spaces and an exponent are accepted. Empty text,
    // trailing characters, and words that strtod would take as numbers, such as nan and inf, are
    // not.
    const Case cases[] = {
        {"+1.234E-03", 1.234e-3}, {"-0000.5", -0.5},      {"00012", 12},         {"  7", 7},
        {"", std::nullopt},       {"1.5x", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(nitf::treNumber(c.text), c.value) << '"' << c.text << '"';
    // Needs its own check because -0.0 == 0.0 is true, so the table's equality could not tell the
    // two zeros apart.
    const std::optional<double> zero = nitf::treNumber("-0");
    ASSERT_TRUE(zero);
    EXPECT_FALSE(std::signbit(*zero)) << "a whole number written without a point is an integer: 0, not -0";
}

}  // namespace
}  // namespace velkor_embed::geotiff
