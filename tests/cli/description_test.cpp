// tests/cli/description_test.cpp
//
// The file description (describe/) and its renderings on headers that are
// large for their file: 65,535 bands, and image segments dense with TREs.
// The record and the printing of it take memory in proportion to the
// headers, the page and the JSON hold one segment's record at a time, and
// the JSON streamed part by part is the text the whole record gives, in
// the layout nlohmann-json's dump(2) gives.
// A reader would get wrong: the heap is sampled as the sink is written to,
// so a peak is seen while a segment's record is still held; the parsed
// headers are made before the baseline and are not counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>

#include "cli/info_printer.h"
#include "describe/describe.h"
#include "describe/record_json.h"
#include "nitf/writer.h"
#include "tests/support/heap_usage.h"

namespace {

using test_support::heapBytesInUse;

// Discards what is written, keeping the highest heap use seen meanwhile.
class PeakHeapSink : public std::streambuf {
public:
    size_t peak = 0;

protected:
    int_type overflow(int_type c) override
    {
        sample();
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        sample();
        return n;
    }

private:
    // A record is held through all the writes of its segment: one look in
    // 256 writes sees it, and keeps the allocator's statistics walk cheap.
    void sample()
    {
        if (writes_++ % 256 == 0) peak = std::max(peak, heapBytesInUse());
    }
    size_t writes_ = 0;
};

struct Parsed {
    nitf::NitfFile file;
    uint64_t size = 0;
};

Parsed parsed(const nitf::FileToWrite& f)
{
    const std::vector<uint8_t> bytes = nitf::buildNitf(f);
    return {nitf::parseNitf(bytes), bytes.size()};
}

nitf::ImageToWrite onePixel(uint32_t bands)
{
    nitf::ImageToWrite image;
    image.rows = 1, image.cols = 1, image.bands = bands;
    image.irep = bands == 1 ? "MONO" : "MULTI";
    image.data = nitf::ImageData::fromBytes(std::vector<uint8_t>(bands, 7));
    return image;
}

std::string blankTres(size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i) out += "ZZZZZZ00000";
    return out;
}

// Peak heap above the baseline while `print` writes to a discarding stream.
template <typename Print>
size_t printingPeak(Print print)
{
    PeakHeapSink sink;
    std::ostream out(&sink);
    const size_t before = heapBytesInUse();
    sink.peak = before;
    print(out);
    return sink.peak - before;
}

TEST(Description, ManyBandsAreDescribedAndPrintedInMemoryOfTheirHeaders)
{
    // 65,535 bands: 13 header bytes each, five fields each in "fields". A
    // lookup per key while building took minutes here.
    nitf::FileToWrite f;
    f.images.push_back(onePixel(65535));
    const Parsed p = parsed(f);
    const size_t before = heapBytesInUse();
    const velkor_embed::Record record = velkor_embed::describeRecord("bands.ntf", p.file);
    EXPECT_LT(heapBytesInUse() - before, 48 * p.size);
    EXPECT_LT(record.heldBytes(), 48 * p.size);
    const velkor_embed::RecordView image = record.root().at("images").item(0);
    EXPECT_EQ(image.at("band_info").size(), 65535u);
    EXPECT_EQ(image.at("fields").at("irepband65535").text(), "");
    EXPECT_TRUE(image.at("fields").contains("imflt65535"));
    EXPECT_LT(printingPeak([&](std::ostream& out) { velkor_embed::writeDescriptionJson(out, "bands.ntf", p.file); }),
              48 * p.size);
    EXPECT_LT(printingPeak([&](std::ostream& out) { velkor_cli::printInfoText(out, "bands.ntf", p.file, true); }),
              48 * p.size);
}

TEST(Description, TreDenseImagesArePrintedOneRecordAtATime)
{
    // 16 images of 18,180 TREs of 11 bytes: about 200 bytes of record per
    // TRE, so the whole description is some 18 times the file and one
    // image's record about one sixteenth of that.
    nitf::FileToWrite f;
    for (int k = 0; k < 16; ++k) {
        nitf::ImageToWrite image = onePixel(1);
        image.udid = image.ixshd = blankTres(9090);
        f.images.push_back(image);
    }
    const Parsed p = parsed(f);
    {
        const size_t before = heapBytesInUse();
        const velkor_embed::Record whole = velkor_embed::describeRecord("dense.ntf", p.file);
        EXPECT_GT(heapBytesInUse() - before, 12 * p.size);  // what a whole record takes: the bound below is tighter
        EXPECT_LT(whole.heldBytes(), 24 * p.size);
        EXPECT_EQ(whole.root().at("images").size(), 16u);
    }
    EXPECT_LT(printingPeak([&](std::ostream& out) { velkor_embed::writeDescriptionJson(out, "dense.ntf", p.file); }),
              6 * p.size);
    EXPECT_LT(printingPeak([&](std::ostream& out) { velkor_cli::printInfoText(out, "dense.ntf", p.file, false); }),
              6 * p.size);
}

TEST(Description, StreamedJsonIsTheWholeRecordsText)
{
    nitf::FileToWrite f;
    nitf::ImageToWrite first = onePixel(3);
    first.comments = {"a comment", "with a \\ backslash and \"quotes\""};
    first.bandsToWrite = {{"R", "", {1, 2, {5, 6}}}, {"G", "", {}}, {"B", "", {}}};
    first.udid = blankTres(2) + "BROKEN00009abc";
    f.images.push_back(first);
    f.images.push_back(onePixel(1));
    f.ftitle = "a title";
    f.udhd = blankTres(1);
    const std::string security = "U" + std::string(166, ' ');
    f.texts.push_back({"TE" + std::string("T1     ") + "000" + "20240101000000" + std::string(80, ' ') + security +
                           "0" + "STA" + "00000",
                       "text"});
    f.des.push_back({"DE" + std::string("TEST_DES") + std::string(17, ' ') + "01" + security + "0000" + "extra", "d"});
    const Parsed p = parsed(f);
    std::ostringstream streamed, whole;
    velkor_embed::writeDescriptionJson(streamed, "rich.ntf", p.file);
    const velkor_embed::Record record = velkor_embed::describeRecord("rich.ntf", p.file);
    velkor_embed::writeJson(whole, record.root());
    EXPECT_EQ(streamed.str(), whole.str());
    EXPECT_EQ(whole.str(), velkor_embed::toOrderedJson(record.root()).dump(2));
    // The page's classification line takes each image's markings alone: the
    // same members as in the image's record.
    for (size_t k = 0; k < p.file.images.size(); ++k) {
        const velkor_embed::Record markings = velkor_embed::describeImageMarkings(p.file, k);
        const velkor_embed::RecordView image = record.root().at("images").item(k);
        for (const velkor_embed::RecordView member : markings.root())
            EXPECT_EQ(velkor_embed::toOrderedJson(member), velkor_embed::toOrderedJson(image.at(member.key())))
                << member.key();
    }
    // The DES's bytes past its last field are a problem of a subheader that was read.
    const velkor_embed::RecordView des = record.root().at("data_extensions").item(0);
    EXPECT_TRUE(des.at("parsed").boolean());
    EXPECT_EQ(des.at("problem").at("identifier").text(), "nitf:lengthMismatch");
}

}  // namespace
