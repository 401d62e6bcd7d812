// tests/robustness/child_process.h
//
// Runs a piece of a test in a child process: for calls that might hang
// (a FIFO as the file, a walk whose cost explodes) and for calls made with
// the rights of another user.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace robust {

inline constexpr int kChildHung = -1;

// The child's exit status, or kChildHung when it was still running after
// `seconds` and was ended.
inline int runInChild(const std::function<int()>& body, unsigned seconds)
{
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return kChildHung;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace robust
