// cli/output_file.h
//
// An output file that appears only when it is complete: the bytes go to a
// fresh temporary file in the same folder (so the final rename never
// crosses file systems), which is renamed over the destination by commit()
// and removed by the destructor otherwise. A failed run therefore leaves
// nothing at OUT; a file that was already there is left as it was.
// Relies on: POSIX (mkstemp, rename, unlink), cli/cli_error.h.
#pragma once

#include <cstdio>
#include <string>

namespace velkor_cli {

class OutputFile {
public:
    // Creates the temporary file; Failure "cli:outputFile" when it cannot.
    explicit OutputFile(std::string destination);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() const { return stream_; }
    // Writes `bytes` bytes; Failure "cli:outputFile" on a short write.
    void write(const void* data, size_t bytes);
    // Flushes, closes and renames into place; Failure "cli:outputFile" when
    // any of these fails (the temporary file is then removed).
    void commit();

    const std::string& destination() const { return destination_; }

private:
    [[noreturn]] void fail(const std::string& what);
    std::string destination_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
    bool committed_ = false;
};

}  // namespace velkor_cli
