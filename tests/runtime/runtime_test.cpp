// tests/runtime/runtime_test.cpp
//
// The stand-in host as an embedder sees it: arrays and their storage, the
// accounting of a call, raising, the catalogue, serialized calls, and calls
// in a child forked while other threads call.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "host/errors.h"
#include "runtime/host_runtime.h"
#include "runtime/internal.h"
#include "tests/support/heap_usage.h"

namespace {

const hz::Module& probe()
{
    static const hz::Module m = hz::Module::load(PROBE_MODULE_PATH);
    return m;
}

hz::CallResult run(const char* what)
{
    hz::Array command = hz::makeText(what);
    return probe().call(1, std::vector<const hzArray*>{command.get()});
}

TEST(Runtime, ArraysAreZeroFilledAndLargeOnesHugePageAligned)
{
    const size_t small[3] = {3, 5, 2};
    hz::Array a = hz::makeNumeric(hzINT16_CLASS, small);
    ASSERT_EQ(hz::bytesOf(*a), 60u);
    for (size_t i = 0; i < 60; ++i) ASSERT_EQ(static_cast<uint8_t*>(hz::dataOf(*a))[i], 0);
    const size_t big[3] = {4096, 4096, 3};
    hz::Array b = hz::makeNumeric(hzUINT8_CLASS, big);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(hz::dataOf(*b)) % (2u << 20), 0u);
    EXPECT_EQ(static_cast<uint8_t*>(hz::dataOf(*b))[hz::bytesOf(*b) - 1], 0);

    // Storage handed over outlives the array and is released once.
    hz::Storage s = hz::takeStorage(*b);
    b.reset();
    static_cast<uint8_t*>(s.data())[0] = 7;
    void* raw = s.release();
    hz::releaseStorage(raw);

    const size_t huge[2] = {size_t(1) << 40, size_t(1) << 40};
    try {
        hz::makeNumeric(hzDOUBLE_CLASS, huge);
        ADD_FAILURE() << "an array of 2^80 elements was made";
    } catch (const hz::Error& e) {
        EXPECT_EQ(e.identifier, "hz:outOfMemory");
    }
}

TEST(Runtime, StorageReuseHandsAFreedLargeArrayBackZeroedOnlyInsideItsScope)
{
    const auto fill = [](hzArray& a) { std::memset(hz::dataOf(a), 0xA5, hz::bytesOf(a)); };
    const auto allZero = [](const hzArray& a) {
        const auto* p = static_cast<const uint8_t*>(hz::dataOf(a));
        return std::all_of(p, p + hz::bytesOf(a), [](uint8_t b) { return b == 0; });
    };
    const size_t three[2] = {3u << 20, 1}, two[2] = {2u << 20, 1}, forty[2] = {40u << 20, 1};
    void* kept = nullptr;
    {
        const hz::StorageReuse reuse;
        hz::Array a = hz::makeNumeric(hzUINT8_CLASS, three);
        kept = hz::dataOf(*a);
        fill(*a);
        a.reset();
        hz::Array b = hz::makeNumeric(hzUINT8_CLASS, two);  // fits: the same storage, zeroed
        EXPECT_EQ(hz::dataOf(*b), kept);
        EXPECT_TRUE(allZero(*b));
        hz::Array c = hz::makeNumeric(hzUINT8_CLASS, two);  // the kept storage is in use: a fresh one
        EXPECT_NE(hz::dataOf(*c), kept);
        fill(*b);
        b.reset();
        hz::Array d = hz::makeNumeric(hzUINT8_CLASS, forty);  // larger than it: fresh, and never kept
        EXPECT_NE(hz::dataOf(*d), kept);
        EXPECT_TRUE(allZero(*d));
    }
    // Outside the scope nothing is kept: an array the size of the kept one is fresh memory, zeroed.
    hz::Array e = hz::makeNumeric(hzUINT8_CLASS, two);
    EXPECT_TRUE(allZero(*e));
}

