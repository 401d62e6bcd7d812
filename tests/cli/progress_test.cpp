// tests/cli/progress_test.cpp
//
// Progress is drawn on stderr only when stderr is a terminal, only after
// its delay, and never when quiet. stderr is pointed at a pseudo-terminal
// for each case and what the terminal received is read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "cli/progress.h"

namespace velkor_cli {
namespace {

// stderr on a pseudo-terminal (or, with terminal = false, on a pipe) while
// alive; received() gives what arrived.
class CapturedStderr {
public:
    explicit CapturedStderr(bool terminal)
    {
        if (terminal) {
            EXPECT_EQ(openpty(&reader_, &writer_, nullptr, nullptr, nullptr), 0);
        } else {
            int ends[2];
            EXPECT_EQ(pipe(ends), 0);
            reader_ = ends[0], writer_ = ends[1];
        }
        saved_ = dup(STDERR_FILENO);
        dup2(writer_, STDERR_FILENO);
    }
    ~CapturedStderr()
    {
        restore();
        close(reader_);
        close(writer_);
    }
    void restore()
    {
        if (saved_ < 0) return;
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::string received()
    {
        restore();
        std::string text;
        char buffer[256];
        pollfd p{reader_, POLLIN, 0};
        while (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(reader_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, size_t(n));
        }
        return text;
    }

private:
    int reader_ = -1, writer_ = -1, saved_ = -1;
};

void runSteps(std::chrono::milliseconds delay)
{
    Progress progress("reading into out.npy", 4, delay);
    for (int i = 0; i < 4; ++i) progress.advance(1);
}

TEST(Progress, ShownOnATerminalAfterTheDelayAndNeverOtherwise)
{
    using std::chrono::milliseconds;
    {
        CapturedStderr err(true);
        runSteps(milliseconds(0));
        const std::string text = err.received();
        EXPECT_NE(text.find("reading into out.npy: 25%"), std::string::npos) << text;
        EXPECT_NE(text.find("reading into out.npy: 100%"), std::string::npos) << text;
        EXPECT_EQ(text.back(), '\n') << text;  // the finished line is ended (a terminal may show \r\n)
    }
    struct Case {
        const char* what;
        bool terminal, quiet;
        milliseconds delay;
    };
    for (const Case c :
         {Case{"before the delay", true, false, kProgressDelay}, Case{"not a terminal", false, false, milliseconds(0)},
          Case{"quiet", true, true, milliseconds(0)}}) {
        setProgressQuiet(c.quiet);
        CapturedStderr err(c.terminal);
        runSteps(c.delay);
        EXPECT_EQ(err.received(), "") << c.what;
        setProgressQuiet(false);
    }
}

TEST(Progress, AnUnfinishedRunSaysItStopped)
{
    CapturedStderr err(true);
    {
        Progress progress("writing out.png", 10, std::chrono::milliseconds(0));
        progress.advance(3);
    }
    const std::string text = err.received();
    EXPECT_NE(text.find("writing out.png: 30%"), std::string::npos) << text;
    EXPECT_NE(text.find("writing out.png: stopped"), std::string::npos) << text;
}

}  // namespace
}  // namespace velkor_cli
