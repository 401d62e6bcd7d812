// files/output_file.cpp
//
// See output_file.h. The signal handler may run at any instruction of any
// thread, so it reads only a fixed table of lock-free flags, process ids
// and path buffers, and calls only getpid, unlink and raise. A path is
// written into its entry before the entry is armed, and a hidden name is
// armed before it can exist (before the create or the link), so a name is
// never on disk unarmed; removing a name that was not created yet is
// harmless.
// A reader would get wrong: a child forked while a file is written (a
// Python process's workers) inherits the table and the handler; an entry
// names the process that armed it, so a child ended by a signal never
// removes its parent's file.
#include "files/output_file.h"

#include "host/error_identifiers.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "files/paths.h"
#include "host/identified_error.h"

namespace velkor_files {
namespace {

std::atomic<bool> syncOnCommit{false};

// --- What the signal handler removes ---------------------------------------

enum SlotState : int { kFree, kClaimed, kArmed };

struct CleanupSlot {
    std::atomic<int> state{kFree};
    std::atomic<pid_t> owner{0};  // the process that armed it
    char path[PATH_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the signal handler reads the slot states");

// More outputs at once than this go unguarded; the tool has one.
CleanupSlot cleanupSlots[8];

extern "C" void removeTemporariesThenDie(int signal)
{
    const pid_t self = getpid();
    for (CleanupSlot& s : cleanupSlots)
        if (s.state.load(std::memory_order_acquire) == kArmed && s.owner.load(std::memory_order_relaxed) == self)
            unlink(s.path);
    // SA_RESETHAND put the default action back: the signal ends the process
    // as it would have without the handler (exit status, core dump).
    raise(signal);
}

// Installs the handler for each signal whose action is the default one:
// an ignored SIGHUP (nohup) stays ignored, and an embedder's own handler
// is left alone. Looked at for every file, not once: an embedder may put a
// signal back to its default between two outputs. Two threads installing
// at once install the same handler.
void installHandlers()
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = removeTemporariesThenDie;
        sigemptyset(&action.sa_mask);
        for (int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESETHAND;
        sigaction(sig, &action, nullptr);
    }
}

int claimSlot()
{
    for (int i = 0; i < static_cast<int>(std::size(cleanupSlots)); ++i) {
        int expected = kFree;
        if (cleanupSlots[i].state.compare_exchange_strong(expected, kClaimed)) return i;
    }
    return -1;
}

void arm(int slot, const std::string& path)
{
    if (slot < 0 || path.size() > PATH_MAX) return;
    CleanupSlot& s = cleanupSlots[slot];
    s.state.store(kClaimed, std::memory_order_release);
    std::memcpy(s.path, path.c_str(), path.size() + 1);
    s.owner.store(getpid(), std::memory_order_relaxed);
    s.state.store(kArmed, std::memory_order_release);
}

void disarm(int slot)
{
    if (slot >= 0) cleanupSlots[slot].state.store(kClaimed, std::memory_order_release);
}

void release(int slot)
{
    if (slot >= 0) cleanupSlots[slot].state.store(kFree, std::memory_order_release);
}

// --- Names and modes ---------------------------------------------------------

[[noreturn]] void failOutput(const std::string& message)
{
    throw velkor::IdentifiedError(error_id::cliOutputFile, message);
}

// A fresh hidden name in `folder`: 12 random letters and digits.
std::string hiddenName(const std::string& folder)
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned> counter{0};
    unsigned char random[12];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // Without the kernel's randomness the process id and a counter
        // still give names no other run of this process makes.
        const unsigned long long seed = (static_cast<unsigned long long>(getpid()) << 20) ^ counter++;
        for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string name = folder + "/.velkor-";
    for (unsigned char r : random) name += kAlphabet[r % (sizeof kAlphabet - 1)];
    return name;
}

mode_t newFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Gives the unnamed file `fd` the name `path` (EEXIST when it is taken).
int linkUnnamed(int fd, const std::string& path)
{
    if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
    // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the /proc link does not.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

constexpr int kNameAttempts = 100;

// The rename is durable once the folder holding the file is.
void syncFolderOf(const std::string& destination)
{
    const int folder = open(folderOf(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folder >= 0 && fsync(folder) == 0;
    const std::string reason = std::strerror(errno);
    if (folder >= 0) close(folder);
    if (!synced) failOutput("writing '" + destination + "': fsync of its folder failed: " + reason);
}

}  // namespace

void syncOutputsOnCommit(bool on) { syncOnCommit = on; }

OutputFile::OutputFile(std::string destination, Placement placement) : destination_(std::move(destination))
{
    installHandlers();
    slot_ = claimSlot();
    const std::string folder = folderOf(destination_);
    int fd = -1;
    // Linking an unnamed file needs /proc (or a capability); without it the
    // file is named from the start.
    if (placement == Placement::Unnamed && access("/proc/self/fd", X_OK) == 0) {
        fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        unnamed_ = fd >= 0;
    }
    for (int attempt = 0; fd < 0 && attempt < kNameAttempts; ++attempt) {
        temporary_ = hiddenName(folder);
        arm(slot_, temporary_);
        fd = open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            disarm(slot_);
            temporary_.clear();
            errno = error;
            if (error != EEXIST) break;
        }
    }
    if (fd < 0) {
        const std::string reason = std::strerror(errno);
        release(slot_);
        failOutput("cannot create a file in '" + folder + "' to write '" + destination_ + "': " + reason);
    }
    stream_ = fdopen(fd, "w+b");
    if (!stream_) {
        // No destructor runs after a constructor throws: undo everything here.
        const std::string reason = std::strerror(errno);
        close(fd);
        if (!temporary_.empty()) unlink(temporary_.c_str());
        disarm(slot_);
        release(slot_);
        failOutput("writing '" + destination_ + "': cannot open the temporary file: " + reason);
    }
}

OutputFile::~OutputFile()
{
    if (!committed_) discard();
    release(slot_);
}

void OutputFile::discard()
{
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
    disarm(slot_);
    committed_ = true;  // nothing left for the destructor
}

void OutputFile::fail(const std::string& what)
{
    const std::string reason = std::strerror(errno);
    discard();
    failOutput("writing '" + destination_ + "': " + what + ": " + reason);
}

void OutputFile::write(const void* data, size_t bytes)
{
    if (bytes != 0 && std::fwrite(data, 1, bytes, stream_) != bytes) fail("short write");
}

void OutputFile::linkUnderHiddenName(int fd)
{
    // A link cannot replace a file, so the unnamed file is linked under a
    // hidden name and that name renamed over OUT.
    int linked = -1;
    for (int attempt = 0; linked != 0 && attempt < kNameAttempts; ++attempt) {
        temporary_ = hiddenName(folderOf(destination_));
        arm(slot_, temporary_);
        linked = linkUnnamed(fd, temporary_);
        if (linked != 0) {
            const int error = errno;
            disarm(slot_);
            temporary_.clear();
            errno = error;
            if (error != EEXIST) break;
        }
    }
    if (linked != 0) fail("cannot link the finished file into its folder");
}

void OutputFile::commit()
{
    const bool sync = syncOnCommit;
    if (std::fflush(stream_) != 0) fail("flush failed");
    const int fd = fileno(stream_);
    if (fchmod(fd, newFileMode()) != 0) fail("cannot set the file mode");
    if (sync && fsync(fd) != 0) fail("fsync failed");
    if (unnamed_) linkUnderHiddenName(fd);
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0) fail("close failed");
    // One rename over the old file: a reader of OUT sees the old file or the
    // new one, never no file.
    if (std::rename(temporary_.c_str(), destination_.c_str()) != 0) fail("cannot rename the finished file into place");
    temporary_.clear();
    disarm(slot_);
    committed_ = true;
    if (sync) syncFolderOf(destination_);
}

}  // namespace velkor_files
