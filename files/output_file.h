// files/output_file.h
//
// An output file that appears only when it is complete, for every writer of
// the tool and of Python. The bytes go to a file in OUT's folder (so the
// final rename never crosses file systems) that has no name while it is
// written (O_TMPFILE) where the file system allows, else a hidden named one
// (.velkor-XXXXXXXXXXXX). commit() gives it a hidden name and renames that
// over OUT in one step, so a reader of OUT finds the old file or the new
// one, never none; the destructor discards an uncommitted file. A failed
// run therefore leaves nothing at OUT, and a file that was already there is
// left as it was. The file gets the mode an ordinary new file would have
// (0666 less the umask).
// SIGINT, SIGTERM and SIGHUP, when their action is the default one, remove
// a named file before the process ends by the signal's default action; only
// SIGKILL can leave one behind, and only on a file system without O_TMPFILE
// or in the moment of the final rename. A signal that is ignored or has a
// handler of its own (Python's SIGINT) is left alone: that handler decides,
// and an embedder that stops the write on it (an exception) discards the
// file through the destructor.
// A reader would get wrong: the errors carry the identifier "cli:outputFile"
// in Python too, where the tool's wording is the one users know.
#pragma once

#include <cstdio>
#include <string>

namespace velkor_files {

class OutputFile {
public:
    // Unnamed: O_TMPFILE where the file system supports it, else Named.
    // Named: always a named hidden file (what a file system without
    // O_TMPFILE gets; tests choose it to exercise that path).
    enum class Placement { Unnamed, Named };

    // Creates the temporary file; velkor::IdentifiedError "cli:outputFile"
    // when it cannot.
    explicit OutputFile(std::string destination, Placement placement = Placement::Unnamed);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() const { return stream_; }
    // The file open for reading and writing (libtiff reads back what it
    // wrote); a writer that uses it leaves stream() unwritten, or flushes
    // it first.
    int descriptor() const { return fileno(stream_); }
    // Writes `bytes` bytes; "cli:outputFile" on a short write.
    void write(const void* data, size_t bytes);
    // Flushes, closes and renames into place (after an fsync of the file,
    // and followed by one of its folder, when syncing is on);
    // "cli:outputFile" when any of these fails (the file is then removed).
    void commit();

    const std::string& destination() const { return destination_; }
    bool unnamed() const { return unnamed_; }

private:
    [[noreturn]] void fail(const std::string& what);
    void linkUnderHiddenName(int fd);
    void discard();
    std::string destination_;
    std::string temporary_;  // the hidden name, while one exists
    std::FILE* stream_ = nullptr;
    int slot_ = -1;  // this file's entry in the signal handler's list
    bool unnamed_ = false;
    bool committed_ = false;
};

// `velkor read --sync`: every later commit fsyncs the file before the rename
// and its folder after it, so that OUT survives a power cut once the tool
// has exited.
void syncOutputsOnCommit(bool on);

}  // namespace velkor_files
