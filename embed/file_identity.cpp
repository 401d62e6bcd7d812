// embed/file_identity.cpp
//
// See file_identity.h.
#include "embed/file_identity.h"

#include "host/error_identifiers.h"

#include <sys/stat.h>

#include <vector>

#include "nitf/error.h"

namespace velkor_embed {
namespace {

// Takes a file's identity from stat, ties it to the headers read from that file, and later tests
// whether the name still leads to the same unchanged file. readNitfRecorded brackets the header
// read with two identities and keeps the second; checkFileUnchanged compares a fresh one with it
// after the read. Both describe a mismatch through the same helper, so their messages agree.
std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    // The last part is joined with "and", the ones between with commas: three parts read "a, b and
    // c", two read "a and b".
    for (size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

// What differs between the recorded identity and the present one, in words.
std::string differences(const FileIdentity& was, const std::optional<FileIdentity>& now)
{
    // This return must come first, since everything below dereferences now.
    if (!now) return "the name leads to no file any more";
    std::vector<std::string> parts;
    // Inode numbers are unique only within one device, so the two are compared as a pair.
    if (now->inode != was.inode || now->device != was.device) parts.push_back("the name now leads to another file");
    if (now->size != was.size)
        parts.push_back("its size went from " + std::to_string(was.size) + " to " + std::to_string(now->size) +
                        " bytes");
    if (now->modifiedSeconds != was.modifiedSeconds || now->modifiedNanoseconds != was.modifiedNanoseconds)
        parts.push_back("its modification time changed");
    return joined(parts);
}

// Image number 0 means no particular image, and the message then starts without a prefix.
std::string imagePrefix(int imageNumber)
{
    return imageNumber > 0 ? "image " + std::to_string(imageNumber) + ": " : std::string();
}

}  // namespace

std::optional<FileIdentity> identityAt(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    FileIdentity id;
    id.size = static_cast<uint64_t>(info.st_size);
    id.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    id.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    id.inode = static_cast<uint64_t>(info.st_ino);
    id.device = static_cast<uint64_t>(info.st_dev);
    return id;
}

RecordedNitf readNitfRecorded(const std::string& path)
{
    const std::optional<FileIdentity> before = identityAt(path);
    RecordedNitf recorded{path, nitf::readNitf(path), {}};  // a name that cannot be opened fails here, as before
    const std::optional<FileIdentity> after = identityAt(path);
    // The size the reader saw is compared as well, which ties the parsed headers to the identity
    // that gets recorded.
    if (!before || !after || !(*before == *after) || after->size != recorded.file.fileSize)
        throw nitf::Error(error_id::nitfFileChanged, "the file '" + path + "' changed while its headers were read (" +
                                                         (before ? differences(*before, after) : "it appeared") +
                                                         "): read it again");
    recorded.identity = *after;
    return recorded;
}

void checkFileUnchanged(const ReadExpectation& expected)
{
    const std::optional<FileIdentity> now = identityAt(expected.path);
    const FileIdentity& was = expected.identity;
    const bool sameFile = now && now->inode == was.inode && now->device == was.device;
    // This has to precede the size test, or a cut file that the caller agreed to read would be
    // refused as truncated.
    if (expected.allowTruncated && sameFile) return;
    // With 1000 bytes recorded, 800 now and a needed end of 900, the message reports 100 missing;
    // the test also keeps that subtraction from wrapping.
    if (sameFile && now->size < expected.neededEnd)
        throw nitf::Error(error_id::nitfTruncated,
                          imagePrefix(expected.imageNumber) + "the file '" + expected.path +
                              "' shrank since its headers were read: it was " + std::to_string(was.size) +
                              " bytes long then and is now " + std::to_string(now->size) +
                              ", but the blocks this read needs end at byte " + std::to_string(expected.neededEnd) +
                              ": " + std::to_string(expected.neededEnd - now->size) + " bytes are missing");
    // A file cut from 1000 to 950 bytes still covers a needed end of 900, but it fails this
    // comparison and is reported as changed.
    if (now && *now == was) return;
    throw nitf::Error(error_id::nitfFileChanged, imagePrefix(expected.imageNumber) + "the file '" + expected.path +
                                                     "' changed since its headers were read (" + differences(was, now) +
                                                     "): read it again");
}

}  // namespace velkor_embed
