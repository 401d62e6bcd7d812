// tests/codec/jpeg_stream_test.cpp
//
// One JPEG stream decoded by the codec layer, against streams libjpeg's
// encoder makes here: restart markers change nothing in the samples, a
// stream whose tables were written once (in the first block) decodes with
// them, and damaged streams fail with codec:badJpeg and the place named,
// without the library ending the process or printing.
// A reader would get wrong: the comparisons are between decodes of the
// same coefficients (restart markers and table placement change the
// stream, not the coefficients), so they are exact.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "codec/jpeg_restarts.h"
#include "codec/jpeg_stream.h"

namespace {

using velkor_codec::CodecError;
using velkor_codec::decodeJpeg;
using velkor_codec::JpegExpectation;
using velkor_codec::readJpegHeader;

// Tests fill this by position, so the member order is part of its use: {0, true, 1, 5} means no
// row interval, tables written, one component and a restart every 5 MCUs.
struct Encoding {
    unsigned restartRows = 0;  // restart interval in MCU rows
    bool tables = true;        // write the tables into the stream
    int components = 1;
    // Takes effect only while restartRows is 0, because libjpeg replaces restart_interval with
    // rows times MCUs per row when restart_in_rows is positive.
    unsigned restartMcus = 0;  // restart interval in MCUs, when not in rows
    bool subsampled = true;    // the encoder's 2 x 2 chroma (3 components)
    bool progressive = false;
};

// A repeatable pattern that varies within 8 x 8 blocks, so a misplaced row shows up in a
// comparison. The index counts samples, not pixels: at w = 96 and one component, i = 100 gives 700
// + 3 + 99 = 802, stored as 34.
std::vector<uint8_t> pixelsOf(uint32_t w, uint32_t h, int components)
{
    std::vector<uint8_t> p(size_t(w) * h * components);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i * 7 + (i / w) * 3 + (i % 13) * 11) & 0xFF);
    return p;
}