TEST(Runtime, StorageReuseKeepsALargeHostBlockForTheThreadsNextCallAndUnmapsItAtTheEnd)
{
    // A module's read buffer of each call of an ordered read's pieces: inside
    // the scope one freed large block comes back to the next that fits, so a
    // thread's calls neither fault in fresh pages nor leave its allocator
    // arena holding buffers after the read; at the scope's end it is unmapped.
    const auto mapped = [](void* p) {
        unsigned char resident = 0;
        return mincore(p, 1, &resident) == 0;
    };
    void* first = nullptr;
    {
        const hz::StorageReuse reuse;
        first = hzMalloc(3u << 20);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % sysconf(_SC_PAGESIZE), 0u);
        std::memset(first, 0x5A, 3u << 20);
        hzFree(first);
        void* again = hzMalloc(2u << 20);  // fits: the kept block
        EXPECT_EQ(again, first);
        void* other = hzMalloc(2u << 20);  // the kept block is in use: another
        EXPECT_NE(other, first);
        void* small = hzMalloc(4096);  // small blocks stay the allocator's
        hzFree(small);
        hzFree(again);  // kept again; the other, with the slot taken, is unmapped
        hzFree(other);
        EXPECT_TRUE(mapped(first));
        EXPECT_FALSE(mapped(other));
    }
    EXPECT_FALSE(mapped(first)) << "the kept block outlived its scope";
    // Outside a scope a large block is the allocator's, freed as one.
    void* plain = hzMalloc(3u << 20);
    ASSERT_NE(plain, nullptr);
    std::memset(plain, 1, 3u << 20);
    hzFree(plain);
    EXPECT_EQ(hz::liveHostBlocks(), 0u);
}

TEST(Runtime, MovedElementBytesArriveWhetherPagesMoveOrBytesAreCopied)
{
    // Large arrays (own mappings) with places alike within pages move whole
    // pages; misaligned places and small (heap) arrays are copied. Every case
    // must put exactly the source bytes in place and leave the rest alone.
    struct Case {
        const char* what;
        size_t fromBytes, toBytes, fromOffset, toOffset, bytes;
    };
    const size_t MiB = size_t(1) << 20;
    for (const Case c :
         {Case{"pages alike", 8 * MiB, 16 * MiB, 2 * MiB, 6 * MiB, 4 * MiB},
          Case{"alike, not on page edges", 8 * MiB, 16 * MiB, 100, 4096 * 5 + 100, 3 * MiB + 17},
          Case{"misaligned", 8 * MiB, 16 * MiB, 1, 2, 3 * MiB}, Case{"small arrays", 1000, 3000, 10, 1000, 900},
          Case{"small into large", 100000, 8 * MiB, 0, 4096, 100000}}) {
        const size_t fromShape[1] = {c.fromBytes}, toShape[1] = {c.toBytes};
        hz::Array from = hz::makeNumeric(hzUINT8_CLASS, fromShape), to = hz::makeNumeric(hzUINT8_CLASS, toShape);
        auto* f = static_cast<uint8_t*>(hz::dataOf(*from));
        for (size_t i = 0; i < c.fromBytes; ++i) f[i] = uint8_t(i * 7 + i / 4096);
        std::vector<uint8_t> expected(c.toBytes, 0);
        std::memcpy(expected.data() + c.toOffset, f + c.fromOffset, c.bytes);
        hz::moveElementBytes(*from, c.fromOffset, *to, c.toOffset, c.bytes);
        EXPECT_EQ(std::memcmp(hz::dataOf(*to), expected.data(), c.toBytes), 0) << c.what;
        f[c.fromOffset] = 1;  // the source stays writable memory
    }
    const size_t shape[1] = {4096};
    hz::Array a = hz::makeNumeric(hzUINT8_CLASS, shape), b = hz::makeNumeric(hzUINT8_CLASS, shape);
    try {
        hz::moveElementBytes(*a, 1, *b, 0, 4096);
        ADD_FAILURE() << "a move past the end of its source was made";
    } catch (const hz::Error& e) {
        EXPECT_EQ(e.identifier, "hz:badRange");
    }
}

