// fuzz/module_case.h
//
// One call of the module, as a fuzz input describes it, and the check of
// everything the call promises: the error it must raise (predicted from the
// layout alone, in the order the module raises them), or an array of the
// shape and class the region asks for whose every element equals the
// sample a plain reference reader finds in the file; and afterwards no file
// left open and no host block left held.
//
// Sizes are capped here, not in the module: a case whose walk would cost
// more than a few milliseconds is reported as too costly and not run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/host_runtime.h"

namespace fuzzing {

enum class FileChoice : uint8_t { image, missing, directory, notRegular, fifo };
// How the first input is built: whole, or with one field missing or given
// as a text where a number belongs (the host turns both away).
enum class LayoutShape : uint8_t { whole, missingField, textForNumber };
// The second input: none, a proper two-element region, a one-element
// structure, or one missing its "stop" field.
enum class RegionShape : uint8_t { none, proper, oneElement, missingStop };

// The k-th fdopen ('o'), fseeko ('s') or fread ('r') of the call fails, or
// a read comes back half full; it strikes only in the tapped module.
struct IoFault {
    char op = 0;  // 0 for none
    uint8_t index = 0;
    bool shortRead = false;
};

struct ModuleCase {
    LayoutShape layoutShape = LayoutShape::whole;
    uint8_t oddField = 0;  // which of the ten fields is missing or mistyped
    FileChoice file = FileChoice::image;
    RegionShape region = RegionShape::none;
    long failAllocationAt = -1;
    IoFault ioFault;
    std::string planarConfiguration = "B";
    double imageWidth = 1, imageHeight = 1, samplesPerPixel = 1, bitsPerSample = 8;
    double offsetStart = 0, tileWidth = 0, tileHeight = 0, pixelType = 1;
    double rowStart = 0, rowIncr = 1, rowStop = 0, colStart = 0, colIncr = 1, colStop = 0;
    std::vector<uint8_t> fileBytes;
    // A hole of this many bytes (a sparse file) in front of fileBytes, so
    // that layouts claiming huge images meet a file as large as they claim.
    uint64_t fileHole = 0;
    // The host's limit for one block or array; not part of the encoding.
    uint64_t capBytes = uint64_t(1) << 22;
};

inline constexpr size_t kMaxFileBytes = 1 << 16;

ModuleCase decodeModuleCase(const uint8_t* data, size_t size);
// The input that decodes back to `c` (numbers are stored as raw doubles).
std::vector<uint8_t> encodeModuleCase(const ModuleCase& c);

// Where the case's files live: a folder whose name has a space and
// non-ASCII letters, holding the image file and a subfolder.
class Workspace {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    std::string imagePath() const { return root_ + "/image d\xC3\xA4ta.bin"; }
    std::string directoryPath() const { return root_ + "/a folder"; }
    std::string missingPath() const { return root_ + "/no such file"; }
    // Opening it for reading would wait for a writer that never comes.
    std::string fifoPath() const { return root_ + "/a pipe"; }

private:
    std::string root_;
};

// The file as the module should see it: these extents, zeros elsewhere
// (holes of a sparse file, a range a failed read never delivered), and
// zeros from `size` on.
struct FileView {
    struct Extent {
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    uint64_t size = 0;
    std::vector<Extent> extents;
    uint8_t at(uint64_t position) const;
    static FileView of(const std::vector<uint8_t>& bytes);
    // The case's file: its hole, then its bytes.
    static FileView of(const ModuleCase& c);
};

// The inputs and call options of the case (an empty Array when it has no
// region).
hz::Array layoutInput(const ModuleCase& c, const std::string& filename);
hz::Array regionInput(const ModuleCase& c);
hz::CallOptions callOptions(const ModuleCase& c);
// True when the walk would cost too much for one fuzz run.
bool tooCostly(const ModuleCase& c);

// Checks a call's result against the prediction for the case, the module
// having read `file`; empty when every promise held, else what broke.
// Without `checkValues` only the error, shape and class are checked.
std::string checkOutcome(const ModuleCase& c, const hz::CallResult& result, const FileView& file,
                         bool checkValues = true);
// `file` with the bytes [from, to) never delivered: zeros.
FileView withHole(const std::vector<uint8_t>& file, uint64_t from, uint64_t to);
FileView withHole(const FileView& file, uint64_t from, uint64_t to);
int openDescriptorCount();
// A 32-bit layout field as the module converts it from the host's double.
uint32_t layoutField32(double v);
void writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// `hole` bytes never written (read as zeros), then `bytes`.
void writeSparseFile(const std::string& path, uint64_t hole, const std::vector<uint8_t>& bytes);

struct Verdict {
    bool ran = false;     // false: the case was too costly and was not run
    std::string failure;  // empty when every promise held
    std::string identifier;
};

// Runs the case through the module and checks it. With the tapped module
// (tests/support/io_tap.h) the case's file fault strikes: a failed open
// must raise velkor:fileOpenNoMessage, a failed or short read must cost
// only the bytes it never delivered, and after a failed seek (whose result
// the module does not see) the shape and class must still hold.
Verdict runModuleCase(const hz::Module& module, const ModuleCase& c, const Workspace& workspace);

}  // namespace fuzzing
