// tests/robustness/codec_fault_test.cpp
//
// JPEG reads of the real C3 and M3 samples (8 bits of one and three bands,
// a mask table, 12 bits), failed on purpose at every point where the
// decoders ask for something: each allocation of the read (the codec's
// buffers and the library's own memory) and each read of a block's
// stream, which fails, finds the file ended, or delivers half its bytes.
// A failed allocation must be std::bad_alloc, a failed read nitf:io naming
// the block; a read coming back half full is read on; nothing else is
// accepted, and no byte or file may be left held.
// A reader would get wrong: the faults come from malloc and pread replaced
// in this program (fault_points.c), counted only on the reading thread, so
// the reads run on one thread; the warm-up read first loads the library
// and keeps the block index, which later reads reuse.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "embed/segment_read.h"
#include "nitf/error.h"

extern "C" {
extern __thread int velkorCountCalls;
extern long velkorMallocs, velkorFailMallocAt, velkorPreads, velkorFailPreadAt;
extern int velkorPreadFault;
int velkorFaultPointsActive(void);
long long velkorLiveBytes(void);
}

namespace {

std::string sample(const char* name)
{
    const char* dir = std::getenv("VELKOR_SAMPLES");
    if (!dir || !*dir) return "";
    const std::string path = std::string(dir) + "/" + name;
    return std::filesystem::exists(path) ? path : "";
}

size_t openDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// One read of the sample's image: every band in order C (decoded straight
// into place), on the calling thread alone.
struct Outcome {
    std::vector<uint8_t> bytes;  // the array's, when it read
    std::string identifier = "";
    std::string message;
    bool outOfMemory = false;
};

Outcome readOnce(const velkor_embed::OpenedSegment& segment)
{
    velkor_embed::SegmentRead q;
    q.rows = {0, 1, uint32_t(segment.image().nrows)};
    q.cols = {0, 1, uint32_t(segment.image().ncols)};
    q.order = velkor_embed::MemoryOrder::C;
    q.threads = 1;
    Outcome o;
    velkorMallocs = velkorPreads = 0;
    velkorCountCalls = 1;
    try {
        const velkor_embed::OrderedArray a = velkor_embed::readSegment(segment, q);
        velkorCountCalls = 0;
        const auto* data = static_cast<const uint8_t*>(a.storage.data());
        o.bytes.assign(data, data + a.storage.bytes());
    } catch (const std::bad_alloc&) {
        velkorCountCalls = 0;
        o.outOfMemory = true;
    } catch (const velkor::IdentifiedError& e) {
        velkorCountCalls = 0;
        o.identifier = e.identifier, o.message = e.what();
    }
    velkorCountCalls = 0;
    return o;
}

class CodecFaults : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (!velkorFaultPointsActive()) GTEST_SKIP() << "malloc and pread are the sanitizer's in this build";
        path = sample(GetParam());
        if (path.empty()) GTEST_SKIP() << GetParam() << " not found (set VELKOR_SAMPLES)";
        segment = velkor_embed::openSegment(path, 1);
        clean = readOnce(segment);  // the warm-up
        ASSERT_FALSE(clean.bytes.empty()) << clean.identifier << ": " << clean.message;
        clean = readOnce(segment);
        mallocs = velkorMallocs, preads = velkorPreads;
    }
    void TearDown() override { velkorFailMallocAt = velkorFailPreadAt = -1, velkorPreadFault = 0; }

    // Runs one faulty read and its checks twice; after the second, with
    // every object of the read and of the checks gone, nothing may be held
    // that was not held before it. (The first may leave what the C and C++
    // libraries keep once for good: the unwinder's tables of a path an
    // exception first takes, an error text's catalogue.)
    template <typename Check>
    void expectNothingHeld(long k, const Check& check)
    {
        check();
        const size_t descriptors = openDescriptors();
        const long long heap = velkorLiveBytes();
        check();
        const long long heapAfter = velkorLiveBytes();
        EXPECT_EQ(openDescriptors(), descriptors) << "fault " << k << ": a file was left open";
        EXPECT_EQ(heapAfter, heap) << "fault " << k << ": bytes were left held";
    }

    // Every allocation of the read failed in turn: std::bad_alloc or the
    // runtime's hz:outOfMemory, or (a failure met another way) the same pixels.
    void expectEveryAllocationFailsCleanly()
    {
        for (long k = 0; k < mallocs; ++k)
            expectNothingHeld(k, [&] {
                velkorFailMallocAt = k;
                const Outcome o = readOnce(segment);
                velkorFailMallocAt = -1;
                if (o.bytes.empty())
                    EXPECT_TRUE(o.outOfMemory || o.identifier == "hz:outOfMemory")
                        << "allocation " << k << " of " << mallocs << ": " << o.identifier << ": " << o.message;
                else EXPECT_EQ(o.bytes, clean.bytes) << "allocation " << k;
            });
    }

    // Every read failed in turn (EIO), finding the file ended, or delivering
    // half its bytes: nitf:io naming `where` and saying `failed` or `ended`,
    // or for the half read, read on to the same pixels.
    void expectEveryReadFaultNamed(const std::string& where, const char* failed, const char* ended)
    {
        const struct {
            int fault;
            const char* story;
            const char* says;
        } faults[] = {
            {1, "fails", failed}, {2, "finds the file ended", ended}, {3, "delivers half its bytes", nullptr}};
        for (const auto& f : faults)
            for (long k = 0; k < preads; ++k)
                expectNothingHeld(k, [&] {
                    velkorPreadFault = f.fault, velkorFailPreadAt = k;
                    const Outcome o = readOnce(segment);
                    velkorFailPreadAt = -1;
                    const std::string what = "read " + std::to_string(k) + " " + f.story;
                    if (!f.says) {
                        EXPECT_EQ(o.bytes, clean.bytes) << what << ": " << o.identifier << ": " << o.message;
                        return;
                    }
                    EXPECT_TRUE(o.bytes.empty()) << what;
                    EXPECT_EQ(o.identifier, "nitf:io") << what << ": " << o.message;
                    EXPECT_NE(o.message.find(where), std::string::npos) << what << ": " << o.message;
                    EXPECT_NE(o.message.find(f.says), std::string::npos) << what << ": " << o.message;
                });
    }

    std::string path;
    velkor_embed::OpenedSegment segment;
    Outcome clean;
    long mallocs = 0, preads = 0;
};

