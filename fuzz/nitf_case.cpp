// fuzz/nitf_case.cpp
#include "fuzz/nitf_case.h"

#include <sstream>

#include "cli/info_printer.h"
#include "embed/describe.h"
#include "footprint/footprint.h"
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

// TREs lie inside the file, and one that is not decoded says why or is simply unknown.
void checkTres(const std::vector<nitf::Tre>& tres, size_t size)
{
    for (const nitf::Tre& t : tres) {
        if (t.offset > size || t.dataOffset > size) brokenPromise("TRE " + t.tag + " lies past the end of the file");
        if (t.decoded && !t.problem.empty()) brokenPromise("TRE " + t.tag + " decoded with a problem");
    }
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
    const bool outside = image.subheaderOffset > size || image.subheaderLength > size - image.subheaderOffset;
    // A subheader that could not be read (cut off, empty or malformed) refuses its image only.
    if (image.truncated) {
        if (image.readable) brokenPromise(label + "a subheader that was not read left its image readable");
        if (outside && image.refusal.identifier != "nitf:truncatedHeader")
            brokenPromise(label + "a cut subheader was not refused as such");
    } else if (outside) {
        brokenPromise(label + "subheader lies past the end of the file");
    }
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
        for (const nitf::ImageSegment& image : file.images) {
            checkSegment(module, image, data, size);
            checkTres(image.tres, size);
            // The footprint decoder takes whatever IGEOLO holds; it must not throw.
            (void)footprint::decodeFootprint(image.icords, image.igeolo, file.header.version == "NITF 2.0");
        }
        checkTres(file.header.tres, size);
        for (const nitf::OtherSegmentHeader& s : file.segments) {
            if (s.parsed && (s.subheaderOffset > size || s.subheaderLength > size - s.subheaderOffset))
                brokenPromise("a segment subheader past the end of the file was parsed");
            if (!s.parsed && s.problem.empty()) brokenPromise("a segment subheader failed without a reason");
            checkTres(s.tres, size);
        }
        // The description and both its renderings take whatever was parsed;
        // none of them may throw.
        const nlohmann::ordered_json record = velkor_embed::describeFile("fuzz.ntf", file);
        (void)record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::ostringstream page;
        velkor_cli::printInfoText(page, record, true);
    } catch (const Broken& b) {
        return b.what;
    }
    return "";
}

}  // namespace fuzzing
