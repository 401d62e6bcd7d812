// fuzz/nitf_case.cpp
#include "fuzz/nitf_case.h"

#include "fuzz/module_case.h"
#include "nitf/header.h"

namespace fuzzing {
namespace {

// Thrown inside the checks to stop at the first broken promise.
struct Broken {
    std::string what;
};

[[noreturn]] void brokenPromise(const std::string& what) { throw Broken{what}; }

void checkError(const nitf::Error& e)
{
    if (e.identifier.rfind("nitf:", 0) != 0) brokenPromise("identifier '" + e.identifier + "' is not nitf:*");
    const std::string message = e.what();
    if (message.empty()) brokenPromise(e.identifier + " without a message");
    if (message.find('\n') != std::string::npos) brokenPromise(e.identifier + " message spans lines: " + message);
}

ModuleCase moduleCaseFor(const nitf::Layout& l, const uint8_t* data, size_t size)
{
    ModuleCase c;
    c.planarConfiguration = l.planarConfiguration;
    c.imageWidth = l.imageWidth, c.imageHeight = l.imageHeight, c.samplesPerPixel = l.samplesPerPixel;
    c.bitsPerSample = l.bitsPerSample, c.offsetStart = l.offsetStart, c.tileWidth = l.tileWidth;
    c.tileHeight = l.tileHeight, c.pixelType = l.pixelType;
    c.fileBytes.assign(data, data + size);
    return c;
}

void checkSegment(const hz::Module& module, const nitf::ImageSegment& image, const uint8_t* data, size_t size)
{
    const std::string label = "image " + std::to_string(image.number) + ": ";
    if (image.subheaderOffset > size || image.subheaderLength > size - image.subheaderOffset)
        brokenPromise(label + "subheader lies past the end of the file");
    if (!image.readable) {
        if (image.refusal.identifier.empty() || image.refusal.message.empty())
            brokenPromise(label + "refused without a reason");
        try {
            (void)nitf::layoutFor("x", image);
            brokenPromise(label + "a refused segment was given a layout");
        } catch (const nitf::Error& e) {
            if (e.identifier != image.refusal.identifier) brokenPromise(label + "layout refused with another reason");
        }
        return;
    }
    const nitf::Layout layout = nitf::layoutFor("x", image);
    const uint64_t missing = nitf::missingDataBytes(image, size);
    bool truncated = false;
    try {
        nitf::checkDataPresent(image, size);
    } catch (const nitf::Error& e) {
        checkError(e);
        truncated = e.identifier == "nitf:truncated";
        if (!truncated) brokenPromise(label + "data check threw " + e.identifier);
    }
    if (truncated != (missing > 0)) brokenPromise(label + "truncation check disagrees with the missing byte count");
    if (missing == 0 && (image.dataOffset > size || nitf::requiredDataBytes(image) > size - image.dataOffset))
        brokenPromise(label + "no bytes missing, yet the blocks end past the file");
    if (missing > 0) return;

    static const Workspace workspace;
    const ModuleCase c = moduleCaseFor(layout, data, size);
    const Verdict v = runModuleCase(module, c, workspace);
    if (!v.failure.empty()) brokenPromise(label + "module read: " + v.failure);
    if (v.ran && !v.identifier.empty()) brokenPromise(label + "readable, yet the module raised " + v.identifier);
}

}  // namespace

std::string checkNitfFile(const hz::Module& module, const uint8_t* data, size_t size)
{
    try {
        nitf::NitfFile file;
        try {
            file = nitf::parseNitf(std::span<const uint8_t>(data, size));
        } catch (const nitf::Error& e) {
            checkError(e);
            return "";
        }
        if (file.fileSize != size) brokenPromise("fileSize differs from the bytes given");
        for (const nitf::ImageSegment& image : file.images) checkSegment(module, image, data, size);
    } catch (const Broken& b) {
        return b.what;
    }
    return "";
}

}  // namespace fuzzing
