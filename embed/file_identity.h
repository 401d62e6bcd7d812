// embed/file_identity.h
//
// Whether the file a read came from is still the file its headers were read
// from. A front end reads the headers once and derives from them the layout
// and the bytes a read needs; the module then opens the file by name and
// reads it, and what lies past the end of the file it fills with zeros. A
// file that shrank, was rewritten or was replaced in between would come back
// as zeros reported as data, or as pixels that other headers describe. So
// the front ends record the file's identity (size, modification time to the
// nanosecond, inode and device) with its headers and check it after every
// module call, before anything is written or returned.
// A reader would get wrong: the check follows the name, as the module's open
// does, and sees what the file system's clock sees: a change that restores
// the size within one tick of that clock is not told apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nitf/header.h"

namespace velkor_embed {

struct FileIdentity {
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    uint64_t inode = 0;
    uint64_t device = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file the name leads to now; empty when stat fails.
std::optional<FileIdentity> identityAt(const std::string& path);

// The headers of the file at `path` and the identity they belong to. The
// name is stat'ed before and after the headers are read; nitf:fileChanged
// when the two differ or the reader saw another size (the file changed
// while its headers were read).
struct RecordedNitf {
    std::string path;
    nitf::NitfFile file;
    FileIdentity identity;
};
RecordedNitf readNitfRecorded(const std::string& path);

// What a read must still find when its module call has returned.
struct ReadExpectation {
    std::string path;
    FileIdentity identity;   // recorded with the headers
    uint64_t neededEnd = 0;  // file offset just past the last byte the read needs
    bool allowTruncated = false;
    int imageNumber = 0;  // named in the messages
};

// Without allowTruncated: nitf:truncated when the file now ends before
// neededEnd, nitf:fileChanged when it is gone or its size, modification
// time, inode or device differ from the recorded ones. With allowTruncated
// the missing bytes are zeros by request, so the same file grown, cut or
// rewritten in place is taken as the read found it; only a name that now
// leads to another file (or to none) is nitf:fileChanged, since the
// headers describe a file that is no longer there.
void checkFileUnchanged(const ReadExpectation& expected);

}  // namespace velkor_embed
