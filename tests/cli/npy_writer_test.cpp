// tests/cli/npy_writer_test.cpp
//
// The .npy header (exact bytes, data aligned to 64) and the dtype string of
// every output class with the byte order the module leaves it in: copied
// 16/32/64-bit samples keep the file's order, unpacked ones are native,
// 1-byte ones have none.
#include <gtest/gtest.h>

#include "cli/npy_writer.h"
#include "cli/picture.h"

using namespace layout_contract;

namespace velkor_cli {
namespace {

TEST(NpyHeader, ExactBytesAndAlignedData)
{
    const std::string h = npyHeader(">u2", {180, 280, 3});
    const std::string dict = "{'descr': '>u2', 'fortran_order': True, 'shape': (180, 280, 3), }";
    ASSERT_EQ(h.size() % 64, 0u);
    EXPECT_EQ(h.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    const size_t headerLength = static_cast<uint8_t>(h[8]) | size_t(static_cast<uint8_t>(h[9])) << 8;
    EXPECT_EQ(headerLength + 10, h.size());
    EXPECT_EQ(h.substr(10, dict.size()), dict);
    EXPECT_EQ(h.back(), '\n');
    EXPECT_EQ(h.find_first_not_of(' ', 10 + dict.size()), h.size() - 1);  // only spaces pad it

    for (size_t rows : {0ul, 1ul, 123456789ul, 18446744073709551615ul})  // any length stays aligned
        EXPECT_EQ(npyHeader("|b1", {rows, 7, 1}).size() % 64, 0u) << rows;
}

struct DescrCase {
    hzClassID classId;
    uint16_t bits;
    ByteOrder stored;
    const char* descr;
};

const DescrCase kDescrs[] = {
    {hzLOGICAL_CLASS, 1, ByteOrder::Big, "|b1"},
    {hzUINT8_CLASS, 8, ByteOrder::Big, "|u1"},
    {hzINT8_CLASS, 8, ByteOrder::Big, "|i1"},
    {hzUINT8_CLASS, 4, ByteOrder::Big, "|u1"},
    {hzUINT16_CLASS, 16, ByteOrder::Big, ">u2"},
    {hzINT16_CLASS, 16, ByteOrder::Big, ">i2"},
    {hzUINT16_CLASS, 16, ByteOrder::Little, "<u2"},
    {hzUINT16_CLASS, 12, ByteOrder::Big, "<u2"},  // unpacked: native (this is a little-endian machine)
    {hzINT16_CLASS, 12, ByteOrder::Big, "<i2"},
    {hzUINT32_CLASS, 24, ByteOrder::Big, "<u4"},
    {hzUINT32_CLASS, 32, ByteOrder::Big, ">u4"},
    {hzINT32_CLASS, 32, ByteOrder::Little, "<i4"},
    {hzSINGLE_CLASS, 32, ByteOrder::Big, ">f4"},
    {hzDOUBLE_CLASS, 64, ByteOrder::Big, ">f8"},
    {hzDOUBLE_CLASS, 64, ByteOrder::Little, "<f8"},
    {hzUINT64_CLASS, 64, ByteOrder::Big, ">u8"},
    {hzINT64_CLASS, 64, ByteOrder::Big, ">i8"},
};

TEST(NpyDescr, EveryClassWithTheByteOrderItIsIn)
{
    ASSERT_EQ(nativeByteOrder(), ByteOrder::Little) << "the table assumes a little-endian machine";
    for (const auto& c : kDescrs) {
        const auto type = elementTypeOf(c.classId);
        ASSERT_TRUE(type) << c.classId;
        EXPECT_EQ(npyDescr(*type, outputByteOrder(c.bits, c.stored)), c.descr) << c.classId << '/' << c.bits;
    }
    EXPECT_FALSE(elementTypeOf(hzSTRUCT_CLASS));
    EXPECT_FALSE(elementTypeOf(hzCHAR_CLASS));
}

TEST(ElementValue, ReadsEachTypeInEitherOrder)
{
    const uint8_t be16[] = {0xFF, 0xFE};  // -2 as big-endian int16, 65534 unsigned
    EXPECT_EQ(elementValue(be16, 0, {ElementKind::Signed, 2}, ByteOrder::Big), -2.0);
    EXPECT_EQ(elementValue(be16, 0, {ElementKind::Unsigned, 2}, ByteOrder::Big), 65534.0);
    EXPECT_EQ(elementValue(be16, 0, {ElementKind::Unsigned, 2}, ByteOrder::Little), 0xFEFF);
    const uint8_t be32f[] = {0xC0, 0x20, 0x00, 0x00};  // -2.5f
    EXPECT_EQ(elementValue(be32f, 0, {ElementKind::Float, 4}, ByteOrder::Big), -2.5);
    const uint8_t bytes[] = {0x00, 0x80, 0x01};
    EXPECT_EQ(elementValue(bytes, 1, {ElementKind::Signed, 1}, ByteOrder::Big), -128.0);
    EXPECT_EQ(elementValue(bytes, 2, {ElementKind::Logical, 1}, ByteOrder::Big), 1.0);
}

}  // namespace
}  // namespace velkor_cli