// Encodes with libjpeg; `tablesOnly` receives a tables-only stream when given.
std::vector<uint8_t> encode(const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h, const Encoding& e,
                            std::vector<uint8_t>* tablesOnly = nullptr)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.image_width = w;
    c.image_height = h;
    c.input_components = e.components;
    c.in_color_space = e.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space and component count, so both are set before
    // this call, while quality, restarts, sampling and progression adjust the result after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    c.restart_in_rows = static_cast<int>(e.restartRows);
    c.restart_interval = e.restartMcus;
    // By default libjpeg turns RGB into YCbCr with 2 x 2 luma sampling, which makes an MCU 16 x 16
    // pixels; factors of 1 throughout bring it back to 8 x 8.
    if (!e.subsampled)
        for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (e.progressive) jpeg_simple_progression(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Writing the tables first also marks them as sent, and that mark is what lets
    // jpeg_start_compress with FALSE leave them out of the image stream. Asking for tables = false
    // without `tablesOnly` would still put them in.
    if (tablesOnly) {
        jpeg_mem_dest(&c, &buffer, &size);
        jpeg_write_tables(&c);
        tablesOnly->assign(buffer, buffer + size);
        free(buffer);
        // A null pointer makes jpeg_mem_dest allocate a new buffer; the old value would have it
        // write into freed memory.
        buffer = nullptr;
        size = 0;
    }
    jpeg_mem_dest(&c, &buffer, &size);
    jpeg_start_compress(&c, e.tables ? TRUE : FALSE);
    for (uint32_t y = 0; y < h; ++y) {
        JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + size_t(y) * w * e.components;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The pointer and size are final only once jpeg_finish_compress has run, and the buffer
    // belongs to the caller even after the compressor is destroyed.
    std::vector<uint8_t> out(buffer, buffer + size);
    free(buffer);
    return out;
}

// Lets a CodecError pass through to the test. The tables come last here but second in decodeJpeg;
// empty means the stream must bring its own.
std::vector<uint8_t> decoded(const std::vector<uint8_t>& stream, uint32_t w, uint32_t h, int components,
                             const std::vector<uint8_t>& tables = {})
{
    std::vector<uint8_t> samples;
    decodeJpeg(stream, tables, JpegExpectation{w, h, components}, "block", samples);
    return samples;
}

TEST(JpegStream, RestartMarkersGiveTheSameSamples)
{
    for (int components : {1, 3}) {
        SCOPED_TRACE(components);
        const std::vector<uint8_t> pixels = pixelsOf(96, 80, components);
        const std::vector<uint8_t> plain = encode(pixels, 96, 80, {0, true, components});
        const std::vector<uint8_t> restarted = encode(pixels, 96, 80, {1, true, components});
        // Without this the comparison of samples could pass on two identical streams that hold no
        // markers.
        ASSERT_NE(plain, restarted);
        EXPECT_EQ(readJpegHeader(plain, {}, "block").restartInterval, 0u);
        const velkor_codec::JpegHeader h = readJpegHeader(restarted, {}, "block");
        EXPECT_GT(h.restartInterval, 0u);
        EXPECT_EQ(h.components, components);
        EXPECT_EQ(h.precision, 8);
        EXPECT_EQ(decoded(plain, 96, 80, components), decoded(restarted, 96, 80, components));
    }
}

// Cuts a stream at its restart markers, decodes each slice as a stream of its own and joins the
// rows. A slice may decode more rows than it owns, so the surplus is trimmed before joining.
TEST(JpegRestarts, SlicesDecodeToTheWholeStreamsRows)
{
    // In the case 96 wide with an interval of 5, a row has 12 MCUs, so intervals and MCU rows
    // start together only every 60 MCUs, which is 40 pixel rows. The last case has 17 MCU rows, so
    // 50 pieces cannot be had.
    const struct {
        const char* story;
        uint32_t w, h;
        Encoding encoding;
        size_t pieces;
    } cases[] = {
        {"an interval per MCU row, a part row at the bottom", 100, 77, {1, true, 1}, 3},
        {"intervals of two MCU rows", 64, 200, {2, true, 1}, 4},
        {"intervals ending inside MCU rows", 96, 170, {0, true, 1, 5}, 3},
        {"three components, none subsampled", 48, 130, {1, true, 3, 0, false}, 2},
        {"three components, chroma subsampled 2 x 2", 72, 150, {1, true, 3}, 4},
        {"subsampled, intervals ending inside MCU rows", 80, 200, {0, true, 3, 3}, 3},
        {"more pieces asked than there are", 40, 136, {1, true, 1}, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        const int n = c.encoding.components;
        const size_t rowBytes = size_t(c.w) * n;
        const std::vector<uint8_t> stream = encode(pixelsOf(c.w, c.h, n), c.w, c.h, c.encoding);
        const velkor_codec::JpegHeader header = readJpegHeader(stream, {}, "block");
        const velkor_codec::RestartSlices cut = velkor_codec::restartSlicesOf(stream, header, c.pieces);
        // An empty result means the stream was not cut, which would leave nothing to test here.
        ASSERT_GE(cut.slices.size(), 2u);
        EXPECT_LE(cut.slices.size(), c.pieces);
        std::vector<uint8_t> joined;
        uint32_t next = 0;
        for (const velkor_codec::RestartSlice& slice : cut.slices) {
            // Slices must follow each other without gap or overlap, from row 0 to the image height
            // checked after the loop.
            EXPECT_EQ(slice.firstRow, next);
            EXPECT_EQ(slice.firstRow % 8, 0u);
            // These two stop the test on failure because the skip below is an unsigned difference
            // and the copy would otherwise run outside the decoded rows.
            ASSERT_LE(slice.decodedFirstRow, slice.firstRow);
            ASSERT_GE(slice.decodedFirstRow + slice.decodedRows, slice.firstRow + slice.rows);
            next = slice.firstRow + slice.rows;
            const std::vector<uint8_t> rows =
                decoded(velkor_codec::sliceStream(stream, cut, slice), c.w, slice.decodedRows, n);
            // For example, a slice owning rows from 80 but decoded from 64 drops 16 rows, which is
            // 16 x 216 = 3456 bytes at 72 pixels of 3 components.
            const size_t skip = size_t(slice.firstRow - slice.decodedFirstRow) * rowBytes;
            joined.insert(joined.end(), rows.begin() + static_cast<long>(skip),
                          rows.begin() + static_cast<long>(skip + slice.rows * rowBytes));
        }
        EXPECT_EQ(next, c.h);
        EXPECT_EQ(joined, decoded(stream, c.w, c.h, n));
    }
}

// An empty slice list is the answer for a stream to be decoded whole; it is not an error, and the
// header of each of these streams still reads normally.
TEST(JpegRestarts, StreamsThatCannotBeCutStayWhole)
{
    const std::vector<uint8_t> gray = pixelsOf(64, 128, 1);
    // Restart markers run from D0 to D7 and then repeat, so the first D3 is the fourth. Inside the
    // scan a data byte FF is followed by 00, so the pair FF D3 there can only be a marker.
    std::vector<uint8_t> outOfTurn = encode(gray, 64, 128, {1});
    for (size_t i = 0; i + 1 < outOfTurn.size(); ++i)
        if (outOfTurn[i] == 0xFF && outOfTurn[i + 1] == 0xD3) {
            outOfTurn[i + 1] = 0xD5;  // the fourth marker numbered as the sixth
            break;
        }
    std::vector<uint8_t> noEnd = encode(gray, 64, 128, {1});
    // The end marker is the last two bytes, FF D9.
    noEnd.resize(noEnd.size() - 2);
    // In the last case 64 x 128 pixels are 8 x 16 = 128 MCUs, so an interval of 128 is declared
    // but no marker is ever written.
    const struct {
        const char* story;
        std::vector<uint8_t> stream;
        size_t pieces;
    } cases[] = {
        {"no restart markers", encode(gray, 64, 128, {}), 4},
        {"progressive", encode(gray, 64, 128, {1, true, 1, 0, true, true}), 4},
        {"a marker out of turn", outOfTurn, 4},
        {"no end marker", noEnd, 4},
        {"one piece asked", encode(gray, 64, 128, {1}), 1},
        {"one interval for the whole stream", encode(gray, 64, 128, {0, true, 1, 128}), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        const velkor_codec::JpegHeader header = readJpegHeader(c.stream, {}, "block");
        EXPECT_TRUE(velkor_codec::restartSlicesOf(c.stream, header, c.pieces).slices.empty());
    }
}

TEST(JpegStream, AStreamWithoutTablesUsesTheFirstBlocks)
{
    const std::vector<uint8_t> pixels = pixelsOf(64, 48, 1);
    const std::vector<uint8_t> full = encode(pixels, 64, 48, {});
    std::vector<uint8_t> tables;
    const std::vector<uint8_t> bare = encode(pixels, 64, 48, {0, false, 1}, &tables);
    // Shows that the tables really were left out, which the expected failure below depends on.
    ASSERT_LT(bare.size(), full.size());
    EXPECT_THROW(decoded(bare, 64, 48, 1), CodecError);  // no quantization table of its own
    EXPECT_EQ(decoded(bare, 64, 48, 1, tables), decoded(full, 64, 48, 1));
    // The first block's header (up to its SOS) serves as well as a tables-only stream.
    EXPECT_EQ(decoded(bare, 64, 48, 1, full), decoded(full, 64, 48, 1));
}

TEST(JpegStream, DamagedStreamsAreCodecErrorsNamingTheBlock)
{
    const std::vector<uint8_t> pixels = pixelsOf(64, 64, 1);
    const std::vector<uint8_t> good = encode(pixels, 64, 64, {});
    // libjpeg on its own only warns about a scan that ends early and fills in the rest, so this
    // case requires the codec layer to turn that into an error.
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    std::vector<uint8_t> noise(good.size(), 0x5A);
    // Damage starts halfway through, leaving the headers readable, and plants a table marker (FF
    // C4) every five bytes.
    std::vector<uint8_t> garbledScan = good;
    for (size_t i = garbledScan.size() / 2; i + 2 < garbledScan.size(); i += 5)
        garbledScan[i] = 0xFF, garbledScan[i + 1] = 0xC4;
    // The last two cases use an undamaged stream, so their error can only come from comparing its
    // header with the expected width, height and components.
    const struct {
        const char* story;
        std::vector<uint8_t> stream;
        JpegExpectation expected;
    } cases[] = {
        {"cut in the middle of the scan", cut, {64, 64, 1}},
        {"no JPEG at all", noise, {64, 64, 1}},
        {"an empty stream", {}, {64, 64, 1}},
        {"markers inside the scan", garbledScan, {64, 64, 1}},
        {"another size than the block", good, {64, 32, 1}},
        {"another component count", good, {64, 64, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        std::vector<uint8_t> samples;
        try {
            decodeJpeg(c.stream, {}, c.expected, "image 3, JPEG block 7", samples);
            ADD_FAILURE() << "decoded";
        } catch (const CodecError& e) {
            EXPECT_EQ(e.identifier, "codec:badJpeg");
            // rfind from position 0 tests for a prefix: the message must begin with the label
            // passed to decodeJpeg.
            EXPECT_EQ(std::string(e.what()).rfind("image 3, JPEG block 7: ", 0), 0u) << e.what();
        }
    }
}

}  // namespace
