// tests/nitf/byte_source_test.cpp
//
// The file source's reads are independent: each one counts the bytes its
// own pread calls delivered, so a read that comes up short (the file shrank
// after it was opened) reports its own range, and the reads after it, or a
// read of no bytes, are not spoiled by it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "nitf/byte_source.h"
#include "nitf/error.h"

namespace {

std::string failureOf(const nitf::ByteSource& source, uint64_t offset, uint64_t count)
{
    try {
        const auto bytes = source.read(offset, count);
        return "read " + std::to_string(bytes.size());
    } catch (const nitf::Error& e) {
        return e.identifier + ": " + e.what();
    }
}

TEST(FileSource, EachReadStandsOnItsOwn)
{
    char name[] = "/tmp/velkor-byte-source-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, std::string(100, 'b').data(), 100), 100);
    close(fd);
    {
        const nitf::FileSource source(name);
        ASSERT_EQ(truncate(name, 50), 0);  // shrinks after the open: size() still says 100
        const std::string of = std::string(" of '") + name + "'";
        EXPECT_EQ(failureOf(source, 40, 20), "nitf:io: could not read 20 bytes at offset 40" + of);
        EXPECT_EQ(failureOf(source, 0, 10), "read 10");  // not spoiled by the short read before
        EXPECT_EQ(failureOf(source, 10, 0), "read 0");
        EXPECT_EQ(failureOf(source, 100, 0), "read 0");  // nothing at the end of the file
        EXPECT_EQ(failureOf(source, 60, 0), "read 0");   // past the cut, but nothing asked
        EXPECT_EQ(failureOf(source, 95, 10), "nitf:io: could not read 10 bytes at offset 95" + of);
    }
    unlink(name);
}

}  // namespace
