// cli/progress.cpp
//
// See progress.h. Redraws only when the whole percentage changes, so a
// fast loop costs an atomic add and a clock read per step.
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

namespace velkor_cli {
namespace {

std::atomic<bool> quietProgress{false};

}  // namespace

void setProgressQuiet(bool quiet) { quietProgress = quiet; }

Progress::Progress(std::string what, uint64_t total, std::chrono::milliseconds delay)
    : what_(std::move(what)), total_(total), enabled_(!quietProgress && total > 0 && isatty(STDERR_FILENO) == 1),
      delay_(delay), start_(std::chrono::steady_clock::now())
{
}

void Progress::advance(uint64_t done)
{
    const uint64_t now = done_ += done;
    if (!enabled_ || std::chrono::steady_clock::now() - start_ < delay_) return;
    const int percent = static_cast<int>(std::min<uint64_t>(now, total_) * 100 / total_);
    std::lock_guard<std::mutex> lock(drawing_);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    shown_ = true;
    std::fprintf(stderr, "\r%s: %d%%", what_.c_str(), percent);
    std::fflush(stderr);
}

Progress::~Progress()
{
    if (!shown_) return;
    std::fprintf(stderr, "\r%s: %s\n", what_.c_str(), done_ >= total_ ? "100%" : "stopped");
    std::fflush(stderr);
}

}  // namespace velkor_cli
