// cli/progress.h
//
// Progress of a long read or write on stderr: "what: 42%" redrawn in place,
// shown only once the work has run for about a second, only when stderr is
// a terminal, and never after setProgressQuiet(true) (`-q`). Tasks on
// several threads may advance one Progress at once.
// A reader would get wrong: a run shorter than the delay prints nothing at
// all, not even the final 100%.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace velkor_cli {

void setProgressQuiet(bool quiet);

inline constexpr std::chrono::milliseconds kProgressDelay{1000};

class Progress {
public:
    // `delay`: how long the work runs before anything is shown.
    Progress(std::string what, uint64_t total, std::chrono::milliseconds delay = kProgressDelay);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void advance(uint64_t done);

private:
    std::string what_;
    uint64_t total_;
    bool enabled_;
    std::chrono::milliseconds delay_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<uint64_t> done_{0};
    std::mutex drawing_;
    bool shown_ = false;
    int lastPercent_ = -1;
};

}  // namespace velkor_cli
