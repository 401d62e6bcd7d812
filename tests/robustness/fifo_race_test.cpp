// tests/robustness/fifo_race_test.cpp
//
// A name swapped between a regular file and a FIFO while it is opened over
// and over: the header reader, the module (through the host runtime) and
// the tool's layout reading must each either read the regular file or
// refuse the FIFO, and never wait for a FIFO writer. A reader that decides
// on the name and then opens by name loses this race within a few hundred
// tries, so each reader runs in a child process under a watchdog alarm: a
// hang fails the test instead of hanging the run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "cli/cli_error.h"
#include "cli/text_file.h"
#include "nitf/byte_source.h"
#include "nitf/error.h"
#include "tests/robustness/cases.h"
#include "tests/robustness/child_process.h"

namespace {

constexpr auto kRaceTime = std::chrono::seconds(2);
// Generous: a loaded machine under the sanitizers is slow, and a real wait
// on a FIFO never ends.
constexpr unsigned kWatchdogSeconds = 60;

// What one open came to.
enum class Opened { Regular, Refused, Wrong };

// Swaps `target` between `regular` and `fifo` (each swap one rename, so
// the name always exists) until stopped.
class Swapper {
public:
    Swapper(std::string regular, std::string fifo, std::string target, std::string spare)
        : regular_(std::move(regular)), fifo_(std::move(fifo)), target_(std::move(target)), spare_(std::move(spare))
    {
        link(regular_.c_str(), target_.c_str());
        thread_ = std::thread([this] {
            for (unsigned i = 0; !stop_.load(std::memory_order_relaxed); ++i) {
                link((i & 1 ? regular_ : fifo_).c_str(), spare_.c_str());
                rename(spare_.c_str(), target_.c_str());
            }
        });
    }
    ~Swapper()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::string regular_, fifo_, target_, spare_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class FifoRace : public ::testing::Test {
protected:
    void SetUp() override
    {
        robust::writeFile(regular, c.fileBytes);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    }

    // Opens the swapped name until the race time is up; in the child, 0
    // when every open either read the file or refused the FIFO and both
    // happened, 1 when an open came to anything else, 2 when one of the two
    // outcomes never happened (the race was not exercised).
    int race(const std::function<Opened(const std::string&)>& open)
    {
        // The swapping thread runs in the child: the fork itself happens in a
        // process with one thread, so no lock of another thread (the
        // sanitizer's allocator has no fork handlers) is inherited held.
        const std::string spare = dir.file("spare");
        return robust::runInChild(
            [&] {
                Swapper swapper(regular, fifo, target, spare);
                size_t regulars = 0, refusals = 0;
                const auto end = std::chrono::steady_clock::now() + kRaceTime;
                while (std::chrono::steady_clock::now() < end) {
                    const Opened o = open(target);
                    if (o == Opened::Wrong) return 1;
                    ++(o == Opened::Regular ? regulars : refusals);
                }
                return regulars > 0 && refusals > 0 ? 0 : 2;
            },
            kWatchdogSeconds);
    }

    fixture::TempDir dir;
    fuzzing::ModuleCase c = robust::representative('B');
    std::string regular = dir.file("regular.ntf"), fifo = dir.file("fifo.ntf"), target = dir.file("swapped.ntf");
};

void expectRaceHeld(int status)
{
    EXPECT_NE(status, robust::kChildHung) << "an open waited on the FIFO";
    EXPECT_EQ(status, 0);
}

TEST_F(FifoRace, ModuleNeverWaitsOnASwappedInFifo)
{
    // Loaded once in the parent, so every child starts with the module mapped.
    (void)harness::velkorModule();
    expectRaceHeld(race([&](const std::string& name) {
        const robust::Called called = robust::callOn(harness::velkorModule(), c, name);
        if (called.descriptorsAfter != called.descriptorsBefore) return Opened::Wrong;
        if (called.result.ok()) return Opened::Regular;
        return called.result.identifier == "velkor:fileOpenNoMessage" ? Opened::Refused : Opened::Wrong;
    }));
}

TEST_F(FifoRace, HeaderReaderNeverWaitsOnASwappedInFifo)
{
    expectRaceHeld(race([&](const std::string& name) {
        try {
            const nitf::FileSource source(name);
            return source.size() == c.fileBytes.size() && source.read(0, 8).size() == 8 ? Opened::Regular
                                                                                        : Opened::Wrong;
        } catch (const nitf::Error& e) {
            return e.identifier == "nitf:fileOpen" &&
                           std::string(e.what()) == "cannot open '" + name + "': it is not a regular file"
                       ? Opened::Refused
                       : Opened::Wrong;
        }
    }));
}

TEST_F(FifoRace, LayoutFileReadingNeverWaitsOnASwappedInFifo)
{
    expectRaceHeld(race([&](const std::string& name) {
        try {
            return velkor_cli::readTextFile(name, "layout file").size() == c.fileBytes.size() ? Opened::Regular
                                                                                              : Opened::Wrong;
        } catch (const velkor_cli::UsageError& e) {
            return std::string(e.what()) == "layout file '" + name + "' is not a regular file" ? Opened::Refused
                                                                                               : Opened::Wrong;
        }
    }));
}

}  // namespace