TEST_P(CodecFaults, EveryAllocationFailsAsOutOfMemory)
{
    ASSERT_GE(mallocs, 4);  // the output, the stream, the rows, the library's own
    expectEveryAllocationFailsCleanly();
}

TEST_P(CodecFaults, EveryFailedStreamReadNamesTheBlock)
{
    ASSERT_GE(preads, 1);
    expectEveryReadFaultNamed("image 1, JPEG block ", "Input/output error", "could not read");
}

// The same for reads in C order of uncompressed samples, which come from
// the file's rows (8 bits of three bands in mode S; 16 bits swapped to the
// machine's order): a failed read, or one finding the file ended, names
// the file; a read coming back half full is read on.
class RowMajorFaults : public CodecFaults {};

TEST_P(RowMajorFaults, EveryFailedAllocationOrReadFailsCleanly)
{
    ASSERT_GE(preads, 1);
    expectEveryAllocationFailsCleanly();
    expectEveryReadFaultNamed(path, "Input/output error", "the file ends before them");
}

INSTANTIATE_TEST_SUITE_P(Samples, RowMajorFaults, ::testing::Values("i_3301a.ntf", "rgb16_11ABPP.ntf"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(Samples, CodecFaults,
                         ::testing::Values("c3_rgb8.ntf", "m3_gray8.ntf", "c3_gray12_oneblock.ntf"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