TEST(Runtime, StructuresGrowFieldsAndReplaceValues)
{
    hz::Array s = hz::makeStruct(2, {"a"});
    hz::setField(*s, 1, "b", hz::makeScalar(4));
    hz::setField(*s, 1, "b", hz::makeScalar(5));
    EXPECT_EQ(hz::fieldNames(*s), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(hzGetScalar(hzGetField_730(s.get(), 1, "b")), 5.0);
    EXPECT_EQ(hz::elementCount(*hzGetField_730(s.get(), 0, "b")), 0u) << "new fields start empty";
    EXPECT_THROW(hz::setField(*s, 2, "a", hz::makeScalar(1)), hz::Error);
}

// Heap bytes in use, from whichever allocator serves this build.
using test_support::heapBytesInUse;

TEST(Runtime, AStructureCostsWhatItsValuesCostNotElementsTimesFields)
{
    // Each element sets a field no other element has: n fields in all. A
    // value costs a few hundred bytes; every (element, field) pair made into
    // an array would cost n * n of them (about a gigabyte here).
    constexpr size_t n = 2000;
    const size_t before = heapBytesInUse();
    hz::Array s = hz::makeStruct(n, {});
    for (size_t e = 0; e < n; ++e) hz::setField(*s, e, "field" + std::to_string(e), hz::makeScalar(double(e)));
    const size_t used = heapBytesInUse() - before;
    EXPECT_LT(used, n * 1024) << "bytes for " << n << " values";
    ASSERT_EQ(hz::fieldNames(*s).size(), n);
    EXPECT_EQ(hz::fieldNames(*s)[n - 1], "field" + std::to_string(n - 1)) << "fields keep the order they came in";
    EXPECT_EQ(hzGetScalar(hzGetField_730(s.get(), 1234, "field1234")), 1234.0);
    const hzArray* unset = hzGetField_730(s.get(), 7, "field8");
    ASSERT_NE(unset, nullptr);
    EXPECT_EQ(hz::classOf(*unset), hzDOUBLE_CLASS);
    EXPECT_EQ(hz::elementCount(*unset), 0u) << "a field an element never set reads as an empty array";
    EXPECT_THROW(hzGetField_730(s.get(), 7, "field2000"), hz::Error);
    s.reset();
    EXPECT_LT(heapBytesInUse() - std::min(heapBytesInUse(), before), size_t(64) << 10) << "all released";
}

TEST(Runtime, ASuccessfulCallsLeftoversAreReleasedAndCounted)
{
    hz::CallResult r = run("leak");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.leftoverBlocks, 3u) << "two blocks and one array";
    EXPECT_EQ(r.leftoverBytes, 100u + 28 + 6);
    EXPECT_EQ(hz::liveHostBlocks(), 0u);
    EXPECT_EQ(hz::classOf(*r.output), hzDOUBLE_CLASS);
}

TEST(Runtime, ARaisedErrorEndsTheCallAndReleasesEverything)
{
    hz::CallResult r = run("raise");
    EXPECT_EQ(r.identifier, "velkor:memoryAllocation");
    EXPECT_EQ(r.message, "could not allocate 12345 bytes");
    EXPECT_EQ(r.output, nullptr);
    EXPECT_EQ(hz::liveHostBlocks(), 0u);
}

TEST(Runtime, InjectedFailuresHitTheKthAllocation)
{
    hz::Array command = hz::makeText("leak");
    hz::CallOptions o;
    o.failAllocationAt = 0;  // the text
    EXPECT_EQ(probe().call(1, std::vector<const hzArray*>{command.get()}, o).identifier, "hz:outOfMemory");
    o.failAllocationAt = 3;  // the extra array
    EXPECT_EQ(probe().call(1, std::vector<const hzArray*>{command.get()}, o).identifier, "hz:outOfMemory");
    EXPECT_EQ(hz::liveHostBlocks(), 0u);
}

TEST(Runtime, CatalogueNamesEveryKindAndShowsItsArgument)
{
    const std::pair<resource_core::BaseMsgID, std::string> kinds[] = {
        {velkor::fileOpenNoMessage("a b.ntf"), "could not open 'a b.ntf' for reading"},
        {vekrol::unsupportedBitDepth(33), "33 bits per sample"},
        {velkor::badSampleFormat(), "increment"},
        {velkor::badBitsPluSampleCombo(), "floating-point"},
        {velkor::memoryAllocation(4294967296), "4294967296 bytes"},
        {velkor::badPlanarConfiguration("b"), "'b'"},
    };
    const char* ids[] = {"velkor:fileOpenNoMessage",     "vekrol:unsupportedBitDepth", "velkor:badSampleFormat",
                         "velkor:badBitsPluSampleCombo", "velkor:memoryAllocation",    "velkor:badPlanarConfiguration"};
    for (size_t i = 0; i < std::size(kinds); ++i) {
        EXPECT_EQ(hz::identifierOf(kinds[i].first), ids[i]);
        EXPECT_NE(hz::messageOf(kinds[i].first).find(kinds[i].second), std::string::npos)
            << hz::messageOf(kinds[i].first);
    }
}

