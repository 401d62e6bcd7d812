// cli/text_file.h
//
// The tool's small JSON inputs (--layout, --region) read whole into memory.
// The file is opened the way the header reader opens a NITF file (decided
// on the open descriptor, so a name swapped for a FIFO never waits for a
// writer) and must be a regular file of at most kTextFileLimit bytes.
// A reader might expect `--layout /dev/stdin` or `<(...)` to work: they are
// pipes, not regular files, and are refused like any FIFO.
#pragma once

#include <cstdint>
#include <string>

namespace velkor_cli {

// A layout or region is a few hundred bytes; 16 MiB leaves room for any
// hand-made or generated one and stops `--layout /dev/zero`-style inputs.
inline constexpr uint64_t kTextFileLimit = uint64_t(16) << 20;

// The whole file. UsageError, naming `what` ("layout file") and the path,
// when it cannot be opened or read, is a directory or not a regular file,
// or is larger than kTextFileLimit.
std::string readTextFile(const std::string& path, const std::string& what);

}  // namespace velkor_cli