TEST(Runtime, CallsFromManyThreadsNeverOverlap)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(run("sleep").ok());
        });
    for (auto& t : threads) t.join();
    void* handle = dlopen(PROBE_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto overlaps = reinterpret_cast<int (*)()>(dlsym(handle, "probeOverlaps"));
    ASSERT_NE(overlaps, nullptr);
    EXPECT_EQ(overlaps(), 0);
    dlclose(handle);
}

// Private instances: each has its own globals, calls to different ones run
// at the same time (four calls meet inside at once), calls to one instance
// never overlap (two calls on one instance cannot meet), and each call's
// accounting is its own thread's.
TEST(Runtime, PrivateInstancesRunAtOnceAndEachStaysSerialized)
{
    std::vector<hz::Module> instances;
    for (int i = 0; i < 4; ++i) instances.push_back(hz::Module::loadInstance(PROBE_MODULE_PATH));
    EXPECT_NE(instances[0].symbol("probeOverlaps"), instances[1].symbol("probeOverlaps"))
        << "each instance has its own globals";
    EXPECT_EQ(instances[0].symbol("hzMalloc"), nullptr) << "the runtime is not copied with the module";
    std::atomic<int> meeting{0};
    char address[32];
    std::snprintf(address, sizeof address, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&meeting)));
    setenv("PROBE_MEETING", address, 1);
    auto meet = [](const hz::Module& m) {
        hz::Array command = hz::makeText("meet");
        hz::CallResult r = m.call(1, std::vector<const hzArray*>{command.get()});
        EXPECT_TRUE(r.ok()) << r.message;
        return r.ok() && static_cast<const double*>(hz::dataOf(*r.output))[0] == 1;
    };
    std::atomic<int> met{0};
    std::vector<std::thread> threads;
    for (auto& m : instances) threads.emplace_back([&] { met += meet(m); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(met.load(), 4) << "calls to four instances were inside at once";

    // Four threads on two instances: two calls at most are ever inside.
    meeting = 0;
    met = 0;
    threads.clear();
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { met += meet(instances[t % 2]); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(met.load(), 2) << "the last two calls on each instance wait for the first";

    // Sleepers on every instance: calls to one instance never overlap, and
    // leftovers and failures stay with their own calls.
    threads.clear();
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const hz::Module& m = instances[t % 4];
            for (int i = 0; i < 3; ++i) {
                hz::Array sleep = hz::makeText("sleep"), leak = hz::makeText("leak"), raise = hz::makeText("raise");
                EXPECT_TRUE(m.call(1, std::vector<const hzArray*>{sleep.get()}).ok());
                EXPECT_EQ(m.call(1, std::vector<const hzArray*>{leak.get()}).leftoverBlocks, 3u);
                EXPECT_FALSE(m.call(1, std::vector<const hzArray*>{raise.get()}).ok());
                EXPECT_EQ(hz::liveHostBlocks(), 0u);
            }
        });
    for (auto& t : threads) t.join();
    for (auto& m : instances) EXPECT_EQ(reinterpret_cast<int (*)()>(m.symbol("probeOverlaps"))(), 0);
}

// The call lock is held by whichever thread is inside a call. A child forked
// then has only the forking thread, so unless the fork waits for the call to
// end, the child's first call waits for a lock nobody will release.
TEST(Runtime, ChildrenForkedWhileThreadsCallCanCall)
{
    using namespace std::chrono_literals;
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    // Each call lasts 20 ms; between calls every caller builds and frees its
    // input and a 256 KiB array, and one more thread does nothing else, so a
    // fork may land inside a call (the fork handlers wait for it to end) or
    // inside the allocator outside any call (the runtime's allocation gate
    // waits for that): AddressSanitizer's allocator has no fork handlers, and
    // a child forked while another thread held one of its locks would wait on
    // it for ever. The threads allocate nothing but through the runtime once
    // started; the module is loaded and every thread started before the first
    // fork, as a thread's start-up allocates outside any gate. The 1 ms pause
    // only lets the forking thread have the instance lock: no outcome depends
    // on timing.
    probe();
    std::atomic<int> failures{0}, started{0};
    const size_t ballastShape[2] = {size_t{1} << 18, 1};  // 256 KiB: the allocator's locked path
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&] {
            for (bool first = true; !stop; first = false) {
                const hz::Array ballast = hz::makeNumeric(hzUINT8_CLASS, ballastShape);
                const hz::Array command = hz::makeText("sleep");
                const hzArray* const input = command.get();
                const hz::CallResult r = probe().call(1, std::span<const hzArray* const>(&input, 1));
                if (!r.ok()) ++failures;
                if (first) ++started;
                std::this_thread::sleep_for(1ms);
            }
        });
    callers.emplace_back([&] {
        hz::makeNumeric(hzUINT8_CLASS, ballastShape);
        ++started;
        while (!stop) hz::makeNumeric(hzUINT8_CLASS, ballastShape);
    });
    while (started < 4) std::this_thread::sleep_for(1ms);
    int hung = 0, failed = 0;
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(7ms);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // An array of the size the other threads make takes the allocator's shared path, not a cache of this
            // thread.
            const size_t shape[2] = {size_t{1} << 18, 1};
            const bool allocated = hz::makeNumeric(hzUINT8_CLASS, shape) != nullptr;
            const hz::CallResult r = run("leak");
            _exit(allocated && r.ok() && hz::liveHostBlocks() == 0 ? 0 : 1);
        }
        int status = 0;
        bool ended = false;
        for (auto until = std::chrono::steady_clock::now() + 10s; !ended && std::chrono::steady_clock::now() < until;) {
            ended = waitpid(child, &status, WNOHANG) == child;
            if (!ended) std::this_thread::sleep_for(2ms);
        }
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ++hung;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    stop = true;
    for (auto& t : callers) t.join();
    EXPECT_EQ(hung, 0) << "children that never finished their call";
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(failures, 0) << "calls of the parent's threads that failed";
    EXPECT_TRUE(run("leak").ok()) << "the parent calls on after the forks";
}

// A fork waits for a thread that is allocating for the runtime: the fork
// cannot return in the parent (nor start the child) before the thread has
// left the allocation gate. Passing does not depend on timing; the 100 ms
// only gives a broken gate the chance to show.
TEST(Runtime, ForkWaitsForAThreadInsideTheAllocator)
{
    using namespace std::chrono_literals;
    std::atomic<bool> inside{false}, left{false};
    std::thread allocating([&] {
        const hz::detail::AllocationGate gate;
        inside = true;
        std::this_thread::sleep_for(100ms);
        left = true;
    });
    while (!inside) std::this_thread::sleep_for(1ms);
    // The child says through a pipe what its copy of memory holds: its exit
    // status is not ours to read (ThreadSanitizer makes a child that holds
    // the unjoined thread's record exit with its own status).
    int seen[2];
    ASSERT_EQ(pipe(seen), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const char said = left ? 'y' : 'n';  // the child's copy of memory is taken after the thread left
        (void)!write(seen[1], &said, 1);
        _exit(0);
    }
    close(seen[1]);
    const bool leftBeforeFork = left;
    allocating.join();
    char said = 0;
    const ssize_t got = read(seen[0], &said, 1);
    close(seen[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(leftBeforeFork) << "fork returned while a thread was inside the allocation gate";
    EXPECT_TRUE(got == 1 && said == 'y') << "the child was forked before the thread left";
    EXPECT_TRUE(run("leak").ok()) << "the gate opens again after the fork";
}

TEST(Runtime, LoadingAMissingModuleIsAHostError)
{
    try {
        hz::Module::load("/nonexistent/velkor.so");
        ADD_FAILURE();
    } catch (const hz::Error& e) {
        EXPECT_EQ(e.identifier, "hz:moduleLoad");
        EXPECT_NE(std::string(e.what()).find("/nonexistent/velkor.so"), std::string::npos);
    }
}

}  // namespace
